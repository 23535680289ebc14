#include "platform/av/frame.h"

#include "platform/system/process_memory.h"

#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

namespace tovalen {

namespace {

constexpr int kRowAlignment = 64;

int alignUp(int v) { return (v + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

std::shared_ptr<uint8_t> alignedBuffer(size_t bytes) {
  return pooledPictureBuffer((bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
}

// Serials of pixel contents, process-wide, so no two contents ever share one (0 names none).
std::atomic<uint64_t> g_nextPixelSerial{1};

uint64_t newPixelSerial() { return g_nextPixelSerial.fetch_add(1, std::memory_order_relaxed); }

// Turning a plane a quarter turn reads its rows across and writes them down the columns of the
// turned plane. Done a square of pixels at a time, both stay within a few cache lines: a 4K
// picture's planes turn several times faster than with a transpose followed by a flip.

// The column and the row where the pixel (X, Y) of a W x H plane lands in the plane turned by
// TURNS (1 or 3) clockwise.
inline int turnedX(int y, int h, int turns) { return turns == 1 ? h - 1 - y : y; }
inline int turnedY(int x, int w, int turns) { return turns == 1 ? x : w - 1 - x; }

// The pixels of BYTES each of columns [X0, X1) and rows [Y0, Y1) of a plane turned into DST, one
// by one.
template <int kBytes>
void turnPixels(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride, int turns, int x0, int x1,
                int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = src + ptrdiff_t(y) * srcStride;
    for (int x = x0; x < x1; ++x)
      std::memcpy(dst + ptrdiff_t(turnedY(x, w, turns)) * dstStride + ptrdiff_t(turnedX(y, h, turns)) * kBytes,
                  row + ptrdiff_t(x) * kBytes, kBytes);
  }
}

#ifdef __SSE2__
// The 8 x 8 bytes at SRC (rows SRCSTRIDE apart) turned by TURNS (1 or 3) clockwise into DST (rows
// DSTSTRIDE apart): transposed in registers, the rows taken in reverse for a clockwise turn and
// the columns written in reverse for a counter-clockwise one.
inline void turnBlock8(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int turns) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) {
    const int row = turns == 1 ? 7 - i : i;
    r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + ptrdiff_t(row) * srcStride));
  }
  const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i columns[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                              _mm_unpackhi_epi32(u1, u3)};
  for (int c = 0; c < 8; ++c) {
    const __m128i pair = columns[c / 2];
    const __m128i column = c % 2 == 0 ? pair : _mm_srli_si128(pair, 8);
    const int row = turns == 1 ? c : 7 - c;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(row) * dstStride), column);
  }
}
#endif

// The W x H plane of pixels of BYTES each at SRC turned by TURNS (1 to 3) clockwise into DST,
// which holds the turned plane (H x W for a quarter turn).
template <int kBytes>
void turnPlane(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride, int turns) {
  if (turns == 2) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + ptrdiff_t(y) * srcStride;
      uint8_t* out = dst + ptrdiff_t(h - 1 - y) * dstStride;
      for (int x = 0; x < w; ++x) std::memcpy(out + ptrdiff_t(w - 1 - x) * kBytes, row + ptrdiff_t(x) * kBytes, kBytes);
    }
    return;
  }
  constexpr int kBlock = 8;
  const int wb = w / kBlock * kBlock, hb = h / kBlock * kBlock;
  for (int y0 = 0; y0 < hb; y0 += kBlock) {
    for (int x0 = 0; x0 < wb; x0 += kBlock) {
#ifdef __SSE2__
      if constexpr (kBytes == 1) {
        // The block's corner that lands top left in the turned plane.
        const int dx = turns == 1 ? h - kBlock - y0 : y0;
        const int dy = turns == 1 ? x0 : w - kBlock - x0;
        turnBlock8(src + ptrdiff_t(y0) * srcStride + x0, srcStride, dst + ptrdiff_t(dy) * dstStride + dx, dstStride, turns);
        continue;
      }
#endif
      turnPixels<kBytes>(src, srcStride, w, h, dst, dstStride, turns, x0, x0 + kBlock, y0, y0 + kBlock);
    }
    turnPixels<kBytes>(src, srcStride, w, h, dst, dstStride, turns, wb, w, y0, y0 + kBlock);
  }
  turnPixels<kBytes>(src, srcStride, w, h, dst, dstStride, turns, 0, w, hb, h);
}

}  // namespace

std::shared_ptr<Frame::Pixels> Frame::makePixels(std::shared_ptr<void> owner) {
  auto pixels = std::make_shared<Pixels>();
  pixels->owner = std::move(owner);
  pixels->serial.store(newPixelSerial(), std::memory_order_release);
  return pixels;
}

void Frame::touch() const {
  if (pixels_) pixels_->serial.store(newPixelSerial(), std::memory_order_release);
}

Frame Frame::allocate(int width, int height, PixelFormat format) {
  Frame f;
  if (width <= 0 || height <= 0) return f;
  f.format_ = format;
  f.width_ = width;
  f.height_ = height;
  if (format == PixelFormat::RGBA8) {
    const int stride = alignUp(width * 4);
    auto buffer = alignedBuffer(static_cast<size_t>(stride) * height);
    f.planes_ = {buffer.get(), nullptr, nullptr};
    f.strides_ = {stride, 0, 0};
    f.pixels_ = makePixels(std::move(buffer));
  } else {
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    const int ys = alignUp(width);
    const int cs = alignUp(cw);
    const size_t ySize = static_cast<size_t>(ys) * height;
    const size_t cSize = static_cast<size_t>(cs) * ch;
    auto buffer = alignedBuffer(ySize + 2 * cSize);
    f.planes_ = {buffer.get(), buffer.get() + ySize, buffer.get() + ySize + cSize};
    f.strides_ = {ys, cs, cs};
    f.pixels_ = makePixels(std::move(buffer));
  }
  return f;
}

Frame Frame::wrap(PixelFormat format, int width, int height, std::array<uint8_t*, 3> planes,
                  std::array<int, 3> strides, std::shared_ptr<void> owner) {
  Frame f;
  if (width <= 0 || height <= 0 || !planes[0] || !owner) return f;
  f.format_ = format;
  f.width_ = width;
  f.height_ = height;
  f.planes_ = planes;
  f.strides_ = strides;
  f.pixels_ = makePixels(std::move(owner));
  return f;
}

Frame Frame::fromImage(const QImage& image) {
  if (image.isNull()) return {};
  const QImage rgba = image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
  Frame f = allocate(rgba.width(), rgba.height());
  for (int y = 0; y < f.height_; ++y) std::memcpy(f.scanLine(y), rgba.constScanLine(y), static_cast<size_t>(f.width_) * 4);
  return f;
}

int64_t Frame::pooledBytes() { return int64_t(pooledPictureBytes()); }

int64_t Frame::byteCount() const {
  int64_t bytes = 0;
  for (int p = 0; p < planeCount(); ++p) {
    const int rows = p == 0 ? height_ : (height_ + 1) / 2;
    bytes += int64_t(std::abs(strides_[p])) * rows;
  }
  return bytes;
}

int Frame::planeCount() const {
  if (isNull()) return 0;
  return format_ == PixelFormat::RGBA8 ? 1 : 3;
}

QImage Frame::toImage() const {
  if (isNull()) return {};
  if (format_ != PixelFormat::RGBA8) return toRGBA().toImage();
  // The image keeps a reference to the pixel buffer until its last copy goes away.
  auto* keep = new std::shared_ptr<Pixels>(pixels_);
  return QImage(data(0), width_, height_, strides_[0], QImage::Format_RGBA8888,
                [](void* p) { delete static_cast<std::shared_ptr<Pixels>*>(p); }, keep);
}

cv::Mat Frame::toMat() const {
  if (isNull()) return {};
  if (format_ == PixelFormat::RGBA8) return cv::Mat(height_, width_, CV_8UC4, data(0), static_cast<size_t>(strides_[0]));
  return cv::Mat(height_, width_, CV_8UC1, data(0), static_cast<size_t>(strides_[0]));
}

Frame Frame::clone() const {
  if (isNull()) return {};
  Frame f = allocate(width_, height_, format_);
  for (int p = 0; p < planeCount(); ++p) {
    const int rows = p == 0 ? height_ : (height_ + 1) / 2;
    const int bytes = format_ == PixelFormat::RGBA8 ? width_ * 4 : (p == 0 ? width_ : (width_ + 1) / 2);
    for (int y = 0; y < rows; ++y)
      std::memcpy(f.planes_[p] + static_cast<ptrdiff_t>(y) * f.strides_[p], planes_[p] + static_cast<ptrdiff_t>(y) * strides_[p],
                  static_cast<size_t>(bytes));
  }
  f.pts_ = pts_;
  f.duration_ = duration_;
  f.color_ = color_;
  return f;
}

Frame Frame::toRGBA() const {
  if (isNull() || format_ == PixelFormat::RGBA8) return *this;
  Frame out = allocate(width_, height_);
  SwsContext* sws = sws_getContext(width_, height_, AV_PIX_FMT_YUV420P, width_, height_, AV_PIX_FMT_RGBA,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!sws) return {};
  const int* coeffs = sws_getCoefficients(color_.matrix == ColorDescription::Matrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(sws, coeffs, color_.fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  const uint8_t* src[4] = {planes_[0], planes_[1], planes_[2], nullptr};
  const int srcStride[4] = {strides_[0], strides_[1], strides_[2], 0};
  uint8_t* dst[4] = {out.planes_[0], nullptr, nullptr, nullptr};
  const int dstStride[4] = {out.strides_[0], 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, height_, dst, dstStride);
  sws_freeContext(sws);
  out.pts_ = pts_;
  out.duration_ = duration_;
  return out;
}

Frame Frame::turnedClockwise(int quarterTurns) const {
  quarterTurns = ((quarterTurns % 4) + 4) % 4;
  if (quarterTurns == 0 || isNull()) return *this;
  const bool swap = quarterTurns % 2 == 1;
  Frame out = Frame::allocate(swap ? height_ : width_, swap ? width_ : height_, format_);
  // YUV 4:2:0 planes are turned one by one, each chroma plane as a whole (as ffmpeg turns them).
  for (int i = 0; i < planeCount(); ++i) {
    const bool chroma = format_ == PixelFormat::YUV420P && i > 0;
    const int sw = chroma ? (width_ + 1) / 2 : width_;
    const int sh = chroma ? (height_ + 1) / 2 : height_;
    if (format_ == PixelFormat::RGBA8)
      turnPlane<4>(constData(i), stride(i), sw, sh, out.data(i), out.stride(i), quarterTurns);
    else
      turnPlane<1>(constData(i), stride(i), sw, sh, out.data(i), out.stride(i), quarterTurns);
  }
  out.setPts(pts_);
  out.setDuration(duration_);
  out.setColor(color_);
  return out;
}

}  // namespace tovalen
