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

// The kernel OpenCV picks for an 8-bit picture and SIGMA: odd, about 3 sigma to each side.
int kernelSize(double sigma) { return cvRound(sigma * 6 + 1) | 1; }

}  // namespace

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
    blurNear(image_, sigma_, covered_);
    return LayerBitmap{image_, origin, std::nullopt};
  }
  // Drawing at about 1/f already averaged each f x f block and the bilinear enlargement adds a
  // tent of half-width f: together about f^2 / 4 of variance, taken off the small blur.
  const double fx = double(area_.width()) / image_.width(), fy = double(area_.height()) / image_.height();
  const double sigmaX = std::sqrt(sigma_ * sigma_ - fx * fx / 4) / fx;
  const double sigmaY = std::sqrt(sigma_ * sigma_ - fy * fy / 4) / fy;
  cv::Mat small = matOf(image_);
  cv::GaussianBlur(small, small, cv::Size(kernelSize(sigmaX), kernelSize(sigmaY)), sigmaX, sigmaY, cv::BORDER_REPLICATE);
  QImage full(area_.width(), area_.height(), QImage::Format_RGBA8888_Premultiplied);  // every pixel is written
  if (full.isNull()) return std::nullopt;
  // Bilinear, with pixel centres lined up: column c samples the small bitmap at (c + 0.5) / fx - 0.5,
  // clamped at its edges.
  cv::Mat fullMat = matOf(full);
  cv::resize(small, fullMat, fullMat.size(), 0, 0, cv::INTER_LINEAR);
  return LayerBitmap{std::move(full), origin, std::nullopt};
}

void blurNear(QImage& image, double sigma, const std::vector<QRect>& covered) {
  const int k = kernelSize(sigma);
  const int reach = k / 2 + 1;
  const int columns = (image.width() + kTile - 1) / kTile;
  const int rows = (image.height() + kTile - 1) / kTile;
  std::vector<char> busy(size_t(columns) * size_t(rows), 0);
  const QRect bounds = image.rect();
  for (const QRect& r : covered) {
    const QRect near = r.adjusted(-reach, -reach, reach, reach).intersected(bounds);
    if (near.isEmpty()) continue;
    for (int ty = near.top() / kTile; ty <= near.bottom() / kTile; ++ty)
      for (int tx = near.left() / kTile; tx <= near.right() / kTile; ++tx) busy[size_t(ty) * columns + tx] = 1;
  }
  // Runs of busy tiles along each row of tiles; outside them the picture is transparent within
  // the kernel's reach, so the blurred picture is too. Each run is blurred on a copy of itself and
  // its surroundings taken before any run is written back; the copy's edges lie beyond the
  // kernel's reach except where they are the picture's own, which the blur replicates.
  struct Piece {
    cv::Rect run;
    cv::Rect around;
    cv::Mat pixels;
  };
  std::vector<Piece> pieces;
  cv::Mat mat = matOf(image);
  const cv::Rect whole(0, 0, mat.cols, mat.rows);
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < columns;) {
      if (!busy[size_t(ty) * columns + tx]) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < columns && busy[size_t(ty) * columns + end]) ++end;
      const cv::Rect run = cv::Rect(tx * kTile, ty * kTile, (end - tx) * kTile, kTile) & whole;
      const cv::Rect around = cv::Rect(run.x - k / 2, run.y - k / 2, run.width + k / 2 * 2, run.height + k / 2 * 2) & whole;
      pieces.push_back({run, around, mat(around).clone()});
      tx = end;
    }
  }
  for (Piece& p : pieces) {
    cv::GaussianBlur(p.pixels, p.pixels, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
    p.pixels(p.run - p.around.tl()).copyTo(mat(p.run));
  }
}

}  // namespace tovalen::EffectRenderer
