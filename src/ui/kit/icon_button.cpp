/*
 * Shows one symbol as a whole button, sized by that symbol and drawn from the button's current
 * state on each paint.
 */
#include "ui/kit/icon_button.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/icons.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovalen {

IconButton::IconButton(const QString& symbol, double size, const QColor& colour, const QString& accessibleName,
                       QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), size_(size), colour_(colour) {
  KitAccessibility::ensure();
  setAccessibleName(accessibleName);
  setToolTip(accessibleName);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IconButton::sizeHint() const {
  // Rounded up so that a fractional size is not cut off: 15.5 gives a 16 by 16 button.
  const int side = int(std::ceil(size_));
  return QSize(side, side);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor c = colour_;
  // Only the local copy is darkened, so colour_ is unchanged for the next paint.
  if (isDown()) c = c.darker(130);
  if (!isEnabled()) p.setOpacity(0.4);
  Icons::paint(p, symbol_, QRectF(rect()), c);
  // The symbol is round: so is the ring.
  FocusRing::paintIfShown(p, this, QRectF(rect()), std::min(width(), height()) / 2.0);
}

}  // namespace tovalen
