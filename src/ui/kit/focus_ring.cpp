/*
 * Strokes the focus ring as two adjoining bands inside a control's edge, if the widget has the
 * focus and its window carries Qt's keyboard-focus attribute.
 */
#include "ui/kit/focus_ring.h"

#include "ui/kit/glass.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace tovalen::FocusRing {

bool shown(const QWidget* w) {
  return w && w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter& p, const QRectF& rect, double radius) {
  // With 6 or less in either direction the bands of opposite sides, 3 wide each, would meet, so
  // nothing is drawn.
  if (rect.width() <= 2 * kWidth || rect.height() <= 2 * kWidth) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  constexpr double kAccent = 2;
  glass::strokeInside(p, rect, radius, kAccent, Theme::accent());
  const double inset = kAccent;
  // The dark band starts where the accent ends: inset 2, width 1, and a corner radius of 8 becomes
  // 6 to stay parallel.
  glass::strokeInside(p, rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset), kWidth - kAccent,
                      Theme::black(0.75));
  p.restore();
}

void paintIfShown(QPainter& p, const QWidget* w, const QRectF& rect, double radius) {
  if (shown(w)) paint(p, rect, radius);
}

}  // namespace tovalen::FocusRing
