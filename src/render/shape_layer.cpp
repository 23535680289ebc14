#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "render/overlay_text.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace overlay {

namespace {

// tan(60 degrees) / 2 and tan(30 degrees): an arrow head is an equilateral-looking triangle of
// length h whose shaft stops 0.866 h short of the tip.
constexpr double kHeadInset = 0.8660254037844387;
constexpr double kHeadHalfWidth = 0.5773502691896256;
// The thinnest line and arrow drawn, in output pixels.
constexpr double kMinLineWidth = 2;

// Outlines end square at their ends and meet in sharp corners.
QPen outline(const RGBColor& colour, double width) {
  return QPen(toQColor(colour), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

PaintedPath filledAndStroked(QPainterPath path, const ShapePayload& shape, double lw) {
  PaintedPath p{std::move(path)};
  p.brush = toQColor(shape.fillColor);
  if (lw > 0) p.pen = outline(shape.strokeColor, lw);
  return p;
}

PaintedPath triangle(const QPointF& a, const QPointF& b, const QPointF& c, const QColor& colour) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addPolygon(QPolygonF{a, b, c});
  path.closeSubpath();
  return PaintedPath{path, Qt::NoPen, colour};
}

// The geometry of SHAPE in the painting rectangle R, centre line at CY, outline width LW, on a
// frame of project scale K.
QList<PaintedPath> shapePaths(const ShapePayload& shape, const QRectF& r, double cy, double lw, double k) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  switch (shape.type) {
    case ShapeType::rectangle:
      path.addRect(r);
      return {filledAndStroked(path, shape, lw)};
    case ShapeType::roundedRectangle: {
      // Corners larger than half the shorter side (or negative) cannot be drawn as asked.
      const double shorter = std::min(r.width(), r.height());
      const double radius = std::clamp(shape.cornerRadius * shorter, 0.0, shorter / 2);
      path.addRoundedRect(r, std::isfinite(radius) ? radius : 0.0, std::isfinite(radius) ? radius : 0.0);
      return {filledAndStroked(path, shape, lw)};
    }
    case ShapeType::ellipse:
      path.addEllipse(r);
      return {filledAndStroked(path, shape, lw)};
    case ShapeType::line:
      path.moveTo(r.left(), cy);
      path.lineTo(r.right(), cy);
      return {PaintedPath{path, outline(shape.strokeColor, std::max(lw, kMinLineWidth))}};
    case ShapeType::arrow: {
      const double h = std::min(k * 30, 0.18 * r.width());
      const QColor colour = toQColor(shape.strokeColor);
      path.moveTo(shape.arrowDoubleHeaded ? r.left() + kHeadInset * h : r.left(), cy);
      path.lineTo(r.right() - kHeadInset * h, cy);
      QList<PaintedPath> paths{PaintedPath{path, outline(shape.strokeColor, std::max(lw, kMinLineWidth))}};
      paths.append(triangle({r.right(), cy}, {r.right() - h, cy - kHeadHalfWidth * h}, {r.right() - h, cy + kHeadHalfWidth * h}, colour));
      if (shape.arrowDoubleHeaded)
        paths.append(triangle({r.left(), cy}, {r.left() + h, cy - kHeadHalfWidth * h}, {r.left() + h, cy + kHeadHalfWidth * h}, colour));
      return paths;
    }
  }
  return {};
}

}  // namespace

std::optional<LayerBitmap> drawShape(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                     CanvasExtent extent) {
  if (!track.shapePayload) return std::nullopt;
  const OverlayPlacement place = placeOverlay(track, frame, time);
  const QRectF r = toPaint(frame, place.box).normalized();
  const double lw = track.shapePayload->strokeWidth * frame.k;
  const QList<PaintedPath> paths =
      shapePaths(*track.shapePayload, r, toPaint(frame, place.centre).y(), std::isfinite(lw) ? lw : 0.0, frame.k);
  QRectF bounds = paintBounds(paths);

  // The label sits in the shape's box from its top; the box does not grow for it.
  std::unique_ptr<TextBlock> label;
  const std::optional<QString> text = shownText(track, time);
  if (text && !text->isEmpty()) {
    const double f = clampFontPixels(frame.k * track.fontSize);
    label = std::make_unique<TextBlock>(*text, resolveFont(track.fontName, f), r.width(), true);
    bounds |= label->inkBounds(r.topLeft(), r.height());
  }

  LayerCanvas canvas(frame, bounds, extent);
  if (canvas.isNull()) return std::nullopt;
  paint(canvas.painter(), paths);
  if (label) label->draw(canvas.painter(), r.topLeft(), toQColor(track.textColor), r.height());
  return finishAnimated(canvas, track, time, place);
}

}  // namespace overlay

std::optional<LayerBitmap> drawShapeLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time) {
  return overlay::drawShape(track, frame, time, overlay::CanvasExtent::bounds);
}

}  // namespace tovalen
