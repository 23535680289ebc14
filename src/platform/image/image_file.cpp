#include "platform/image/image_file.h"

#include "platform/image/picture_ends.h"
#include "platform/system/locked_cache.h"
#include "platform/system/file_identity.h"
#include "platform/system/regular_file.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tovalen::image {

namespace {

// WebP pictures are read by FFmpeg's decoder, whatever Qt's plugins read: Qt reads WebP only
// through a plugin that is not always installed.

// Bytes of a WebP file that tell its size: the RIFF header, the first chunk's header and at most
// the first ten bytes of its data.
constexpr qint64 kWebPHeadBytes = 30;

bool isWebP(const QByteArray& head) {
  return head.size() >= 12 && head.startsWith("RIFF") && std::memcmp(head.constData() + 8, "WEBP", 4) == 0;
}

// What the first chunk of a WebP file tells.
struct WebPHeader {
  QSize size;
  bool animated = false;
};

// The header of the WebP file that starts with HEAD; nothing when its first chunk holds no picture.
std::optional<WebPHeader> readWebPHeader(const QByteArray& head) {
  const qsizetype dataBytes = head.size() - 20;
  if (dataBytes < 5) return std::nullopt;
  const auto* chunk = reinterpret_cast<const uchar*>(head.constData()) + 12;
  const uchar* data = chunk + 8;
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    // The signature, then width - 1 and height - 1 in 14 bits each.
    if (data[0] != 0x2f) return std::nullopt;
    const uint32_t bits = littleEndian(data + 1, 4);
    return WebPHeader{QSize(int(bits & 0x3fff) + 1, int(bits >> 14 & 0x3fff) + 1)};
  }
  if (dataBytes < 10) return std::nullopt;
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    // A key frame's tag (its lowest bit clear), the start code, then 14-bit width and height.
    if ((data[0] & 1) || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return std::nullopt;
    return WebPHeader{QSize(int(littleEndian(data + 6, 2) & 0x3fff), int(littleEndian(data + 8, 2) & 0x3fff))};
  }
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    // The flags, three reserved bytes, then the canvas's width - 1 and height - 1 in 24 bits each.
    return WebPHeader{QSize(int(littleEndian(data + 4, 3)) + 1, int(littleEndian(data + 7, 3)) + 1), (data[0] & 0x02) != 0};
  }
  return std::nullopt;
}

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

QString averrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  return QString::fromUtf8(text);
}

// Decodes the WebP file BYTES into *IMAGE, RGBA8888 when it has transparency, else RGBX8888;
// otherwise returns FFmpeg's reason. A picture over the limit is refused before it is allocated.
std::optional<QString> decodeWebP(const QByteArray& bytes, QImage* image) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WEBP);
  if (!codec) return QStringLiteral("no WebP decoder");
  const std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!context || !packet || !frame || av_new_packet(packet.get(), int(bytes.size())) < 0) return averrorText(AVERROR(ENOMEM));
  std::memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
  context->max_pixels = kMaxPicturePixels;
  context->thread_count = 1;
  int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc >= 0) rc = avcodec_send_packet(context.get(), packet.get());
  if (rc >= 0) rc = avcodec_send_packet(context.get(), nullptr);
  if (rc >= 0) rc = avcodec_receive_frame(context.get(), frame.get());
  if (rc < 0) return averrorText(rc);

  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  const bool alpha = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
  QImage picture(frame->width, frame->height, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (picture.isNull()) return averrorText(AVERROR(ENOMEM));
  const std::unique_ptr<SwsContext, ScalerFree> scaler(
      sws_getContext(frame->width, frame->height, format, frame->width, frame->height, AV_PIX_FMT_RGBA,
                     SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!scaler) return QStringLiteral("its pixel format cannot be converted");
  uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(picture.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != frame->height)
    return QStringLiteral("its pixels could not be converted");
  *image = std::move(picture);
  return std::nullopt;
}

// The reason a picture of SIZE pixels at PATH is refused, if it is.
std::optional<QString> checkSize(const QString& path, const QSize& size) {
  if (size.isEmpty()) return path + QStringLiteral(" holds an empty picture");
  if (std::optional<QString> tooLarge = pictureLimitRefusal(size.width(), size.height(), QStringLiteral("picture")))
    return path + QStringLiteral(" is ") + *tooLarge;
  return std::nullopt;
}

QString notAPictureReason(const QString& path) { return path + QStringLiteral(" is not a picture that can be read"); }

QString endsEarlyReason(const QString& path) {
  return path + QStringLiteral(" ends before the last row of its picture: the file is incomplete");
}

// A reader of the picture on DEVICE that turns it upright and refuses to allocate more than the cap.
struct Reader {
  QImageReader reader;
  bool webp = false;
  QByteArray head;                // the file's first bytes, which tell a WebP's or BMP's layout
  QByteArray format;              // the format of the picture, once its header was read
  std::optional<BmpLayout> bmp;   // what a BMP file's header states, once read
  explicit Reader(QIODevice* device) : reader(device) {
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(kMaxImageBytes >> 20));
    head = device->peek(std::max(kWebPHeadBytes, kBmpHeadBytes));
    webp = isWebP(head);
  }
  // The upright size in pixels from the header of the picture at PATH (invalid when the format
  // tells it only by decoding), or the reason it is refused; *NOTAPICTURE set when the file
  // holds no picture of a format read here. A BMP whose pixels the file cannot hold is refused
  // here, before anything is decoded or allocated.
  std::optional<QString> readHeader(const QString& path, QSize* size, bool* notAPicture) {
    *size = QSize();
    *notAPicture = false;
    if (webp) {
      const std::optional<WebPHeader> header = readWebPHeader(head.left(kWebPHeadBytes));
      *notAPicture = !header;
      if (!header) return notAPictureReason(path);
      if (header->animated) return path + QStringLiteral(" is an animated WebP picture, which cannot be read");
      *size = header->size;
      return checkSize(path, *size);
    }
    *notAPicture = !reader.canRead();
    if (*notAPicture) return notAPictureReason(path);
    // Asked now: once the picture is read, the reader no longer tells.
    format = reader.format();
    const QSize stored = reader.size();
    if (!stored.isValid()) return std::nullopt;
    // A quarter turn (alone or with a mirror) swaps the sides.
    *size = reader.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
    if (std::optional<QString> refused = checkSize(path, *size)) return refused;
    if (format == "bmp") bmp = readBmpLayout(head);
    if (bmp && bmp->bytesNeeded() > reader.device()->size()) return endsEarlyReason(path);
    return std::nullopt;
  }
  // Decodes the picture at PATH, whose bytes are BYTES read through DEVICE, into *DECODED, whose
  // size must pass the cap; a picture whose data ends before its last row is refused.
  std::optional<QString> decode(const QString& path, const QByteArray& bytes, WatchedPictureBytes& device,
                                QImage* decoded) {
    if (webp) {
      if (std::optional<QString> failed = decodeWebP(bytes, decoded)) {
        *decoded = QImage();
        return path + QStringLiteral(" could not be decoded: ") + *failed;
      }
      return checkSize(path, decoded->size());
    }
    // Only the decoder's own reads count: those of the header peek ahead.
    device.forgetReads();
    // Pixels that run-length codes skip are drawn in the first colour, as ffmpeg draws them: the
    // decoder writes the codes into this picture, of the size and format it would make itself.
    const uchar* prepared = nullptr;
    if (bmp && bmp->runLength()) {
      *decoded = QImage(bmp->size, QImage::Format_Indexed8);
      if (decoded->isNull()) return path + QStringLiteral(" could not be decoded: not enough memory");
      decoded->fill(0);
      prepared = decoded->constBits();
    }
    if (!reader.read(decoded) || decoded->isNull()) {
      *decoded = QImage();
      return path + QStringLiteral(" could not be decoded: ") + reader.errorString();
    }
    bool endsEarly = false;
    if (format == "jpeg") {
      // libjpeg asks for more before its scans end: it then draws what it has, grey below.
      endsEarly = device.readAtEnd();
    } else if (format == "bmp") {
      // Each row asked for is read whole from a whole file.
      endsEarly = device.askedPastEnd();
      if (prepared && decoded->constBits() != prepared) {
        *decoded = QImage();
        return path + QStringLiteral(" could not be decoded: its skipped pixels were not drawn");
      }
    } else if (format == "gif") {
      endsEarly = !gifFirstPictureWhole(bytes);
    } else if (format == "xbm") {
      endsEarly = !xbmValuesWhole(bytes, decoded->size());
    }
    if (endsEarly) {
      *decoded = QImage();
      return endsEarlyReason(path);
    }
    return checkSize(path, decoded->size());
  }
};

// The file at PATH read into memory with its reader.
struct PictureFile {
  QByteArray bytes;
  std::unique_ptr<WatchedPictureBytes> device;
  std::unique_ptr<Reader> reader;
  // Reads the file at PATH and its header: *SIZE the upright size (invalid when the format does
  // not tell it before decoding), or the reason it is refused.
  std::optional<QString> open(const QString& path, QSize* size, bool* notAPicture) {
    *notAPicture = false;
    if (std::optional<QString> refused = RegularFile::read(path, kMaxImageFileBytes, &bytes)) return refused;
    device = std::make_unique<WatchedPictureBytes>(bytes);
    reader = std::make_unique<Reader>(device.get());
    return reader->readHeader(path, size, notAPicture);
  }
  std::optional<QString> decode(const QString& path, QImage* decoded) { return reader->decode(path, bytes, *device, decoded); }
};

// A picture kept for drawing, with the identity of the file it was read from.
struct KeptPicture {
  FileIdentity identity;
  QImage image;
};

// The pictures kept for drawing, by path, for the whole process.
LockedCache<QString, KeptPicture>& keptPictures() {
  static LockedCache<QString, KeptPicture> kept(0, kKeptPictureBytes);
  return kept;
}

}  // namespace

std::optional<QString> readImageFile(const QString& path, QImage* image) {
  *image = QImage();
  PictureFile file;
  QSize size;
  bool notAPicture = false;
  if (std::optional<QString> refused = file.open(path, &size, &notAPicture)) return refused;
  QImage decoded;
  if (std::optional<QString> refused = file.decode(path, &decoded)) return refused;
  *image = decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied
                                                             : QImage::Format_RGBX8888);
  if (image->isNull()) return path + QStringLiteral(" could not be converted");
  return std::nullopt;
}

std::optional<QString> readImageFileToDraw(const QUrl& url, QImage* image, bool* readAnew,
                                           std::optional<FileIdentity>* readFrom) {
  *image = QImage();
  if (readAnew) *readAnew = false;
  if (readFrom) readFrom->reset();
  // Pictures are read from local files alone, by the URL's own path.
  if (!url.isLocalFile()) return url.toDisplayString() + QStringLiteral(" is not a local file");
  const QString path = url.toLocalFile();
  // Used again only while its file holds the bytes it was read from.
  if (const std::shared_ptr<const KeptPicture> kept = keptPictures().object(path); kept && kept->identity.matches(path)) {
    *image = kept->image;
    if (readFrom) *readFrom = kept->identity;
    return std::nullopt;
  }
  const std::optional<FileIdentity> identity = FileIdentity::of(path);
  if (std::optional<QString> refused = readImageFile(path, image)) return refused;
  // Kept only when the file did not change while it was read.
  const std::optional<FileIdentity> after = FileIdentity::statOf(path);
  if (identity && after && identity->sameStat(*after)) {
    keptPictures().setObject(path, std::make_shared<const KeptPicture>(KeptPicture{*identity, *image}), image->sizeInBytes());
    if (readAnew) *readAnew = true;
    if (readFrom) *readFrom = identity;
  }
  return std::nullopt;
}

bool pictureKeptForDrawingChanged(const QUrl& url) {
  if (!url.isLocalFile()) return false;
  const QString path = url.toLocalFile();
  const std::shared_ptr<const KeptPicture> kept = keptPictures().object(path);
  return kept && !kept->identity.matches(path);
}

void forgetPictureKeptForDrawing(const QUrl& url) {
  if (url.isLocalFile()) keptPictures().removeObject(url.toLocalFile());
}

std::optional<QString> readImageFileSize(const QString& path, QSize* size) {
  *size = QSize();
  bool notAPicture = false;
  PictureFile file;
  if (std::optional<QString> refused = file.open(path, size, &notAPicture)) {
    *size = QSize();
    return refused;
  }
  if (size->isValid()) return std::nullopt;
  // The format tells its size only by decoding (within the allocation limit).
  QImage decoded;
  if (std::optional<QString> refused = file.decode(path, &decoded)) return refused;
  *size = decoded.size();
  return std::nullopt;
}

std::optional<QString> checkImageFile(const QString& path) {
  QFile file;
  if (std::optional<QString> refused = RegularFile::open(path, &file)) return refused;
  if (file.size() > kMaxImageFileBytes)
    return path + QStringLiteral(" is larger than ") + QString::number(kMaxImageFileBytes) + QStringLiteral(" bytes");
  Reader reader(&file);
  QSize size;
  bool notAPicture = false;
  if (std::optional<QString> refused = reader.readHeader(path, &size, &notAPicture)) return refused;
  if (size.isValid()) return std::nullopt;
  file.close();
  QSize decoded;
  return readImageFileSize(path, &decoded);
}

std::optional<QSize> readImageHeaderSize(const QString& path) {
  QFile file;
  if (RegularFile::open(path, &file)) return std::nullopt;
  Reader reader(&file);
  QSize size;
  bool notAPicture = false;
  reader.readHeader(path, &size, &notAPicture);
  if (!size.isValid()) return std::nullopt;
  return size;
}

}  // namespace tovalen::image
