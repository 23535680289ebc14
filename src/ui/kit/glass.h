// The drawing layers every glass control is made of, as plain functions on a QPainter.
//
// Lengths are in device-independent pixels (the layouts' unit); images drawn for blurs and shadows
// are made at the painter's device pixel ratio so that nothing is scaled up on a HiDPI screen.
// Rounded rectangles have continuous corners (the curvature eases into the straight edges).
// "Inset" strokes are drawn on the shape inset by half the line width, so they stay inside it.
#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <vector>

class QPainter;

namespace tovalen::glass {

/// One colour stop of a gradient; AT runs from 0 (top edge) to 1 (bottom edge).
struct Stop {
  double at;
  QColor colour;
};
using Stops = std::vector<Stop>;

/// A shadow cast by what is drawn so far: COLOUR blurred by RADIUS, moved by OFFSET.
struct Shadow {
  QColor colour;
  double radius;
  QPointF offset;
  bool operator==(const Shadow&) const = default;
};
using Shadows = std::vector<Shadow>;

/// The pixels per unit that P draws with: the device's pixel ratio, or more when P is scaled up
/// (a widget rendered into a picture of ratio 2), in steps of a quarter. Layers drawn into images
/// use it, so that they stay sharp wherever they land.
double pixelRatio(const QPainter& p);

/// A rounded rectangle with continuous corners; RADIUS is clamped to half the shorter side.
QPainterPath roundedRect(const QRectF& rect, double radius);
/// A gradient from the top of RECT to its bottom through STOPS.
QLinearGradient vertical(const QRectF& rect, const Stops& stops);

/// Fills the rounded rectangle RECT (corner RADIUS) with BRUSH.
void fill(QPainter& p, const QRectF& rect, double radius, const QBrush& brush);
/// Strokes the rounded rectangle inside its outline with WIDTH and BRUSH.
void strokeInside(QPainter& p, const QRectF& rect, double radius, double width, const QBrush& brush);
/// Strokes the rounded rectangle centred on its outline.
void strokeCentred(QPainter& p, const QRectF& rect, double radius, double width, const QBrush& brush);
/// strokeInside, then blurred by BLUR (the stroke's soft glow spills a little past the edge).
void strokeInsideBlurred(QPainter& p, const QRectF& rect, double radius, double width,
                         const Stops& stops, double blur);
/// The thin top-lit rim: an inset stroke of 0.75 with white TOP at 0, white MID at 0.35, clear at 0.6.
void rimHighlight(QPainter& p, const QRectF& rect, double radius, double top, double mid);

/// The Gaussian spread of a shadow or blur radius, in pixels at ratio 1.
double sigmaFor(double radius);
/// How far (each side) the shadows reach past the shape that casts them.
int shadowMargin(const Shadows& shadows);
/// The shadows of a rounded rectangle of SIZE, applied in order (each one cast by the shape and
/// every shadow before it), without the shape itself. The image covers the shape grown by
/// shadowMargin() on each side and carries DPR as its device pixel ratio.
QImage shadowImage(const QSizeF& size, double radius, const Shadows& shadows, double dpr);
/// Blurs a premultiplied image in place by RADIUS (device-independent), at its own pixel ratio.
void blur(QImage& image, double radius);

/// A cache key of the values that make a layer look different.
QString cacheKey(const char* kind, const QSizeF& size, double dpr, std::initializer_list<double> values,
                 std::initializer_list<QColor> colours = {});

}  // namespace tovalen::glass
