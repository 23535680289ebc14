#include "render/effect_canvas.h"

#include "platform/image/image_blur.h"

#include <algorithm>
#include <cmath>

namespace tovalen::EffectRenderer {

namespace {

// Blurs up to this sigma run at full resolution with the exact kernel; wider ones go through a
// smaller bitmap.
constexpr double kFullResolutionSigma = 4;
// Side of the squares in which the blur decides whether there is anything to blur.
constexpr int kTile = 64;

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
  QImage full = image::blurredEnlarged(image_, sigma_, area_.size());
  if (full.isNull()) return std::nullopt;
  return LayerBitmap{std::move(full), origin, std::nullopt};
}

void blurNear(QImage& image, double sigma, const std::vector<QRect>& covered) {
  const int reach = image::gaussianKernelSize(sigma) / 2 + 1;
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
  // the kernel's reach, so the blurred picture is too.
  std::vector<QRect> runs;
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < columns;) {
      if (!busy[size_t(ty) * columns + tx]) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < columns && busy[size_t(ty) * columns + end]) ++end;
      runs.push_back(QRect(tx * kTile, ty * kTile, (end - tx) * kTile, kTile).intersected(bounds));
      tx = end;
    }
  }
  image::gaussianBlurRegions(image, sigma, runs);
}

}  // namespace tovalen::EffectRenderer
