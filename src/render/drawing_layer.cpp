#include "platform/image/stroke_drawing.h"
#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace overlay {

namespace {

// The stroke's points that can be drawn, in the frame: a stored point needs two numbers, and its
// place must be finite (a damaged file may hold fewer numbers, or values no path can take).
QList<QPointF> drawablePoints(const DrawingStroke& stroke, const FrameGeometry& frame) {
  QList<QPointF> points = mapStrokePoints(stroke.cgPoints(), frame.content);
  points.removeIf([](const QPointF& p) { return !std::isfinite(p.x()) || !std::isfinite(p.y()); });
  return points;
}

// One stroke as the layer draws it: its points in painting coordinates, its width and colour.
struct PaintedStroke {
  QList<QPointF> points;
  double width = 0;
  QColor colour;
  image::StrokeBlend blend = image::StrokeBlend::paint;
};

std::optional<PaintedStroke> paintedStroke(const DrawingStroke& stroke, const FrameGeometry& frame) {
  PaintedStroke p;
  p.points = drawablePoints(stroke, frame);
  double width = stroke.lineWidth * frame.k;
  RGBColor colour = stroke.color;
  switch (stroke.tool) {
    case DrawingTool::pen:
      break;
    case DrawingTool::marker:
      colour.a *= kMarkerOpacity;
      break;
    case DrawingTool::eraser:
      width *= kEraserWidthFactor;
      colour = RGBColor::black;
      p.blend = image::StrokeBlend::clear;
      break;
  }
  if (p.points.isEmpty() || !std::isfinite(width)) return std::nullopt;
  // A width of 0 draws the thinnest line, one pixel wide.
  p.width = std::max(width, 0.0);
  for (QPointF& q : p.points) q = toPaint(frame, q);
  p.colour = toQColor(colour);
  return p;
}

// What the pixels of a drawing of STROKES depend on besides them: the frame's size and the extent.
QByteArray drawingKey(const QList<PaintedStroke>& strokes, const FrameGeometry& frame, CanvasExtent extent) {
  QByteArray key = QByteArrayLiteral("drawing") + '\0';
  const auto append = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (double v : {frame.output.width(), frame.output.height(), double(extent)}) append(v);
  for (const PaintedStroke& s : strokes) {
    append(s.blend);
    append(s.width);
    append(s.colour.rgba64());
    append(s.points.size());
    key.append(reinterpret_cast<const char*>(s.points.constData()), s.points.size() * qsizetype(sizeof(QPointF)));
  }
  return key;
}

}  // namespace

std::optional<LayerBitmap> drawDrawing(const EditorTrack& track, const FrameGeometry& frame, CanvasExtent extent) {
  if (!track.drawingPayload) return std::nullopt;
  QList<PaintedStroke> strokes;
  for (const DrawingStroke& stroke : track.drawingPayload->strokes) {
    if (std::optional<PaintedStroke> s = paintedStroke(stroke, frame)) strokes.append(std::move(*s));
  }
  // A drawing does not change from frame to frame: it is drawn once and kept.
  const auto draw = [&]() -> std::optional<LayerBitmap> {
    QRectF bounds;
    for (const PaintedStroke& s : strokes) {
      // Erasers clear only what earlier strokes of this drawing painted, so they do not widen it.
      if (s.blend == image::StrokeBlend::paint) bounds |= image::strokeBounds({s.points.constData(), size_t(s.points.size())}, s.width);
    }
    LayerCanvas canvas(frame, bounds, extent);
    if (canvas.isNull()) return std::nullopt;
    for (const PaintedStroke& s : strokes)
      image::drawStroke(canvas.painter(), {s.points.constData(), size_t(s.points.size())}, s.width, s.colour, s.blend);
    return canvas.finish();
  };
  const std::shared_ptr<const LayerBitmap> layer = keptLayer(drawingKey(strokes, frame, extent), draw);
  if (!layer) return std::nullopt;
  return *layer;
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
