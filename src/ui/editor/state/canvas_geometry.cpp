/*
 * Fits the render frame into a canvas and converts between canvas points and fractions of the
 * fitted rectangle. make works out that rectangle and the conversions read it, so a geometry holds
 * only for the canvas size it was made from.
 */
#include "ui/editor/state/canvas_geometry.h"

#include <algorithm>

namespace tovalen {

CanvasGeometry CanvasGeometry::make(const QSizeF& canvas, bool portrait) {
  CanvasGeometry g;
  g.canvas = canvas;
  g.renderSize = renderSizeFor(portrait);
  // The smaller ratio keeps the whole frame inside: a 1000 x 1000 canvas in landscape takes 1000 /
  // 1920, giving a rectangle 1000 x 562.5 at y 218.75.
  const double s = std::min(canvas.width() / g.renderSize.width(), canvas.height() / g.renderSize.height());
  g.fitScale = s > 0 ? s : 0;
  const QSizeF fitted = g.renderSize * g.fitScale;
  g.video = QRectF(QPointF((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2), fitted);
  return g;
}

QPointF CanvasGeometry::toFraction(const QPointF& p) const {
  return translationToFraction(p - video.topLeft());
}

QPointF CanvasGeometry::translationToFraction(const QPointF& t) const {
  return {video.width() > 0 ? t.x() / video.width() : 0.0, video.height() > 0 ? t.y() / video.height() : 0.0};
}

QRectF CanvasGeometry::boxRect(const QPointF& centre, const QSizeF& size) const {
  const QSizeF s = toCanvas(size);
  const QPointF c = toCanvas(centre);
  return {c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height()};
}

}  // namespace tovalen
