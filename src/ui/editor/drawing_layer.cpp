#include "ui/editor/drawing_layer.h"

#include "platform/image/stroke_drawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr qint64 kMaxImageBytes = qint64(64) << 20;
constexpr int kTile = 64;  // pixels

QColor strokeQColor(const RGBColor& c) {
  const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  QColor out = QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), 1.0f);
  out.setAlphaF(float(unit(c.a)));
  return out;
}

}  // namespace

std::optional<double> DrawingPaint::paintedWidth(const DrawingStroke& stroke) {
  const double w = stroke.tool == DrawingTool::eraser ? 3 * stroke.lineWidth : stroke.lineWidth;
  if (!std::isfinite(w) || w <= 0) return std::nullopt;
  return std::min(w, kMaxWidth);
}

QList<QPointF> DrawingPaint::picturePoints(const DrawingStroke& stroke, const QSizeF& picture) {
  QList<QPointF> out;
  out.reserve(stroke.points.size());
  for (const DrawingPointValues& v : stroke.points) {
    if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
    out.append(QPointF(v[0] * picture.width(), v[1] * picture.height()));
  }
  return out;
}

void DrawingPaint::paintStroke(QPainter& p, const DrawingStroke& stroke, const QSizeF& picture) {
  const std::optional<double> width = paintedWidth(stroke);
  if (!width) return;
  const QList<QPointF> points = picturePoints(stroke, picture);
  const bool eraser = stroke.tool == DrawingTool::eraser;
  image::drawStroke(p, {points.constData(), size_t(points.size())}, *width,
                    eraser ? QColor(Qt::white) : strokeQColor(stroke.color),
                    eraser ? image::StrokeBlend::clear : image::StrokeBlend::paint);
}

bool DrawingLayerImage::shows(const QList<DrawingStroke>& strokes, const QSizeF& picture) const {
  // The same shared list is the same strokes; another list is compared point by point.
  const bool sameStrokes = strokes_.constData() == strokes.constData() ? strokes_.size() == strokes.size() : strokes_ == strokes;
  return !image_.isNull() && sameStrokes && picture_ == picture;
}

const QImage& DrawingLayerImage::imageAtAnyRatio(const QList<DrawingStroke>& strokes, const QSizeF& picture,
                                                 double dpr) {
  return shows(strokes, picture) ? image_ : image(strokes, picture, dpr);
}

const QImage& DrawingLayerImage::image(const QList<DrawingStroke>& strokes, const QSizeF& picture, double dpr) {
  if (shows(strokes, picture) && dpr_ == dpr) return image_;
  // Strokes added after those the image shows, at its size and ratio (a stroke committed beside
  // a long one): only they are painted, over it, as a fresh image paints them after the others.
  const bool added = !image_.isNull() && picture_ == picture && dpr_ == dpr && strokes.size() > strokes_.size() &&
                     std::equal(strokes_.cbegin(), strokes_.cend(), strokes.cbegin());
  const qsizetype from = added ? strokes_.size() : 0;
  strokes_ = strokes;
  picture_ = picture;
  dpr_ = dpr;
  ++draws_;
  if (!added) {
    double ratio = dpr > 0 ? dpr : 1.0;
    const double points = std::max(0.0, picture.width()) * std::max(0.0, picture.height());
    if (points * ratio * ratio * 4 > double(kMaxImageBytes)) ratio = std::sqrt(double(kMaxImageBytes) / 4 / std::max(points, 1.0));
    const QSize pixels(int(std::ceil(picture.width() * ratio)), int(std::ceil(picture.height() * ratio)));
    if (pixels.isEmpty()) {
      image_ = QImage();
      return image_;
    }
    if (image_.size() != pixels || image_.format() != QImage::Format_ARGB32_Premultiplied)
      image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::transparent);
  }
  QPainter p(&image_);
  for (qsizetype i = from; i < strokes.size(); ++i) DrawingPaint::paintStroke(p, strokes[i], picture);
  p.end();
  // Which tiles hold anything, joined into runs along each row of tiles: a repaint draws those
  // alone and spends nothing on the empty rest of the picture.
  painted_.clear();
  const int w = image_.width(), h = image_.height();
  for (int ty = 0; ty < h; ty += kTile) {
    const int rows = std::min(kTile, h - ty);
    int runStart = -1;
    for (int tx = 0; tx <= w; tx += kTile) {
      bool used = false;
      if (tx < w) {
        const int cols = std::min(kTile, w - tx);
        for (int y = ty; y < ty + rows && !used; ++y) {
          const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y)) + tx;
          for (int x = 0; x < cols; ++x) {
            if (line[x] != 0) {
              used = true;
              break;
            }
          }
        }
      }
      if (used && runStart < 0) runStart = tx;
      if (!used && runStart >= 0) {
        painted_.append(QRect(runStart, ty, std::min(tx, w) - runStart, rows));
        runStart = -1;
      }
    }
  }
  return image_;
}

void DrawingLayerImage::paint(QPainter& p, const QPointF& topLeft) const {
  if (image_.isNull()) return;
  const double ratio = image_.devicePixelRatio();
  for (const QRect& r : painted_) {
    const QRectF target(topLeft + QPointF(r.x(), r.y()) / ratio, QSizeF(r.size()) / ratio);
    p.drawImage(target, image_, QRectF(r));
  }
}

bool DrawingLayerImage::hits(const QPointF& p, double radius) const {
  if (image_.isNull()) return false;
  const double ratio = image_.devicePixelRatio();
  const QPointF c = p * ratio;
  const double r = radius * ratio;
  const int x0 = std::max(0, int(std::floor(c.x() - r))), x1 = std::min(image_.width() - 1, int(std::ceil(c.x() + r)));
  const int y0 = std::max(0, int(std::floor(c.y() - r))), y1 = std::min(image_.height() - 1, int(std::ceil(c.y() + r)));
  for (int y = y0; y <= y1; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - c.x(), dy = y + 0.5 - c.y();
      if (dx * dx + dy * dy <= r * r && qAlpha(line[x]) > 8) return true;
    }
  }
  return false;
}

}  // namespace tovalen
