// The freehand drawing layer's pictures: strokes painted in list order into an image of their own
// (premultiplied, at the screen's device pixel ratio), so that the eraser's clear blend removes
// only the layer's own pixels and never the video beneath. The image is kept and reused while the
// strokes, the picture's size and the ratio stay the same: a repaint of the canvas draws it once;
// strokes added to those it shows are painted over it alone.
//
// Stroke points are fractions of the picture (the fitted video rectangle); widths are points, not
// scaled with the picture. A stored point without two finite numbers is skipped; a width that is
// not a finite number is not painted, one above 500 points is painted at 500.
#pragma once

#include "model/drawing_payload.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSizeF>

class QPainter;

namespace tovalen {

namespace DrawingPaint {
/// The widest stroke painted, in points.
inline constexpr double kMaxWidth = 500;
/// The painted width of STROKE (3 x its width for the eraser), at most 500; none when it is not a
/// finite number or not above 0.
std::optional<double> paintedWidth(const DrawingStroke& stroke);
/// The points of STROKE in points of a picture of PICTURE size (entries that are not two finite
/// numbers left out).
QList<QPointF> picturePoints(const DrawingStroke& stroke, const QSizeF& picture);
/// Paints STROKE on P, whose origin is the picture's top-left corner, with the program's one
/// stroke drawer (image::drawStroke); the eraser clears what lies beneath, so P must paint into
/// the layer's own image.
void paintStroke(QPainter& p, const DrawingStroke& stroke, const QSizeF& picture);
}  // namespace DrawingPaint

/// One drawing track's cached layer image.
class DrawingLayerImage {
 public:
  /// The strokes painted into an image of PICTURE points at DPR (transparent where nothing is
  /// painted); drawn again only when STROKES, PICTURE or DPR differ from the last call (when
  /// STROKES only add strokes to the last ones, those alone are painted over the image). The
  /// ratio is lowered for a picture too large to keep (the image holds at most 64 MB).
  const QImage& image(const QList<DrawingStroke>& strokes, const QSizeF& picture, double dpr);
  /// The last image when it shows STROKES on PICTURE, whatever its ratio (enough to hit-test),
  /// else image(STROKES, PICTURE, DPR).
  const QImage& imageAtAnyRatio(const QList<DrawingStroke>& strokes, const QSizeF& picture, double dpr);
  /// Draws the last image with its top-left corner at TOPLEFT (P's points): only the parts of it
  /// that hold painted pixels.
  void paint(QPainter& p, const QPointF& topLeft) const;
  /// How many times the image was drawn (or added to).
  int draws() const { return draws_; }
  /// Whether a painted pixel of the last image lies within RADIUS points of P (picture points).
  bool hits(const QPointF& p, double radius) const;

 private:
  bool shows(const QList<DrawingStroke>& strokes, const QSizeF& picture) const;

  QList<DrawingStroke> strokes_;
  QSizeF picture_;
  double dpr_ = 0;
  QImage image_;
  QList<QRect> painted_;  // runs of tiles of image_ that hold painted pixels, in its pixels
  int draws_ = 0;
};

}  // namespace tovalen
