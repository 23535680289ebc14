// The pan-and-scan window's geometry over a media area: the crop window of the project's aspect
// ratio that shows which part of a clip the finished video keeps, and the rules of its two drags.
//
// The base window is the largest rectangle of the project's aspect inside the area; the window is
// the base divided by the crop scale; it can travel over the whole area (area minus window, per
// axis) and its centre is the area's centre plus travel / 2 x the pan position (-1 ... 1 per
// axis). The area is the whole canvas for a full-screen clip, and the clip's cell on the canvas
// for a clip in a split, quad or picture-in-picture layout. All in canvas points.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tovalen {

struct PanScanWindow {
  /// The zoom handle's centre lies this far inside the window's bottom-right corner (per axis).
  static constexpr double kHandleInset = 15;
  /// The radius of the handle's white disc.
  static constexpr double kHandleRadius = 11;
  /// The crop scale's limits on the canvas.
  static constexpr double kMinScale = 1;
  static constexpr double kMaxScale = 3;
  /// Points of horizontal handle travel per unit of crop scale (left zooms in).
  static constexpr double kPointsPerScale = 200;

  QSizeF area;    ///< the media area
  QPointF origin;  ///< where the area's top-left corner lies on the canvas
  QSizeF base;    ///< the largest window of the project's aspect
  QSizeF window;  ///< base / crop scale
  QSizeF travel;  ///< area - window, per axis (may be 0 or less)
  QRectF rect;    ///< where the window lies

  /// The window of a project of PROJECTSIZE (its aspect only) over AREA at pan POSITION and
  /// CROPSCALE. A scale that is not a positive finite number counts as 1; positions are drawn as
  /// given (the owner keeps them within -1 ... 1).
  static PanScanWindow make(const QSizeF& projectSize, const QSizeF& area, const QPointF& position, double cropScale);
  /// The same over AREA, a rectangle of the canvas (a clip's cell).
  static PanScanWindow make(const QSizeF& projectSize, const QRectF& area, const QPointF& position, double cropScale);

  /// The zoom handle's disc.
  QRectF handleRect() const;
  /// Whether P (area points) is on the handle's disc.
  bool handleContains(const QPointF& p) const;

  /// The pan position after a window drag of TRANSLATION (points) from START: the window follows
  /// the pointer point for point, each axis held to -1 ... 1. An axis on which the window cannot
  /// travel keeps its start value.
  QPointF dragged(const QPointF& start, const QPointF& translation) const;

  /// The crop scale after a handle drag of TRANSLATIONX points from START: clamp(start + dx /
  /// -200, 1, 3), counted from the scale the drag began at.
  static double zoomed(double start, double translationX);
};

}  // namespace tovalen
