/*
 * Draws the rounded shapes, strokes, blurs and shadows of the glass controls. Sharp layers go
 * straight onto the caller's painter, whose state is saved and restored around them. Blurred
 * layers are first drawn into a transparent image at the target's pixel ratio, with a margin for
 * the blur to spread into, and then blurred. Whoever places such an image has to move it back by
 * that margin, as strokeInsideBlurred() does itself and users of shadowImage() do with
 * shadowMargin().
 */
#include "ui/kit/glass.h"

#include "platform/image/image_blur.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovalen::glass {

double pixelRatio(const QPainter& p) {
  const double device = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // The determinant is the factor by which areas grow, so its root is the linear scale, also under
  // rotation: a painter scaled by 2 has determinant 4 and scale 2.
  const double scale = std::sqrt(std::abs(p.deviceTransform().determinant()));
  // Rounds up to the next quarter, so a scale of 1.3 gives 1.5. The 0.01 absorbs rounding noise:
  // 1.2501 still gives 1.25.
  return std::max(device, std::ceil(scale * 4 - 0.01) / 4);
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  if (rect.isEmpty()) return path;
  // A radius of 16 on a 100 x 20 rectangle becomes 10, which makes a capsule.
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  if (r <= 0) {
    path.addRect(rect);
    return path;
  }
  // A continuous corner starts bending a little before a circular one would (1.28 r) and meets
  // the circle's midpoint; two cubics per corner give the smooth change of curvature.
  const double reach = std::min(1.28 * r, std::min(rect.width(), rect.height()) / 2);
  // Handles end about 0.46 r from the corner, close to a circle's, so the corner looks as round.
  const double k = 0.64 * reach;
  // For a 100 x 60 rectangle with radius 10, reach is 12.8 and k about 8.2, so the handles end
  // about 4.6 from the corner. On a 100 x 32 one with radius 16, reach is held at 16 instead of
  // 20.48, which keeps the curves of neighbouring corners from overlapping.
  const double l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
  path.moveTo(l + reach, t);
  path.lineTo(rr - reach, t);
  path.cubicTo(rr - reach + k, t, rr, t + reach - k, rr, t + reach);
  path.lineTo(rr, b - reach);
  path.cubicTo(rr, b - reach + k, rr - reach + k, b, rr - reach, b);
  path.lineTo(l + reach, b);
  path.cubicTo(l + reach - k, b, l, b - reach + k, l, b - reach);
  path.lineTo(l, t + reach);
  path.cubicTo(l, t + reach - k, l + reach - k, t, l + reach, t);
  path.closeSubpath();
  return path;
}

QLinearGradient vertical(const QRectF& rect, const Stops& stops) {
  // The gradient is fixed to RECT's coordinates and not to the shape painted with it, so an inset
  // stroke is still shaded over the full height.
  QLinearGradient g(rect.topLeft(), rect.bottomLeft());
  for (const Stop& s : stops) g.setColorAt(s.at, s.colour);
  // The last stop's colour continues to the bottom edge.
  return g;
}

void fill(QPainter& p, const QRectF& rect, double radius, const QBrush& brush) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  p.drawPath(roundedRect(rect, radius));
  p.restore();
}

namespace {
void stroke(QPainter& p, const QRectF& shape, double radius, double width, const QBrush& brush) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(brush, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(shape, radius));
  p.restore();
}
}  // namespace

void strokeInside(QPainter& p, const QRectF& rect, double radius, double width, const QBrush& brush) {
  // Insetting by half the width puts the stroke's outer edge on RECT: width 2 and radius 8 give a
  // path 1 inside with radius 7, covering 0 to 2 from the edge.
  const double h = width / 2;
  stroke(p, rect.adjusted(h, h, -h, -h), std::max(0.0, radius - h), width, brush);
}

void strokeCentred(QPainter& p, const QRectF& rect, double radius, double width, const QBrush& brush) {
  stroke(p, rect, radius, width, brush);
}

void strokeInsideBlurred(QPainter& p, const QRectF& rect, double radius, double width,
                         const Stops& stops, double blurRadius) {
  const double dpr = pixelRatio(p);
  // Three sigmas hold nearly all of a Gaussian; a blur of 4 has sigma 2 and gets a margin of 7.
  const int margin = int(std::ceil(3 * sigmaFor(blurRadius))) + 1;
  const QSizeF logical = rect.size() + QSizeF(2 * margin, 2 * margin);
  QImage layer((logical * dpr).toSize(), QImage::Format_RGBA8888_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    const QRectF local(margin, margin, rect.width(), rect.height());
    strokeInside(lp, local, radius, width, QBrush(vertical(local, stops)));
  }
  blur(layer, blurRadius);
  p.drawImage(rect.topLeft() - QPointF(margin, margin), layer);
}

void rimHighlight(QPainter& p, const QRectF& rect, double radius, double top, double mid) {
  // Below the last stop the clear colour continues, so the lower 40 percent of the rim does not
  // show.
  const Stops stops{{0, QColor::fromRgbF(1, 1, 1, float(top))},
                    {0.35, QColor::fromRgbF(1, 1, 1, float(mid))},
                    {0.6, QColor::fromRgbF(1, 1, 1, 0)}};
  strokeInside(p, rect, radius, 0.75, QBrush(vertical(rect, stops)));
}

double sigmaFor(double radius) { return radius / 2; }

int shadowMargin(const Shadows& shadows) {
  double reach = 0;
  for (const Shadow& s : shadows) {
    // The reaches add up because each shadow is also cast by the ones before it. Radius 3 with
    // offset (0, 2) reaches 4.5 + 2 = 6.5, which gives a margin of 8.
    reach += 3 * sigmaFor(s.radius) + std::max(std::abs(s.offset.x()), std::abs(s.offset.y()));
  }
  return int(std::ceil(reach)) + 1;
}

void blur(QImage& image, double radius) {
  // The radius is in logical units and the blur in image pixels: radius 3 at ratio 2 is a sigma of
  // 3 pixels.
  const double sigma = sigmaFor(radius) * image.devicePixelRatio();
  if (sigma <= 0.01) return;
  if (image.format() != QImage::Format_RGBA8888_Premultiplied) {
    const double dpr = image.devicePixelRatio();
    image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    image.setDevicePixelRatio(dpr);
  }
  image::gaussianBlur(image, sigma, sigma);
}

QImage shadowImage(const QSizeF& size, double radius, const Shadows& shadows, double dpr) {
  const int margin = shadowMargin(shadows);
  const QSizeF logical = size + QSizeF(2 * margin, 2 * margin);
  const QSize pixels = (logical * dpr).toSize();
  auto blank = [&] {
    QImage img(pixels, QImage::Format_RGBA8888_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    return img;
  };
  // ACC is everything drawn so far (the shape, then each shadow behind it); OUT only the shadows.
  QImage acc = blank();
  {
    QPainter p(&acc);
    // Only the shape's alpha matters, as SourceIn below replaces the white with the shadow's
    // colour.
    fill(p, QRectF(margin, margin, size.width(), size.height()), radius, Qt::white);
  }
  QImage out = blank();
  for (const Shadow& s : shadows) {
    // A clear shadow adds nothing, though shadowMargin() still counts it, so the image keeps the
    // size its users expect.
    if (s.colour.alpha() == 0) continue;
    QImage cast = acc;
    {
      QPainter p(&cast);
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(QPointF(0, 0), logical), s.colour);
    }
    blur(cast, s.radius);
    cast.setDevicePixelRatio(dpr);
    // DestinationOver puts the new shadow behind what is there, so later shadows lie under earlier
    // ones. ACC takes it too, to cast the next one.
    for (QImage* target : {&acc, &out}) {
      QPainter p(target);
      p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
      p.drawImage(s.offset, cast);
    }
  }
  // The area under the shape is not cut out; the shadow is present there as well.
  return out;
}

// A 120 x 32 layer at ratio 2 without values reads "pill-shadow:120x32@2". Numbers are written
// with six significant digits, so values that differ only beyond those share a key. The values
// carry no names, which makes their order part of the key.
QString cacheKey(const char* kind, const QSizeF& size, double dpr, std::initializer_list<double> values,
                 std::initializer_list<QColor> colours) {
  QString key = QString::fromLatin1(kind);
  key += QLatin1Char(':') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
  key += QLatin1Char('@') + QString::number(dpr);
  for (double v : values) key += QLatin1Char(',') + QString::number(v);
  for (const QColor& c : colours) key += QLatin1Char('#') + QString::number(c.rgba64(), 16);
  return key;
}

}  // namespace tovalen::glass
