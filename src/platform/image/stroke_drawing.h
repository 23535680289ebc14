// Freehand strokes: a polyline drawn with round caps and joins, at a cost that grows with its
// points, however often it runs back over itself.
//
// QPainter strokes a path by filling the outline of the whole path at once; the time that takes
// grows much faster than the path's length when the path crosses itself again and again (a
// scribble, or a pen zigzagging over the picture: seconds for a hundred points, minutes for
// thousands). Here the stroke's coverage is worked out segment by segment instead, straight from
// each pixel's distance to the line, into a mask of the pixels the stroke can reach, kept only
// where the stroke passes: its cost follows the pixels its ink covers, whichever way it runs. The
// mask is then laid down in the stroke's colour in one pass (straight into the pixels of an
// image painted at full opacity without a clip, as QPainter would lay it). The stroke is one
// shape: where it runs over itself a translucent colour is laid down once, as when the whole
// path is filled.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <span>

class QPainter;

namespace tovalen::image {

/// How a stroke meets the pixels beneath it.
enum class StrokeBlend {
  paint,  ///< laid over them in its colour (source-over)
  clear,  ///< clears them where it passes, as far as it covers each pixel (its colour unused)
};

/// The rectangle a stroke of WIDTH through POINTS can touch (the coordinates of POINTS), with
/// room for antialiasing; empty without points.
QRectF strokeBounds(std::span<const QPointF> points, double width);

/// Draws the stroke through POINTS (P's coordinates) with P: a line WIDTH wide with round caps
/// and joins (a line one device pixel wide when WIDTH is at most one device pixel, 0 included),
/// a single point a disc as wide as the line; consecutive equal points count once, and a stroke
/// whose points are all equal draws nothing. A point further than 2^40 device pixels from the
/// origin cannot be drawn and is left out. P's transform scales the stroke (a transform that is
/// not a plain scale and move draws it at the mean of its scales).
void drawStroke(QPainter& p, std::span<const QPointF> points, double width, const QColor& colour, StrokeBlend blend);

/// A stroke drawn while its points arrive (a pen's stroke as it is drawn), for painters with one
/// device transform. Each extend() lays into the stroke's mask only the segments its points add
/// (and the one before them again, whose join with the first of them is known only now), so a
/// stroke of n points costs about what drawStroke costs once, however often it is painted on the
/// way; paint() lays the mask down in one pass each time.
class GrowingStroke {
 public:
  /// A stroke through no points yet, drawn as drawStroke draws one of WIDTH, COLOUR and BLEND
  /// with a painter whose device transform is TODEVICE, within AREA (device pixels; what lies
  /// outside it is left out).
  GrowingStroke(const QTransform& toDevice, const QRect& area, double width, const QColor& colour, StrokeBlend blend);
  ~GrowingStroke();
  GrowingStroke(const GrowingStroke&) = delete;
  GrowingStroke& operator=(const GrowingStroke&) = delete;

  /// Adds POINTS (in the coordinates TODEVICE maps) after those added so far.
  void extend(std::span<const QPointF> points);
  /// Draws the stroke with P, whose device transform must be TODEVICE: the pixels of
  /// drawStroke(P, every point added, WIDTH, COLOUR, BLEND) where AREA holds them.
  void paint(QPainter& p) const;

  const QTransform& toDevice() const { return toDevice_; }
  const QRect& area() const { return area_; }
  /// How many points were added.
  size_t points() const { return added_; }

 private:
  struct Mask;
  QTransform toDevice_;
  QRect area_;
  double width_;
  QColor colour_;
  StrokeBlend blend_;
  std::unique_ptr<Mask> mask_;  // none for a width that is not a number, or an empty area
  size_t added_ = 0;
  QPointF first_;  // the first point (a stroke of one is a dot)
  size_t devicePoints_ = 0;  // drawable device points, each unlike the one before
  QPointF last_;  // the last of them
};

/// What drawing strokes has cost, counted since the process started (for tests and benchmarks).
struct StrokeWork {
  int64_t segments = 0;     ///< segments of strokes laid into masks (each time one is laid)
  int64_t rowSpans = 0;     ///< rows of pixels those segments crossed, within their masks
  int64_t edgePixels = 0;   ///< pixels whose coverage was worked out (not wholly in or out)
  int64_t maskBytes = 0;    ///< bytes of mask set aside for the pixels those segments reached
};
StrokeWork strokeWork();

}  // namespace tovalen::image
