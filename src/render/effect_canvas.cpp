#include "render/effect_canvas.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tovalen::EffectRenderer {

namespace {

// Blurs up to this sigma run at full resolution with the exact kernel; wider ones go through a
// smaller bitmap.
constexpr double kFullResolutionSigma = 4;
// Side of the squares in which the blur decides whether there is anything to blur.
constexpr int kTile = 64;

cv::Mat matOf(QImage& image) { return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), image.bytesPerLine()); }

cv::Mat matOf(const QImage& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()), image.bytesPerLine());
}

// The kernel OpenCV picks for an 8-bit picture and SIGMA: odd, about 3 sigma to each side.
int kernelSize(double sigma) { return cvRound(sigma * 6 + 1) | 1; }

}  // namespace

double unitValue(double v) { return v > 0 ? std::min(v, 1.0) : 0.0; }

uint8_t unitByte(double v) { return static_cast<uint8_t>(std::lround(unitValue(v) * 255)); }

QColor fillColor(const RGBColor& color, double alpha) {
  return QColor::fromRgbF(float(unitValue(color.r)), float(unitValue(color.g)), float(unitValue(color.b)),
                          float(unitValue(alpha)));
}

QImage transparentBitmap(int width, int height) {
  QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (!image.isNull()) image.fill(0u);
  return image;
}

int blurFactor(double sigma) { return sigma < kFullResolutionSigma ? 1 : std::max(2, int(sigma / 3)); }

EffectCanvas::EffectCanvas(const QRect& area, double sigma)
    : area_(area), sigma_(sigma > 0 ? sigma : 0), factor_(blurFactor(sigma_)) {
  const int f = factor_;
  image_ = transparentBitmap((area.width() + f - 1) / f, (area.height() + f - 1) / f);
  if (image_.isNull() || !painter_.begin(&image_)) return;
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.setPen(Qt::NoPen);
  // The area fills the bitmap exactly (at a small size the scale is about 1/f, not exactly, so
  // that the bitmap's edges are the area's and the blur clamps at the right place): frame point
  // (x, y) lands at column (x - left) * sx and row (top - y) * sy.
  const double sx = double(image_.width()) / area.width(), sy = double(image_.height()) / area.height();
  const double top = area.y() + area.height();
  painter_.setTransform(QTransform(sx, 0, 0, -sy, -area.x() * sx, top * sy));
}

void EffectCanvas::fillEllipse(const QRectF& rect, const QColor& color) {
  painter_.setBrush(color);
  painter_.drawEllipse(rect);
  cover(rect);
}

void EffectCanvas::fillRect(const QRectF& rect, const QColor& color) {
  painter_.setBrush(color);
  painter_.drawRect(rect);
  cover(rect);
}

void EffectCanvas::cover(const QRectF& rect) {
  if (sigma_ > 0) covered_.push_back(painter_.transform().mapRect(rect).toAlignedRect().adjusted(-1, -1, 1, 1));
}

std::optional<LayerBitmap> EffectCanvas::finish() {
  if (!painter_.isActive()) return std::nullopt;
  painter_.end();
  const QPointF origin(area_.x(), area_.y());
  if (sigma_ <= 0) return LayerBitmap{image_, origin, std::nullopt};
  if (factor_ == 1) {
    QImage blurred = blurNear(image_, sigma_, covered_);
    if (blurred.isNull()) return std::nullopt;
    return LayerBitmap{std::move(blurred), origin, std::nullopt};
  }
  // Drawing at about 1/f already averaged each f x f block and the bilinear enlargement adds a
  // tent of half-width f: together about f^2 / 4 of variance, taken off the small blur.
  const double fx = double(area_.width()) / image_.width(), fy = double(area_.height()) / image_.height();
  const double sigmaX = std::sqrt(sigma_ * sigma_ - fx * fx / 4) / fx;
  const double sigmaY = std::sqrt(sigma_ * sigma_ - fy * fy / 4) / fy;
  cv::Mat small = matOf(image_);
  cv::GaussianBlur(small, small, cv::Size(kernelSize(sigmaX), kernelSize(sigmaY)), sigmaX, sigmaY, cv::BORDER_REPLICATE);
  QImage full = transparentBitmap(area_.width(), area_.height());
  if (full.isNull()) return std::nullopt;
  // Pixel centres line up: full-resolution column c samples the small bitmap at (c + 0.5) / fx - 0.5.
  const cv::Matx23d toSmall(1 / fx, 0, 0.5 / fx - 0.5, 0, 1 / fy, 0.5 / fy - 0.5);
  cv::Mat fullMat = matOf(full);
  cv::warpAffine(small, fullMat, toSmall, fullMat.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  return LayerBitmap{std::move(full), origin, std::nullopt};
}

QImage blurNear(const QImage& source, double sigma, const std::vector<QRect>& covered) {
  QImage out = transparentBitmap(source.width(), source.height());
  if (out.isNull()) return out;
  const int k = kernelSize(sigma);
  const int reach = k / 2 + 1;
  const int columns = (source.width() + kTile - 1) / kTile;
  const int rows = (source.height() + kTile - 1) / kTile;
  std::vector<char> busy(size_t(columns) * size_t(rows), 0);
  const QRect bounds = source.rect();
  for (const QRect& r : covered) {
    const QRect near = r.adjusted(-reach, -reach, reach, reach).intersected(bounds);
    if (near.isEmpty()) continue;
    for (int ty = near.top() / kTile; ty <= near.bottom() / kTile; ++ty)
      for (int tx = near.left() / kTile; tx <= near.right() / kTile; ++tx) busy[size_t(ty) * columns + tx] = 1;
  }
  const cv::Mat from = matOf(source);
  cv::Mat to = matOf(out);
  // Runs of busy tiles along each row of tiles; outside them the source is transparent within the
  // kernel's reach, so the blurred picture is too. A region of a larger picture is blurred with the
  // pixels around it, and the replicated border is the picture's own edge.
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < columns;) {
      if (!busy[size_t(ty) * columns + tx]) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < columns && busy[size_t(ty) * columns + end]) ++end;
      const cv::Rect run = cv::Rect(tx * kTile, ty * kTile, (end - tx) * kTile, kTile) & cv::Rect(0, 0, from.cols, from.rows);
      cv::Mat target = to(run);
      cv::GaussianBlur(from(run), target, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
      tx = end;
    }
  }
  return out;
}

}  // namespace tovalen::EffectRenderer
