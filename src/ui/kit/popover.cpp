/*
 * Shows a content widget in a frameless pop-up with an arrow pointing at an anchor. showFor()
 * sizes and places the window and stores the arrow's position in arrowX_, which paintEvent() and
 * arrowTip() read.
 */
#include "ui/kit/popover.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tovalen {

Popover::Popover(QWidget* content, QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), content_(content) {
  KitAccessibility::ensure();
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding + kArrowHeight, kPadding, kPadding);
  layout->addWidget(content_);
}

void Popover::showFor(QWidget* anchor) {
  // Comes first because the placing below uses width().
  adjustSize();
  const QPoint tip = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
  int x = tip.x() - width() / 2;
  if (QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    // right() is the last pixel inside, hence the + 1: on an area from 0 to 1919, a width of 300
    // allows x up to 1620. A popover wider than the area starts at its left edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - width() + 1));
  }
  move(x, tip.y());
  // Keeps the arrow's base off the rounded corners: at width 200 the tip stays within 20 to 180.
  arrowX_ = std::clamp(tip.x() - x, kRadius + kArrowHalfWidth, std::max(kRadius + kArrowHalfWidth, width() - kRadius - kArrowHalfWidth));
  show();
  content_->setFocus(Qt::PopupFocusReason);
}

void Popover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body(0.5, kArrowHeight + 0.5, width() - 1, height() - kArrowHeight - 1);
  QPainterPath shape = glass::roundedRect(body, kRadius);
  QPainterPath arrow;
  arrow.moveTo(arrowX_ - kArrowHalfWidth, kArrowHeight + 1);
  arrow.lineTo(arrowX_, 0.5);
  arrow.lineTo(arrowX_ + kArrowHalfWidth, kArrowHeight + 1);
  arrow.closeSubpath();
  shape = shape.united(arrow);
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
  p.setBrush(QColor(0x1E, 0x1E, 0x1E));
  p.drawPath(shape);
}

void Popover::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  emit closed();
}

}  // namespace tovalen
