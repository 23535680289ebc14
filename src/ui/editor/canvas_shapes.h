// The pictures of shape overlays on the preview canvas, as painter paths in the coordinates of
// the shape's box (origin at its top-left corner, y downwards, logical pixels): a rectangle, a
// rounded rectangle, an ellipse, a line and an arrow, and the shape's bold label over it.
//
// Stroke widths are the payload's, in canvas points (not scaled with the canvas); lines and
// arrows are at least 2 wide. A line and an arrow run horizontally through the box's middle, the
// arrow pointing right; its head is an equilateral triangle 0.18 of the box's width long, at most
// 30. Values that cannot be drawn (not finite, negative) are drawn as 0. The label is laid out
// by the overlay drawers' own text block, so the canvas and the exported frame agree on it.
#pragma once

#include "model/editor_track.h"
#include "model/shape_payload.h"

#include <QBrush>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QSizeF>

class QPainter;

namespace tovalen::CanvasShapes {

/// One painted part of a shape: its path filled with BRUSH, then stroked with PEN.
struct Part {
  QPainterPath path;
  QPen pen = QPen(Qt::NoPen);
  QBrush brush = QBrush(Qt::NoBrush);
};

/// The longest arrow head, in points.
inline constexpr double kMaxArrowHead = 30;
/// The thinnest line or arrow shaft, in points.
inline constexpr double kMinLineWidth = 2;

/// The sRGB colour of C at its opacity.
QColor displayColor(const RGBColor& c);
/// The length of an arrow head on a box WIDTH wide.
double arrowHeadLength(double width);
/// The width the outline (or the line) of SHAPE is drawn with.
double strokeWidth(const ShapePayload& shape);
/// The corner radius of a rounded rectangle of SHAPE in a box of SIZE.
double cornerRadius(const ShapePayload& shape, const QSizeF& size);

/// The parts of SHAPE in a box of SIZE, bottom first.
QList<Part> parts(const ShapePayload& shape, const QSizeF& size);
/// Paints SHAPE into BOX (canvas points) with P, antialiased.
void paint(QPainter& p, const ShapePayload& shape, const QRectF& box);

/// The label's pixel size for a track of FONTSIZE on a canvas of FITSCALE (held to 1 ... 2000).
double labelPixelSize(double fontSize, double fitScale);
/// Paints TEXT as TRACK's label in BOX as the exported frame shows it, scaled to the canvas: in
/// the track's face (the bold system face when it names none installed) at fontSize x FITSCALE
/// and its text colour, from the box's top, lines centred and broken between words to the box's
/// width (a word only where it alone is wider), the lines that fit the box's height.
void paintLabel(QPainter& p, const EditorTrack& track, const QString& text, const QRectF& box, double fitScale);

}  // namespace tovalen::CanvasShapes
