/*
 * Places the crop window over a media area and turns drags into pan and scale values. The factory
 * derives base, window, travel and rectangle in that order, each from earlier ones. The handle
 * tests then read the rectangle and a pan drag reads the travel, so both need a value the factory
 * has filled; the zoom rule needs no window at all.
 */
#include "ui/editor/state/pan_scan_window.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// std::clamp would let NaN through, since every comparison with it is false; it becomes 0, the
// centred position.
double clampUnit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0); }

}  // namespace

PanScanWindow PanScanWindow::make(const QSizeF& projectSize, const QSizeF& area, const QPointF& position, double cropScale) {
  return make(projectSize, QRectF(QPointF(0, 0), area), position, cropScale);
}

PanScanWindow PanScanWindow::make(const QSizeF& projectSize, const QRectF& areaRect, const QPointF& position, double cropScale) {
  PanScanWindow w;
  const QSizeF area = areaRect.size();
  w.area = area;
  w.origin = areaRect.topLeft();
  const double projectAspect = projectSize.height() > 0 ? projectSize.width() / projectSize.height() : 16.0 / 9.0;
  const double areaAspect = area.height() > 0 ? area.width() / area.height() : projectAspect;
  // The tighter side sets the base. A 16:9 project in a 900 x 900 area gets 900 x 506.25, which at
  // scale 1 leaves 0 travel across and 393.75 down.
  if (areaAspect < projectAspect) {
    w.base = QSizeF(area.width(), area.width() / projectAspect);
  } else {
    w.base = QSizeF(projectAspect * area.height(), area.height());
  }
  const double scale = std::isfinite(cropScale) && cropScale > 0 ? cropScale : 1.0;
  w.window = w.base / scale;
  w.travel = area - w.window;
  // At position 1 the window's far edge meets the area's far edge, at -1 the near edges meet.
  const QPointF centre(w.origin.x() + area.width() / 2 + w.travel.width() / 2 * position.x(),
                       w.origin.y() + area.height() / 2 + w.travel.height() / 2 * position.y());
  w.rect = QRectF(centre - QPointF(w.window.width() / 2, w.window.height() / 2), w.window);
  return w;
}

QRectF PanScanWindow::handleRect() const {
  const QPointF c = rect.bottomRight() - QPointF(kHandleInset, kHandleInset);
  return {c - QPointF(kHandleRadius, kHandleRadius), QSizeF(2 * kHandleRadius, 2 * kHandleRadius)};
}

bool PanScanWindow::handleContains(const QPointF& p) const {
  const QPointF d = p - handleRect().center();
  return std::hypot(d.x(), d.y()) <= kHandleRadius;
}

QPointF PanScanWindow::dragged(const QPointF& start, const QPointF& translation) const {
  const auto axis = [](double from, double t, double axisTravel) {
    if (!(axisTravel > 0)) return from;
    // Inverts the centre formula in make: half the travel is one unit of position, so with 400
    // points of travel a drag of 100 adds 0.5.
    return clampUnit(from + t / (axisTravel / 2));
  };
  return {axis(start.x(), translation.x(), travel.width()), axis(start.y(), translation.y(), travel.height())};
}

double PanScanWindow::zoomed(double start, double translationX) {
  // Dragging 100 points left from scale 1 gives 1 + 0.5 = 1.5.
  const double v = start + translationX / -kPointsPerScale;
  if (std::isnan(v)) return std::isnan(start) ? kMinScale : std::clamp(start, kMinScale, kMaxScale);
  return std::clamp(v, kMinScale, kMaxScale);
}

}  // namespace tovalen
