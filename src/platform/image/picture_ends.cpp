#include "platform/image/picture_ends.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tovalen::image {

namespace {

// The little-endian unsigned number of COUNT bytes at AT of BYTES (which holds them).
uint32_t bmpNumber(const QByteArray& bytes, qsizetype at, int count) {
  return littleEndian(reinterpret_cast<const uchar*>(bytes.constData()) + at, count);
}

// Moves *AT past the data sub-blocks that start there (each a length byte and that many bytes,
// up to the empty one that ends them); false when BYTES ends before their terminator.
bool skipGifSubBlocks(const QByteArray& bytes, qsizetype* at) {
  while (*at < bytes.size()) {
    const int length = uchar(bytes[*at]);
    *at += 1 + length;
    if (length == 0) return true;
  }
  return false;
}

// The bytes of the colour table that FLAGS (a GIF screen or image descriptor's) announces.
qsizetype gifColourTableBytes(uchar flags) { return flags & 0x80 ? qsizetype(3) << ((flags & 7) + 1) : 0; }

}  // namespace

WatchedPictureBytes::WatchedPictureBytes(const QByteArray& bytes) : bytes_(bytes) {
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 WatchedPictureBytes::readData(char* data, qint64 maxSize) {
  const qint64 at = pos();
  const qint64 left = std::max<qint64>(0, bytes_.size() - at);
  const qint64 count = std::min(maxSize, left);
  if (count < maxSize) askedPastEnd_ = true;
  if (left == 0 && maxSize > 0) readAtEnd_ = true;
  if (count > 0) std::memcpy(data, bytes_.constData() + at, size_t(count));
  return count;
}

qint64 WatchedPictureBytes::writeData(const char*, qint64) { return -1; }

std::optional<BmpLayout> readBmpLayout(const QByteArray& head) {
  // The file header (14 bytes: "BM", the file's size, two reserved words, the pixels' offset),
  // then the info header: its size, then in the old 12-byte form 16-bit width, height, planes and
  // depth, in every later form 32-bit width and height, 16-bit planes and depth, 32-bit compression.
  if (head.size() < 26 || !head.startsWith("BM")) return std::nullopt;
  const int64_t offset = bmpNumber(head, 10, 4);
  const int64_t infoBytes = bmpNumber(head, 14, 4);
  const bool wide = infoBytes == 40 || infoBytes == 64 || infoBytes == 108 || infoBytes == 124;
  int64_t width, height;
  int planes, depth, compression = 0;
  if (wide) {
    if (head.size() < 34) return std::nullopt;
    width = int32_t(bmpNumber(head, 18, 4));
    height = int32_t(bmpNumber(head, 22, 4));
    planes = int(bmpNumber(head, 26, 2));
    depth = int(bmpNumber(head, 28, 2));
    compression = int(bmpNumber(head, 30, 4));
  } else {
    width = int16_t(bmpNumber(head, 18, 2));
    height = int16_t(bmpNumber(head, 20, 2));
    planes = int(bmpNumber(head, 22, 2));
    depth = int(bmpNumber(head, 24, 2));
  }
  // What a decoder takes: one plane, a depth of its list, a compression that depth allows.
  const bool knownDepth = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  const bool allowed = compression == 0 || (compression == 1 && depth == 8) || (compression == 2 && depth == 4) ||
                       (compression == 3 && (depth == 16 || depth == 32));
  if (planes != 1 || !knownDepth || !allowed || width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  BmpLayout layout;
  layout.size = QSize(int(std::min<int64_t>(width, INT32_MAX)), int(std::min<int64_t>(std::abs(height), INT32_MAX)));
  layout.compression = compression;
  // The pixels follow the headers (and the colour table or masks), or start later at the offset.
  layout.pixelsStart = std::max(offset, 14 + infoBytes);
  layout.rowBytes = (width * depth + 31) / 32 * 4;
  return layout;
}

bool gifFirstPictureWhole(const QByteArray& bytes) {
  // The signature and version (6 bytes), the logical screen descriptor (7), its colour table;
  // then extensions ('!', a label, sub-blocks) up to the first image descriptor (',', 9 bytes),
  // its colour table, the LZW code size and the picture's sub-blocks.
  if (bytes.size() < 13) return false;
  qsizetype at = 13 + gifColourTableBytes(uchar(bytes[10]));
  while (at < bytes.size()) {
    const uchar introducer = uchar(bytes[at]);
    if (introducer == '!') {
      at += 2;
      if (!skipGifSubBlocks(bytes, &at)) return false;
    } else if (introducer == ',') {
      if (at + 10 > bytes.size()) return false;
      at += 10 + gifColourTableBytes(uchar(bytes[at + 9])) + 1;
      return skipGifSubBlocks(bytes, &at);
    } else {
      return false;  // the trailer, or no block at all, before any picture
    }
  }
  return false;
}

bool xbmValuesWhole(const QByteArray& bytes, const QSize& size) {
  // Each byte of a row is one value written "0x..", as the decoder finds them.
  const int64_t needed = int64_t(size.width() + 7) / 8 * size.height();
  int64_t found = 0;
  for (qsizetype at = bytes.indexOf("0x"); at >= 0 && found < needed; at = bytes.indexOf("0x", at + 2)) ++found;
  return found >= needed;
}

}  // namespace tovalen::image
