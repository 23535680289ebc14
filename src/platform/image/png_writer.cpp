#include "platform/image/png_writer.h"

#include <libdeflate.h>

#include <cstring>

namespace tovalen::image {

namespace {

void putBigEndian32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// Appends the chunk TYPE with DATA (SIZE bytes) and its CRC.
void appendPngChunk(QByteArray& out, const char type[4], const uint8_t* data, size_t size) {
  uint8_t length[4];
  putBigEndian32(length, static_cast<uint32_t>(size));
  out.append(reinterpret_cast<const char*>(length), 4);
  const qsizetype typeAt = out.size();
  out.append(type, 4);
  if (size > 0) out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  uint8_t crc[4];
  putBigEndian32(crc, libdeflate_crc32(0, out.constData() + typeAt, size + 4));
  out.append(reinterpret_cast<const char*>(crc), 4);
}

// Writes the Sub-filtered bytes of ROW (WIDTH pixels of 32-bit ARGB) to OUT: filter type 1, then
// R, G, B (and A) of each pixel less those of the pixel to its left.
template <bool Alpha>
void filterRow(const QRgb* row, size_t width, uint8_t* out) {
  *out++ = 1;
  QRgb left = 0;
  for (size_t x = 0; x < width; ++x) {
    const QRgb p = row[x];
    *out++ = static_cast<uint8_t>(qRed(p) - qRed(left));
    *out++ = static_cast<uint8_t>(qGreen(p) - qGreen(left));
    *out++ = static_cast<uint8_t>(qBlue(p) - qBlue(left));
    if constexpr (Alpha) *out++ = static_cast<uint8_t>(qAlpha(p) - qAlpha(left));
    left = p;
  }
}

}  // namespace

void PngEncoder::CompressorDeleter::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

PngEncoder::PngEncoder() : compressor_(libdeflate_alloc_compressor(1)) {}

PngEncoder::~PngEncoder() = default;

QByteArray PngEncoder::encode(const QImage& image) {
  if (image.isNull() || !compressor_) return {};
  const bool alpha = image.hasAlphaChannel();
  // 32-bit pixels with straight alpha are read as they are; anything else is converted first.
  const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
  const QImage source = image.format() == wanted ? image : image.convertToFormat(wanted);
  if (source.isNull()) return {};
  const size_t width = static_cast<size_t>(source.width());
  const size_t height = static_cast<size_t>(source.height());
  const size_t rowBytes = 1 + width * (alpha ? 4 : 3);

  filtered_.resize(rowBytes * height);
  for (size_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(static_cast<int>(y)));
    if (alpha) {
      filterRow<true>(row, width, filtered_.data() + y * rowBytes);
    } else {
      filterRow<false>(row, width, filtered_.data() + y * rowBytes);
    }
  }
  compressed_.resize(libdeflate_zlib_compress_bound(compressor_.get(), filtered_.size()));
  const size_t zlibSize = libdeflate_zlib_compress(compressor_.get(), filtered_.data(), filtered_.size(),
                                                   compressed_.data(), compressed_.size());
  if (zlibSize == 0 || zlibSize > 0x7FFFFFFFu) return {};

  QByteArray out;
  out.reserve(static_cast<qsizetype>(zlibSize + 64));
  out.append("\x89PNG\r\n\x1a\n", 8);
  uint8_t header[13];
  putBigEndian32(header, static_cast<uint32_t>(width));
  putBigEndian32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;                             // bits per channel
  header[9] = alpha ? 6 : 2;                 // RGBA or RGB
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
  appendPngChunk(out, "IHDR", header, sizeof header);
  appendPngChunk(out, "IDAT", compressed_.data(), zlibSize);
  appendPngChunk(out, "IEND", nullptr, 0);
  return out;
}

QByteArray encodePng(const QImage& image) { return PngEncoder().encode(image); }

}  // namespace tovalen::image
