// Pictures for tests written byte by byte where ffmpeg would not write them so: a JPEG whose
// orientation tag turns it, files that are a picture's header alone, a Motion JPEG movie whose
// stream states another size than its pictures have.
#include "support/media_fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <cstdint>

namespace tovalen::test {

QString makeQuarterTurnedJpeg(const QString& output, int w, int h) {
  const QString drawn = makeMedia(output, {"-f", "lavfi", "-i", QString("color=red:size=%1x%2,pad=%3:%2:0:0:blue").arg(w / 2).arg(h).arg(w),
                                           "-frames:v", "1", "-q:v", "2"});
  QFile f(drawn);
  if (drawn.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
  QByteArray jpeg = f.readAll();
  f.close();
  if (!jpeg.startsWith("\xff\xd8")) return {};
  // After the start marker: APP1 "Exif", a big-endian TIFF block with one entry, orientation
  // (0x0112, SHORT, count 1) = 6, and no further directory.
  jpeg.insert(2, QByteArray("\xff\xe1\x00\x22" "Exif\0\0" "MM\0*\0\0\0\x08" "\0\x01"
                            "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0" "\0\0\0\0", 36));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(jpeg) != jpeg.size()) return {};
  return output;
}

QString makeBmpHeaderOnly(const QString& output, int w, int h) {
  QByteArray b(54, '\0');
  const auto put32 = [&b](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, 54);    // file size
  put32(10, 54);   // pixels start here
  put32(14, 40);   // BITMAPINFOHEADER
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  b[26] = 1;       // one plane
  b[28] = 24;      // bits per pixel
  QFile f(output);
  if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size()) return {};
  return output;
}

QString makePngHeaderOnly(const QString& output, int w, int h) {
  const auto crc32 = [](const QByteArray& bytes) {
    uint32_t c = 0xffffffffu;
    for (const char byte : bytes) {
      c ^= uint8_t(byte);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  const auto be32 = [](uint32_t v) {
    const char bytes[4] = {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
    return QByteArray(bytes, 4);
  };
  const auto chunk = [&](const char* type, const QByteArray& data) {
    const QByteArray typed = QByteArray(type) + data;
    return be32(uint32_t(data.size())) + typed + be32(crc32(typed));
  };
  // Eight bits of RGBA, no interlace.
  const QByteArray header = be32(uint32_t(w)) + be32(uint32_t(h)) + QByteArray("\x08\x06\x00\x00\x00", 5);
  // The picture data: a zlib stream of nothing (a reader stops at the chunk, before its data).
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                         chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", {});
  QFile f(output);
  if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size()) return {};
  return output;
}

namespace {

// A baseline grey JPEG of W x H pixels, every block flat at the middle grey: one Huffman code of
// one bit for a DC difference of 0 and one for the end of the block, so each 8 x 8 block takes
// two bits of the scan. With CODED false, the scan is left out (a header alone).
QByteArray flatGreyJpeg(int w, int h, bool coded) {
  const auto be16 = [](int v) {
    const char bytes[2] = {char((v >> 8) & 0xff), char(v & 0xff)};
    return QByteArray(bytes, 2);
  };
  const auto segment = [&](char marker, const QByteArray& data) {
    return QByteArray(1, '\xff') + marker + be16(int(data.size()) + 2) + data;
  };
  // One code of length one, for the symbol 0, in table CLASS (0 DC, 1 AC) number 0.
  const auto oneCodeTable = [](char tableClass) {
    QByteArray table(1, char(tableClass << 4));
    table += QByteArray(1, '\x01') + QByteArray(15, '\0');  // code counts by length
    return table + QByteArray(1, '\0');                    // the symbol
  };
  QByteArray jpeg("\xff\xd8", 2);
  jpeg += segment('\xdb', QByteArray(1, '\0') + QByteArray(64, '\x01'));
  jpeg += segment('\xc0', QByteArray(1, '\x08') + be16(h) + be16(w) + QByteArray("\x01\x01\x11\x00", 4));
  jpeg += segment('\xc4', oneCodeTable(0) + oneCodeTable(1));
  jpeg += segment('\xda', QByteArray("\x01\x01\x00\x00\x3f\x00", 6));
  if (!coded) return jpeg;
  const int64_t blocks = int64_t((w + 7) / 8) * ((h + 7) / 8);
  jpeg += QByteArray(qsizetype((blocks * 2 + 7) / 8), '\0');
  return jpeg + QByteArray("\xff\xd9", 2);
}

bool writeFixtureBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

QString makeJpegHeaderOnly(const QString& output, int w, int h) {
  return writeFixtureBytes(output, flatGreyJpeg(w, h, false)) ? output : QString();
}

QString makeWebPHeaderOnly(const QString& output, int w, int h, bool animated) {
  const auto le32 = [](uint32_t v) {
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    return QByteArray(bytes, 4);
  };
  // A VP8L chunk: its signature and the 14-bit sizes less one, padded to an even length; or a
  // VP8X chunk: the animation flag, three reserved bytes and the 24-bit sizes less one.
  const QByteArray chunk =
      animated ? QByteArray("VP8X") + le32(10) + QByteArray("\x02\0\0\0", 4) + le32(uint32_t(w - 1)).left(3) + le32(uint32_t(h - 1)).left(3)
               : QByteArray("VP8L") + le32(5) + '\x2f' + le32(uint32_t(w - 1) | uint32_t(h - 1) << 14) + '\0';
  const QByteArray webp = QByteArray("RIFF") + le32(uint32_t(4 + chunk.size())) + QByteArray("WEBP") + chunk;
  return writeFixtureBytes(output, webp) ? output : QString();
}

QString makeGreyMjpegMovie(const QString& output, QSize frames, std::optional<QSize> stated) {
  const QString stream = output + QStringLiteral(".mjpeg");
  const QByteArray picture = flatGreyJpeg(frames.width(), frames.height(), true);
  if (!writeFixtureBytes(stream, picture + picture)) return {};
  const QString movie = makeMedia(output, {"-f", "mjpeg", "-framerate", "25", "-i", stream, "-c:v", "copy", "-f", "avi"});
  QFile::remove(stream);
  if (movie.isEmpty() || !stated || *stated == frames) return movie;
  // The stream's BITMAPINFOHEADER: its size, then the width and the height the demuxer takes.
  QFile f(movie);
  if (!f.open(QIODevice::ReadWrite)) return {};
  QByteArray avi = f.readAll();
  const qsizetype format = avi.indexOf("strf");
  if (format < 0 || format + 20 > avi.size()) return {};
  for (int i = 0; i < 4; ++i) {
    avi[format + 12 + i] = char((stated->width() >> (8 * i)) & 0xff);
    avi[format + 16 + i] = char((stated->height() >> (8 * i)) & 0xff);
  }
  if (!f.seek(0) || f.write(avi) != avi.size()) return {};
  return movie;
}

}  // namespace tovalen::test
