// Freehand strokes: a polyline drawn with round caps and joins, at a cost that grows with its
// points, however often it runs back over itself.
//
// QPainter strokes a path by filling the outline of the whole path at once; the time that takes
// grows much faster than the path's length when the path crosses itself again and again (a
// scribble, or a pen zigzagging over the picture: seconds for a hundred points, minutes for
// thousands). Here the stroke's coverage is worked out segment by segment instead, straight from
// each pixel's distance to the line, into a mask of the pixels the stroke can reach; the mask
// is then laid down in the stroke's colour in one pass. The stroke is one shape: where it runs
// over itself a translucent colour is laid down once, as when the whole path is filled.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <cstdint>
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

/// What drawing strokes has cost, counted since the process started (for tests and benchmarks).
struct StrokeWork {
  int64_t segments = 0;     ///< segments of strokes laid into masks
  int64_t rowSpans = 0;     ///< rows of pixels those segments crossed, within their masks
  int64_t edgePixels = 0;   ///< pixels whose coverage was worked out (not wholly in or out)
};
StrokeWork strokeWork();

}  // namespace tovalen::image
