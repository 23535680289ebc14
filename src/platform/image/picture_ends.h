// Whether a picture file holds its picture to the last row, for the formats whose decoders draw
// what they have of a file that was cut short and call it a picture.
//
// How each format read here behaves when its data ends early, and what tells it:
// - JPEG: libjpeg is handed an end-of-image marker where the data stops and leaves grey below.
//   Its reader asks for the data it still needs past the end before its scans reach their
//   end-of-image marker; a whole file, with or without bytes after that marker, never does.
// - BMP: rows are read one by one and the reading stops at the first one cut short, leaving the
//   rows after it as whatever memory held (a run-length picture stops where its codes do). The
//   header tells what uncompressed pixels need (the offset of the pixels, then a stride per row),
//   so an impossible size is refused before anything is allocated; the reading asks for no byte
//   past the end of a whole file. Run-length codes may also skip pixels of a whole file (a jump,
//   a line or the picture ended early): those are drawn in the first colour of the table, as
//   ffmpeg draws them, never as memory the decoder did not fill.
// - GIF: the decoder hands out the part of its first picture it could read, and it reads a whole
//   file to its end too (it looks for the next picture), so its reads tell nothing: the first
//   picture's data sub-blocks must reach their terminator before the data ends.
// - XBM: the values missing are left white. The values in the file must cover the rows.
// - PNG, PBM/PGM/PPM, XPM, ICO/CUR and SVG fail to decode when cut short (a text format cut within
//   its last value cannot be told from a shorter value); WebP is read by FFmpeg, which refuses
//   a file whose chunks end early.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSize>

#include <cstdint>
#include <optional>

namespace tovalen::image {

/// The unsigned number written little-endian in the COUNT (at most 4) bytes at BYTES, as picture
/// headers write their sizes.
inline uint32_t littleEndian(const uchar* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

/// The bytes of a picture file as its decoder reads them: unbuffered, so each request of the
/// decoder arrives here as made, and noted when it asks for more than is left.
class WatchedPictureBytes final : public QIODevice {
 public:
  /// Reads BYTES, which must outlive the device; open for reading.
  explicit WatchedPictureBytes(const QByteArray& bytes);
  bool isSequential() const override { return false; }
  qint64 size() const override { return bytes_.size(); }
  /// A read asked for bytes past the end (some or none were left).
  bool askedPastEnd() const { return askedPastEnd_; }
  /// A read came when nothing was left.
  bool readAtEnd() const { return readAtEnd_; }
  /// Forgets the reads so far (those of the header, whose readers peek ahead).
  void forgetReads() { askedPastEnd_ = readAtEnd_ = false; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  const QByteArray& bytes_;
  bool askedPastEnd_ = false;
  bool readAtEnd_ = false;
};

/// What the header of a BMP file states of its pixels.
struct BmpLayout {
  QSize size;                  ///< in pixels (rows stored bottom up or top down)
  int compression = 0;         ///< 0 none, 1 and 2 run-length (8 and 4 bits), 3 bit fields
  int64_t pixelsStart = 0;     ///< the least offset the pixels can start at
  int64_t rowBytes = 0;        ///< the bytes of a stored row, padded to 4
  bool runLength() const { return compression == 1 || compression == 2; }
  /// The bytes the file needs to hold its last row; 0 for run-length pixels, known only as read.
  int64_t bytesNeeded() const { return runLength() ? 0 : pixelsStart + rowBytes * size.height(); }
};

/// The layout the BMP header at the start of HEAD states; nothing when HEAD starts no BMP
/// header of a size and depth a decoder takes.
std::optional<BmpLayout> readBmpLayout(const QByteArray& head);
/// The bytes readBmpLayout looks at.
inline constexpr qint64 kBmpHeadBytes = 34;

/// True when the first picture of the GIF file BYTES is whole: every block before it, and its
/// own data sub-blocks up to their terminator, lie within BYTES.
bool gifFirstPictureWhole(const QByteArray& bytes);

/// True when the XBM file BYTES holds a value for every byte of the rows of a SIZE picture.
bool xbmValuesWhole(const QByteArray& bytes, const QSize& size);

}  // namespace tovalen::image
