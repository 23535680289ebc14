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

// Laying a plane out as its orientation shows it. A plane shown across a diagonal (a quarter
// turn, or a mirror across a diagonal) has its rows read across and written down the columns of
// the shown plane. Done a square of pixels at a time, both stay within a few cache lines: a 4K
// picture's planes turn several times faster than with a transpose followed by a flip.

// Where the pixels of a W x H plane land in the plane shown by an orientation.
struct PlaneLayout {
  int w, h;
  bool transposes, flipsX, flipsY;

  int shownWidth() const { return transposes ? h : w; }
  int shownHeight() const { return transposes ? w : h; }
  // The column and the row of the shown plane where the pixel (X, Y) lands.
  int column(int x, int y) const {
    const int c = transposes ? y : x;
    return flipsX ? shownWidth() - 1 - c : c;
  }
  int row(int x, int y) const {
    const int r = transposes ? x : y;
    return flipsY ? shownHeight() - 1 - r : r;
  }
};

// The pixels of BYTES each of columns [X0, X1) and rows [Y0, Y1) of a plane laid out into DST,
// one by one.
template <int kBytes>
void placePixels(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, const PlaneLayout& l, int x0, int x1,
                 int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = src + ptrdiff_t(y) * srcStride;
    for (int x = x0; x < x1; ++x)
      std::memcpy(dst + ptrdiff_t(l.row(x, y)) * dstStride + ptrdiff_t(l.column(x, y)) * kBytes, row + ptrdiff_t(x) * kBytes,
                  kBytes);
  }
}

// The W pixels of BYTES each at SRC written into DST in the reverse order.
template <int kBytes>
void reverseRow(const uint8_t* src, int w, uint8_t* dst) {
  int x = 0;
#ifdef __SSE2__
  // 16 bytes at a time: their 32-bit words reversed, then within each word its pixels.
  constexpr int kPerVector = 16 / kBytes;
  for (; x + kPerVector <= w; x += kPerVector) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ptrdiff_t(x) * kBytes));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    if constexpr (kBytes == 1) {
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ptrdiff_t(w - x - kPerVector) * kBytes), v);
  }
#endif
  for (; x < w; ++x) std::memcpy(dst + ptrdiff_t(w - 1 - x) * kBytes, src + ptrdiff_t(x) * kBytes, kBytes);
}

#ifdef __SSE2__
// The 8 x 8 bytes at SRC (rows SRCSTRIDE apart) transposed into DST (rows DSTSTRIDE apart) in
// registers: the rows taken bottom to top when READUP, so they land right to left, and the
// columns written bottom to top when WRITEUP. A quarter turn clockwise reads up, one
// anticlockwise writes up.
inline void transposeBlock8(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, bool readUp, bool writeUp) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) {
    const int row = readUp ? 7 - i : i;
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
    const int row = writeUp ? 7 - c : c;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(row) * dstStride), column);
  }
}
#endif

// The W x H plane of pixels of BYTES each at SRC laid out as ORIENTATION shows it into DST, which
// holds the shown plane (H x W across a diagonal).
template <int kBytes>
void orientPlane(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride, const PictureOrientation& o) {
  const PlaneLayout l{w, h, o.transposes(), o.flipsX(), o.flipsY()};
  if (!l.transposes) {
    // Whole rows, in their order or the reverse one, each as it is or reversed.
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = src + ptrdiff_t(y) * srcStride;
      uint8_t* out = dst + ptrdiff_t(l.row(0, y)) * dstStride;
      if (l.flipsX)
        reverseRow<kBytes>(row, w, out);
      else
        std::memcpy(out, row, size_t(w) * kBytes);
    }
    return;
  }
  constexpr int kBlock = 8;
  const int wb = w / kBlock * kBlock, hb = h / kBlock * kBlock;
  for (int y0 = 0; y0 < hb; y0 += kBlock) {
    for (int x0 = 0; x0 < wb; x0 += kBlock) {
#ifdef __SSE2__
      if constexpr (kBytes == 1) {
        // The block's corner that lands top left in the shown plane.
        const int dx = l.flipsX ? h - kBlock - y0 : y0;
        const int dy = l.flipsY ? w - kBlock - x0 : x0;
        transposeBlock8(src + ptrdiff_t(y0) * srcStride + x0, srcStride, dst + ptrdiff_t(dy) * dstStride + dx, dstStride,
                        l.flipsX, l.flipsY);
        continue;
      }
#endif
      placePixels<kBytes>(src, srcStride, dst, dstStride, l, x0, x0 + kBlock, y0, y0 + kBlock);
    }
    placePixels<kBytes>(src, srcStride, dst, dstStride, l, wb, w, y0, y0 + kBlock);
  }
  placePixels<kBytes>(src, srcStride, dst, dstStride, l, 0, w, hb, h);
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
  f.copied_ = copied_;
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
  out.copied_ = copied_;
  return out;
}

Frame Frame::oriented(const PictureOrientation& orientation) const {
  if (orientation.isUpright() || isNull()) return *this;
  const QSize shown = orientation.shownSize(size());
  Frame out = Frame::allocate(shown.width(), shown.height(), format_);
  // YUV 4:2:0 planes are laid out one by one, each chroma plane as a whole (as ffmpeg turns them).
  for (int i = 0; i < planeCount(); ++i) {
    const bool chroma = format_ == PixelFormat::YUV420P && i > 0;
    const int sw = chroma ? (width_ + 1) / 2 : width_;
    const int sh = chroma ? (height_ + 1) / 2 : height_;
    if (format_ == PixelFormat::RGBA8)
      orientPlane<4>(constData(i), stride(i), sw, sh, out.data(i), out.stride(i), orientation);
    else
      orientPlane<1>(constData(i), stride(i), sw, sh, out.data(i), out.stride(i), orientation);
  }
  out.setPts(pts_);
  out.setDuration(duration_);
  out.setColor(color_);
  out.copied_ = copied_;
  return out;
}

}  // namespace tovalen
