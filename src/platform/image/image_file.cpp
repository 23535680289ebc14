#include "platform/image/image_file.h"

#include "platform/system/regular_file.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <memory>

namespace tovalen::image {

namespace {

// A reader of BYTES that turns the picture upright and refuses to allocate more than the cap.
struct Reader {
  QBuffer buffer;
  QImageReader reader;
  explicit Reader(QByteArray* bytes) : buffer(bytes) {
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(kMaxImageBytes >> 20));
  }
  // The upright size in pixels, from the header; invalid when the header cannot be read.
  QSize uprightSize() {
    const QSize stored = reader.size();
    if (!stored.isValid()) return {};
    // A quarter turn (alone or with a mirror) swaps the sides.
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
  }
};

// The reason a picture of SIZE pixels at PATH is refused, if it is.
std::optional<QString> checkSize(const QString& path, const QSize& size) {
  if (size.isEmpty()) return path + QStringLiteral(" holds an empty picture");
  if (int64_t(size.width()) * size.height() * 4 <= kMaxImageBytes) return std::nullopt;
  return path + QStringLiteral(" is too large a picture (") + QString::number(size.width()) + QLatin1Char('x') +
         QString::number(size.height()) + QStringLiteral(" pixels)");
}

// Reads the file at PATH into *BYTES and its header: the upright size (invalid when the format
// does not tell it before decoding), or the reason it is refused.
std::optional<QString> open(const QString& path, QByteArray* bytes, std::unique_ptr<Reader>* reader, QSize* size) {
  if (std::optional<QString> refused = RegularFile::read(path, kMaxImageFileBytes, bytes)) return refused;
  *reader = std::make_unique<Reader>(bytes);
  if (!(*reader)->reader.canRead()) return path + QStringLiteral(" is not a picture that can be read");
  *size = (*reader)->uprightSize();
  if (size->isValid()) return checkSize(path, *size);
  return std::nullopt;
}

// Decodes the picture of READER (from PATH) into *DECODED, whose size must pass the cap.
std::optional<QString> decode(const QString& path, Reader& reader, QImage* decoded) {
  if (!reader.reader.read(decoded) || decoded->isNull())
    return path + QStringLiteral(" could not be decoded: ") + reader.reader.errorString();
  return checkSize(path, decoded->size());
}

}  // namespace

std::optional<QString> readImageFile(const QString& path, QImage* image) {
  *image = QImage();
  QByteArray bytes;
  std::unique_ptr<Reader> reader;
  QSize size;
  if (std::optional<QString> refused = open(path, &bytes, &reader, &size)) return refused;
  QImage decoded;
  if (std::optional<QString> refused = decode(path, *reader, &decoded)) return refused;
  *image = decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied
                                                             : QImage::Format_RGBX8888);
  if (image->isNull()) return path + QStringLiteral(" could not be converted");
  return std::nullopt;
}

std::optional<QString> readImageFileSize(const QString& path, QSize* size) {
  *size = QSize();
  QByteArray bytes;
  std::unique_ptr<Reader> reader;
  if (std::optional<QString> refused = open(path, &bytes, &reader, size)) {
    *size = QSize();
    return refused;
  }
  if (size->isValid()) return std::nullopt;
  // The format tells its size only by decoding (within the allocation limit).
  QImage decoded;
  if (std::optional<QString> refused = decode(path, *reader, &decoded)) return refused;
  *size = decoded.size();
  return std::nullopt;
}

std::optional<QString> checkImageFile(const QString& path) {
  QFile file;
  if (std::optional<QString> refused = RegularFile::open(path, &file)) return refused;
  if (file.size() > kMaxImageFileBytes)
    return path + QStringLiteral(" is larger than ") + QString::number(kMaxImageFileBytes) + QStringLiteral(" bytes");
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return path + QStringLiteral(" is not a picture that can be read");
  const QSize stored = reader.size();
  if (!stored.isValid()) {
    file.close();
    QSize decoded;
    return readImageFileSize(path, &decoded);
  }
  return checkSize(path, stored);
}

}  // namespace tovalen::image
