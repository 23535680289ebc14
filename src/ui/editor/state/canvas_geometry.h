// The preview canvas's one geometry: the render size, the canvas of W x H logical pixels, the
// fit scale and the fitted video rectangle (the render frame scaled to fit and centred), and the
// conversions between canvas points and overlay fractions of that rectangle.
//
// Overlay centres, box sizes and drawing points are fractions 0 to 1 of the fitted video
// rectangle from its top-left corner, y downwards. Everything is in real numbers (QPointF,
// QRectF): a rectangle 562.5 points high is exactly that.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tovalen {

struct CanvasGeometry {
  QSizeF canvas;      ///< W x H, logical pixels
  QSizeF renderSize;  ///< 1920 x 1080, or 1080 x 1920 in portrait
  double fitScale = 0;  ///< canvas points per render pixel
  QRectF video;       ///< the fitted video rectangle, in canvas points

  /// The render size of the canvas' aspect.
  static QSizeF renderSizeFor(bool portrait) { return portrait ? QSizeF(1080, 1920) : QSizeF(1920, 1080); }

  /// The geometry of a canvas of CANVAS points (any aspect; an empty or negative side gives a
  /// scale of 0 and an empty rectangle at the canvas' centre).
  static CanvasGeometry make(const QSizeF& canvas, bool portrait);

  /// The canvas point of the overlay fraction P.
  QPointF toCanvas(const QPointF& p) const { return {video.x() + p.x() * video.width(), video.y() + p.y() * video.height()}; }
  /// The size in canvas points of the overlay size S.
  QSizeF toCanvas(const QSizeF& s) const { return {s.width() * video.width(), s.height() * video.height()}; }
  /// The overlay fraction of the canvas point P.
  QPointF toFraction(const QPointF& p) const;
  /// A translation T in canvas points as fractions of the video rectangle (0 where it is empty).
  QPointF translationToFraction(const QPointF& t) const;
  /// The box in canvas points of an overlay centred at CENTRE with size SIZE (fractions).
  QRectF boxRect(const QPointF& centre, const QSizeF& size) const;
};

}  // namespace tovalen
