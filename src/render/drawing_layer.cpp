#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace overlay {

namespace {

// A marker lays its colour down at a little over half its opacity.
constexpr double kMarkerOpacity = 0.55;
// An eraser clears a path three times as wide as its stroke's width.
constexpr double kEraserWidthFactor = 3;

// The stroke's points that can be drawn, in the frame: a stored point needs two numbers, and its
// place must be finite (a damaged file may hold fewer numbers, or values no path can take).
QList<QPointF> drawablePoints(const DrawingStroke& stroke, const FrameGeometry& frame) {
  QList<QPointF> points = mapStrokePoints(stroke.cgPoints(), frame.content);
  points.removeIf([](const QPointF& p) { return !std::isfinite(p.x()) || !std::isfinite(p.y()); });
  return points;
}

std::optional<PaintedPath> strokePath(const DrawingStroke& stroke, const FrameGeometry& frame) {
  const QList<QPointF> points = drawablePoints(stroke, frame);
  double width = stroke.lineWidth * frame.k;
  RGBColor colour = stroke.color;
  PaintedPath p;
  switch (stroke.tool) {
    case DrawingTool::pen:
      break;
    case DrawingTool::marker:
      colour.a *= kMarkerOpacity;
      break;
    case DrawingTool::eraser:
      width *= kEraserWidthFactor;
      colour = RGBColor::black;
      p.mode = QPainter::CompositionMode_Clear;
      break;
  }
  if (points.isEmpty() || !std::isfinite(width)) return std::nullopt;
  width = std::max(width, 0.0);
  if (points.size() == 1) {
    // A single point is a dot as wide as the line.
    p.path.addEllipse(toPaint(frame, points.first()), width / 2, width / 2);
    p.brush = toQColor(colour);
    return p;
  }
  p.path.moveTo(toPaint(frame, points.first()));
  for (qsizetype i = 1; i < points.size(); ++i) p.path.lineTo(toPaint(frame, points[i]));
  p.pen = QPen(toQColor(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  return p;
}

}  // namespace

std::optional<LayerBitmap> drawDrawing(const EditorTrack& track, const FrameGeometry& frame, CanvasExtent extent) {
  if (!track.drawingPayload) return std::nullopt;
  QList<PaintedPath> paths;
  for (const DrawingStroke& stroke : track.drawingPayload->strokes) {
    if (auto p = strokePath(stroke, frame)) paths.append(std::move(*p));
  }
  // Erasers clear only what earlier strokes of this drawing painted, so they do not widen it.
  LayerCanvas canvas(frame, paintBounds(paths), extent);
  if (canvas.isNull()) return std::nullopt;
  paint(canvas.painter(), paths);
  return canvas.finish();
}

}  // namespace overlay

QList<QPointF> mapStrokePoints(const QList<QPointF>& points, const QRectF& rect) {
  QList<QPointF> out;
  out.reserve(points.size());
  for (const QPointF& p : points) out.append(QPointF(rect.x() + p.x() * rect.width(), rect.y() + (1 - p.y()) * rect.height()));
  return out;
}

std::optional<LayerBitmap> drawDrawingLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime&) {
  return overlay::drawDrawing(track, frame, overlay::CanvasExtent::bounds);
}

}  // namespace tovalen
