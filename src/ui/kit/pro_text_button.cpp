/*
 * Paints a text button whose state is split between QAbstractButton, which knows whether it is
 * down or enabled, and a ButtonMotion, which keeps the hover flag and the animated scale. Press,
 * release, enter and leave feed the motion object, and paintEvent() reads its scale and hover
 * amount back. The colour methods answer for the settled state, so painting takes them as they are
 * except for the plain button's fill, which it blends itself.
 */
#include "ui/kit/pro_text_button.h"

#include "ui/kit/focus_ring.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"

#include <QEnterEvent>
#include <QPainter>

namespace tovalen {

namespace {
constexpr int kPadX = 14;
constexpr int kPadY = 7;
constexpr double kRadius = 6;
}  // namespace

// The 0.95 given to ButtonMotion has to match targetScale(), which reports the pressed scale
// without asking the motion object.
ProTextButton::ProTextButton(const QString& text, bool isProminent, bool destructive, QWidget* parent)
    : QAbstractButton(parent),
      isProminent_(isProminent),
      destructive_(destructive),
      motion_(new ButtonMotion(this, 0.95, 0.2, 0.7)) {
  setText(text);
  setFont(KitFont::system(13, QFont::DemiBold));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  connect(this, &QAbstractButton::pressed, this, [this] { motion_->setPressed(true); });
  connect(this, &QAbstractButton::released, this, [this] { motion_->setPressed(false); });
}

QColor ProTextButton::textColour() const {
  // Destructive is tested first, so a button with both flags has red text on the accent fill.
  if (destructive_) return NamedColor::red();
  if (isProminent_) return Qt::black;
  return Theme::white(0.9);
}

QColor ProTextButton::fillColour() const {
  if (isProminent_) return Theme::accent();
  if (isDown()) return Theme::black(0.3);
  return isHovered() ? Theme::white(0.12) : Theme::white(0.06);
}

QColor ProTextButton::strokeColour() const { return Theme::white(isProminent_ ? 0 : 0.1); }

QSize ProTextButton::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(text()) + 2 * kPadX, fm.height() + 2 * kPadY);
}

void ProTextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const QRectF r = QRectF(rect());
  const double s = motion_->scale();
  // Moving the centre to the origin and back keeps the button in place as it shrinks: at 0.95 a
  // width of 100 becomes 95, inset 2.5 on either side.
  p.translate(r.center());
  p.scale(s, s);
  p.translate(-r.center());

  QColor fillNow = fillColour();
  if (!isProminent_ && !isDown()) {
    // The hover fill fades in and out.
    const double h = motion_->hoverAmount();
    // Halfway through the fade, h = 0.5 gives 0.06 + 0.06 * 0.5 = 0.09; h = 0 and h = 1 give
    // fillColour()'s two opacities.
    fillNow = Theme::white(0.06 + (0.12 - 0.06) * h);
  }
  glass::fill(p, r, kRadius, fillNow);
  // The outline straddles the edge; drawn half a pixel in so that Qt's clip keeps all of it.
  glass::strokeCentred(p, r.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, 1, strokeColour());
  FocusRing::paintIfShown(p, this, r, kRadius);
  p.setPen(textColour());
  p.setFont(font());
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void ProTextButton::enterEvent(QEnterEvent* e) {
  motion_->setHovered(true);
  QAbstractButton::enterEvent(e);
}

void ProTextButton::leaveEvent(QEvent* e) {
  motion_->setHovered(false);
  QAbstractButton::leaveEvent(e);
}

}  // namespace tovalen
