// The ring a kit button draws along its edge while it has the keyboard focus, so that the control
// a Space or Return would press can be seen. It follows the same rule as the desktop style's own
// controls: shown once the window is in keyboard mode (a Tab, a shortcut, or an overlay that put
// the focus on a control itself), not on a button that merely took the focus from a click before
// that. Two strokes, the accent outside and a dark line inside it, so that the ring stands out on
// a dark tile and on one filled with the accent alike.
#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace tovalen::FocusRing {

/// The ring's whole width, from the control's edge inwards.
constexpr double kWidth = 3;

/// Whether W shows its focus now: it has the focus and its window is in keyboard mode.
bool shown(const QWidget* w);
/// Draws the ring inside RECT, a rounded rectangle of corner RADIUS (half the shorter side or
/// more: a circle or a capsule).
void paint(QPainter& p, const QRectF& rect, double radius);
/// Draws the ring inside W's RECT when shown(W).
void paintIfShown(QPainter& p, const QWidget* w, const QRectF& rect, double radius);

}  // namespace tovalen::FocusRing
