#include "platform/av/frame.h"

#include "platform/system/process_memory.h"

#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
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
  const int w = swap ? height_ : width_;
  const int h = swap ? width_ : height_;
  const int code = quarterTurns == 1 ? cv::ROTATE_90_CLOCKWISE
                   : quarterTurns == 2 ? cv::ROTATE_180
                                       : cv::ROTATE_90_COUNTERCLOCKWISE;
  Frame out = Frame::allocate(w, h, format_);
  // YUV 4:2:0 planes are turned one by one.
  for (int i = 0; i < planeCount(); ++i) {
    const bool chroma = format_ == PixelFormat::YUV420P && i > 0;
    const int sw = chroma ? (width_ + 1) / 2 : width_;
    const int sh = chroma ? (height_ + 1) / 2 : height_;
    const int dw = chroma ? (w + 1) / 2 : w;
    const int dh = chroma ? (h + 1) / 2 : h;
    const int type = format_ == PixelFormat::RGBA8 ? CV_8UC4 : CV_8UC1;
    cv::Mat in(sh, sw, type, const_cast<uint8_t*>(constData(i)), static_cast<size_t>(stride(i)));  // read only
    cv::Mat dst(dh, dw, type, out.data(i), static_cast<size_t>(out.stride(i)));
    cv::rotate(in, dst, code);
  }
  out.setPts(pts_);
  out.setDuration(duration_);
  out.setColor(color_);
  return out;
}

}  // namespace tovalen
