// The freehand drawing layer's pictures: strokes painted in list order into an image of their own
// (premultiplied, at the screen's device pixel ratio), so that the eraser's clear blend removes
// only the layer's own pixels and never the video beneath. The image is kept and reused while the
// strokes, the picture's size and the ratio stay the same: a repaint of the canvas draws it once;
// strokes added to those it shows are painted over it alone. A drawing that is more than a little
// work is drawn on another thread: the image shown until it arrives is the one before, and the
// window's thread never waits for it. The stroke in progress is painted as it grows, each paint
// adding only its new points.
//
// Stroke points are fractions of the picture (the fitted video rectangle); widths are pixels of the
// frame the picture shows, so a stroke is painted SCALE x its width in points (SCALE: points per
// pixel of the frame, the canvas's fit scale) and covers as much of the picture as it covers of an
// exported frame, whatever the canvas's size. Each tool is painted as the export paints it: the
// pen in its colour, the marker at 0.55 of its colour's opacity, the eraser three times as wide,
// clearing. A stored point without two finite numbers is skipped; a width that is not a finite
// number is not painted, one painted above 500 points is painted at 500.
#pragma once

#include "model/drawing_payload.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QSizeF>

#include <functional>
#include <memory>

class QPainter;

namespace tovalen {

namespace image {
class GrowingStroke;
}

namespace DrawingPaint {
/// The widest stroke painted, in points.
inline constexpr double kMaxWidth = 500;
/// The colour STROKE paints in: its colour, each component held to 0...1 (not a number as 0), a
/// marker's opacity times kMarkerOpacity (a captured marker's colour already carries that share
/// once: the export lays it down at that share of it again).
QColor paintedColour(const DrawingStroke& stroke);
/// The painted width of STROKE in points where one pixel of the frame spans SCALE points: its
/// width (3 x its width for the eraser) times SCALE, at most 500; none when that is not a finite
/// number or not above 0.
std::optional<double> paintedWidth(const DrawingStroke& stroke, double scale);
/// The points of STROKE in points of a picture of PICTURE size (entries that are not two finite
/// numbers left out).
QList<QPointF> picturePoints(const DrawingStroke& stroke, const QSizeF& picture);
/// Paints STROKE on P, whose origin is the picture's top-left corner, with the program's one
/// stroke drawer (image::drawStroke), one pixel of the frame spanning SCALE points; the eraser
/// clears what lies beneath, so P must paint into the layer's own image.
void paintStroke(QPainter& p, const DrawingStroke& stroke, const QSizeF& picture, double scale);
}  // namespace DrawingPaint

/// One drawing track's kept layer image.
class DrawingLayerImage {
 public:
  /// Runs TASK on another thread.
  using Start = std::function<void(std::function<void()> task)>;
  /// The most work a drawing may be to be drawn at once on the thread that asks for it, as its
  /// estimate counts it (nanoseconds of one thread of a common processor): 3 ms.
  static constexpr double kWorkAtOnce = 3'000'000;

  /// LANDED is called on the window's thread when an image drawn on another thread is shown;
  /// START runs those drawings (on backgroundPool() when not given).
  explicit DrawingLayerImage(std::function<void()> landed = {}, Start start = {});
  ~DrawingLayerImage();
  DrawingLayerImage(DrawingLayerImage&&) noexcept;
  DrawingLayerImage& operator=(DrawingLayerImage&&) noexcept;

  /// The image to show for STROKES painted into an image of PICTURE points at DPR, one pixel of
  /// the frame spanning SCALE points (transparent where nothing is painted). Drawn only when
  /// STROKES, PICTURE, SCALE or DPR differ from the last call (when STROKES only add strokes to
  /// those the image shows, they alone are painted over it): at once when that is at most
  /// kWorkAtOnce, else on another thread, and until it arrives the image shown before (null when
  /// there was none) is returned; one asked for since replaces it. The ratio is lowered for a
  /// picture too large to keep (the image holds at most 64 MB).
  const QImage& image(const QList<DrawingStroke>& strokes, const QSizeF& picture, double scale, double dpr);
  /// The image shown when it shows STROKES on PICTURE at SCALE, whatever its ratio (enough to
  /// hit-test), else image(STROKES, PICTURE, SCALE, DPR).
  const QImage& imageAtAnyRatio(const QList<DrawingStroke>& strokes, const QSizeF& picture, double scale, double dpr);
  /// Draws the image shown over PICTURE (P's points): only the parts of it that hold painted
  /// pixels, or, while it shows a picture of another size, the whole image stretched over it.
  void paint(QPainter& p, const QRectF& picture) const;
  /// How many times an image was drawn (or added to), at once or on another thread.
  int draws() const;
  /// Whether the image last asked for is being drawn on another thread.
  bool drawing() const;
  /// Whether a painted pixel of the image shown lies within RADIUS points of P (points of a
  /// picture of PICTURE size, which the image shown stretches over when it shows another size).
  bool hits(const QPointF& p, const QSizeF& picture, double radius) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with nothing: a drawing on another thread holds a weak pointer
};

/// The stroke in progress on a drawing layer, painted as it grows: each paint lays into the
/// stroke's mask only the points added since the one before (image::GrowingStroke), so a drag of
/// n points costs about what one paint of the whole stroke costs, and every paint shows what
/// DrawingPaint::paintStroke shows of the stroke.
class GrowingStrokePaint {
 public:
  GrowingStrokePaint();
  ~GrowingStrokePaint();

  /// Paints STROKE with P (its origin at the picture's top-left corner, PICTURE points, one pixel
  /// of the frame spanning SCALE points), AREA being the device pixels it may reach: the stroke
  /// painted last grown by the points added to it since, or drawn afresh when it is another
  /// stroke, or P's transform, PICTURE, SCALE or AREA changed.
  void paint(QPainter& p, const DrawingStroke& stroke, const QSizeF& picture, double scale, const QRect& area);
  /// Paints with P what the last paint() painted when that was STROKE as it is now, with P's
  /// transform (and so without new work); false when not.
  bool paintAgain(QPainter& p, const DrawingStroke& stroke) const;
  /// The id of the stroke last painted, if any.
  std::optional<QUuid> strokeID() const;
  /// Lets go of the stroke (and its mask).
  void clear();

 private:
  bool holds(const DrawingStroke& stroke) const;

  std::unique_ptr<image::GrowingStroke> growing_;
  DrawingStroke stroke_;  // as last painted, its points not kept
  qsizetype entries_ = 0;  // how many of its stored points were taken
  DrawingPointValues lastEntry_;
  QSizeF picture_;
  double scale_ = 0;
};

}  // namespace tovalen
