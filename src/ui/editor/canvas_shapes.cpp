/*
 * Describes each shape as a list of painter parts (path, pen, brush) in the box's own coordinates,
 * then draws them. parts() does the geometry and paint() only moves the origin to the box and
 * draws the parts in order, so later parts cover earlier ones. Stored sizes and colours pass
 * through small helpers that replace unusable values before they reach Qt. Labels go separately
 * through the overlay text block, with a font sized for the device being painted.
 */
#include "ui/editor/canvas_shapes.h"

#include "render/overlay_text.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace tovalen::CanvasShapes {

namespace {

// sqrt(3) / 2 and 1 / sqrt(3): the shaft stops 0.866 h short of the tip of a head of length h,
// whose half base is h / sqrt(3).
constexpr double kHeadInset = 0.8660254037844387;
constexpr double kHeadHalfBase = 0.5773502691896256;
// The widest outline painted: a larger stored width only fills more of the canvas.
constexpr double kMaxStrokeWidth = 1000;

// Infinity and NaN become 0, not the maximum; only finite widths are capped, so 5000 gives 1000.
double drawable(double v) { return std::isfinite(v) && v > 0 ? std::min(v, kMaxStrokeWidth) : 0.0; }

QPen outline(const QColor& colour, double width) {
  // A Qt pen of width 0 still draws a one-pixel line, so no outline needs NoPen.
  if (width <= 0) return QPen(Qt::NoPen);
  QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

Part filled(QPainterPath path, const ShapePayload& shape) {
  path.setFillRule(Qt::WindingFill);
  return Part{std::move(path), outline(displayColor(shape.strokeColor), strokeWidth(shape)),
              QBrush(displayColor(shape.fillColor))};
}

// DIRECTION is 1 for a head pointing right and -1 for left. With the tip at x = 200 and a length
// of 30, the base lies at x = 170 and reaches 17.3 above and below the middle, so all three sides
// are 34.6 long.
Part head(const QPointF& tip, double direction, double length, const QColor& colour) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  const double baseX = tip.x() - direction * length;
  path.addPolygon(QPolygonF{tip, {baseX, tip.y() - length * kHeadHalfBase}, {baseX, tip.y() + length * kHeadHalfBase}});
  path.closeSubpath();
  return Part{path, QPen(Qt::NoPen), QBrush(colour)};
}

}  // namespace

QColor displayColor(const RGBColor& c) {
  const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  return QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), float(unit(c.a)));
}

// The cap takes over at a width of about 167: a box 100 wide gets a head of 18, one 200 wide gets
// 30 instead of 36.
double arrowHeadLength(double width) { return std::max(0.0, std::min(0.18 * width, kMaxArrowHead)); }

double strokeWidth(const ShapePayload& shape) {
  const double w = drawable(shape.strokeWidth);
  const bool lineLike = shape.type == ShapeType::line || shape.type == ShapeType::arrow;
  // A stored width of 0 means no outline on a closed shape, but a line or arrow would vanish, so
  // it is raised to 2.
  return lineLike ? std::max(w, kMinLineWidth) : w;
}

double cornerRadius(const ShapePayload& shape, const QSizeF& size) {
  // The stored radius is a fraction of the shorter side: 0.25 in a 200 x 100 box gives 25.
  const double r = std::min(size.width(), size.height()) * shape.cornerRadius;
  return std::isfinite(r) && r > 0 ? r : 0.0;
}

QList<Part> parts(const ShapePayload& shape, const QSizeF& size) {
  const double w = std::max(0.0, size.width());
  const double h = std::max(0.0, size.height());
  const QRectF box(0, 0, w, h);
  const double y = h / 2;
  switch (shape.type) {
    case ShapeType::rectangle: {
      QPainterPath path;
      path.addRect(box);
      return {filled(path, shape)};
    }
    case ShapeType::roundedRectangle: {
      QPainterPath path;
      const double r = cornerRadius(shape, box.size());
      path.addRoundedRect(box, r, r);
      return {filled(path, shape)};
    }
    case ShapeType::ellipse: {
      QPainterPath path;
      path.addEllipse(box);
      return {filled(path, shape)};
    }
    case ShapeType::line: {
      QPainterPath path;
      path.moveTo(0, y);
      path.lineTo(w, y);
      return {Part{path, outline(displayColor(shape.strokeColor), strokeWidth(shape))}};
    }
    case ShapeType::arrow: {
      const double length = arrowHeadLength(w);
      // The shaft ends inside the head, so no gap shows at the base and its flat end stays behind
      // the tip. For a width of 200 it stops at 174, 4 past the base at 170. Two heads together
      // take at most 0.36 of the width, so the shaft never turns back on itself.
      const double inset = length * kHeadInset;
      const QColor colour = displayColor(shape.strokeColor);
      QPainterPath shaft;
      shaft.moveTo(shape.arrowDoubleHeaded ? inset : 0.0, y);
      shaft.lineTo(w - inset, y);
      QList<Part> out{Part{shaft, outline(colour, strokeWidth(shape))}};
      out.append(head({w, y}, 1, length, colour));
      if (shape.arrowDoubleHeaded) out.append(head({0, y}, -1, length, colour));
      return out;
    }
  }
  // Reached only when the type holds a value outside the cases above; nothing is painted then.
  return {};
}

void paint(QPainter& p, const ShapePayload& shape, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  for (const Part& part : parts(shape, box.size())) {
    p.setPen(part.pen);
    p.setBrush(part.brush);
    p.drawPath(part.path);
  }
  p.restore();
}

double labelPixelSize(double fontSize, double fitScale) {
  const double px = fontSize * fitScale;
  return std::isfinite(px) ? std::clamp(px, 1.0, 2000.0) : 1.0;
}

void paintLabel(QPainter& p, const EditorTrack& track, const QString& text, const QRectF& box, double fitScale) {
  if (text.isEmpty()) return;
  // The face, size, wrapping and place the exported frame uses, at the canvas's scale: the label
  // starts at the box's top, its lines centred and broken between words.
  const double pixels = labelPixelSize(track.fontSize, fitScale);
  QFont font = overlay::resolveFont(track.fontName, pixels);
  const int dpi = p.device() ? p.device()->logicalDpiY() : 0;
  // For example, 24 pixels at 96 dpi is 18 points, which the device turns back into 24 pixels.
  // This has to come before the text block is built from the font. Without a usable dpi the font
  // stays as resolveFont returned it.
  if (dpi > 0) font.setPointSizeF(pixels * 72.0 / dpi);  // the size in pixels of this device
  const overlay::TextBlock label(text, font, box.width(), true);
  label.draw(p, box.topLeft(), displayColor(track.textColor), box.height());
}

}  // namespace tovalen::CanvasShapes
