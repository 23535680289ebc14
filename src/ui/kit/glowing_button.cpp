/*
 * Draws a button in two passes that share one geometry: the parent has paintHalo() put the shadows
 * around it, then the button's own paintEvent() adds tile, focus ring and label. Both go through
 * paintScaled(), which applies the press scale and picks the looks, so glow and tile shrink and
 * fade together. Hover and press changes feed motion_, whose repaint callback refreshes both the
 * button and the parent's area around it. A change that affects the glow needs haloChanged()
 * besides update(), because the glow is painted on the parent.
 */
#include "ui/kit/glowing_button.h"

#include "ui/kit/focus_ring.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"

#include <QEnterEvent>
#include <QPainter>

#include <cmath>

namespace tovalen {

namespace {
// Also keeps NaN and infinity away from lround(), whose result for them is unspecified.
bool usable(double v) { return std::isfinite(v) && v > 0; }
constexpr int kStretchPadding = 12;  // each side of the label when the width is not fixed
}  // namespace

GlowingProButton::GlowingProButton(const QColor& tintColor, double width, double height, double fontSize,
                                   QWidget* parent)
    : QAbstractButton(parent),
      GlassHalo(this),
      tint_(tintColor),
      fixedWidth_(usable(width) ? int(std::lround(width)) : 0),
      tileHeight_(usable(height) ? int(std::lround(height)) : 28),
      fontSize_(fontSize),
      motion_(new ButtonMotion(this, 0.91, 0.18, 0.55)) {
  setFont(KitFont::system(std::max(1, int(std::lround(fontSize))), QFont::DemiBold));
  motion_->setRepaint([this] {
    update();
    haloChanged();
  });
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(fixedWidth_ ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Signals rather than mouse events, so a press from the keyboard animates too.
  connect(this, &QAbstractButton::pressed, this, [this] {
    motion_->setPressed(true);
    haloChanged();
  });
  connect(this, &QAbstractButton::released, this, [this] {
    motion_->setPressed(false);
    haloChanged();
  });
}

// COLOUR replaces any earlier setLabelColour(), with white when it is left out. An empty SYMBOL
// brings the text label back.
void GlowingProButton::setSymbol(const QString& symbol, const QColor& colour) {
  symbol_ = symbol;
  labelColour_ = colour;
  update();
}

void GlowingProButton::setLabelColour(const QColor& colour) {
  labelColour_ = colour;
  update();
}

GlassTileLook GlowingProButton::look() const {
  return GlassLooks::button(tint_, isEnabled(), isHovered(), isDown());
}

QSize GlowingProButton::sizeHint() const {
  if (fixedWidth_) return QSize(fixedWidth_, tileHeight_);
  const QFontMetrics fm(font());
  // A symbol at font size 13 asks for 13 + 2 * 12 = 37 in width.
  const int label = symbol_.isEmpty() ? fm.horizontalAdvance(text()) : int(std::ceil(fontSize_));
  return QSize(label + 2 * kStretchPadding, tileHeight_);
}

QSize GlowingProButton::minimumSizeHint() const {
  return fixedWidth_ ? sizeHint() : QSize(tileHeight_, tileHeight_);
}

// Independent of the current state, so the repaint after the pointer leaves still covers the wider
// hover glow.
int GlowingProButton::haloMargin() const {
  // The largest glow of any state (hovered) decides the area to repaint.
  return glass::shadowMargin(GlassLooks::button(tint_, true, true, false).shadows);
}

// Scales about the centre: at 0.91 a 32-wide tile is drawn 29.12 wide, 1.44 in on each side. P
// stays scaled on return, which paintEvent() uses for the ring and the label. LAYER may run twice,
// so it has to restore what it changes in P.
void GlowingProButton::paintScaled(QPainter& p,
                                   const std::function<void(const GlassTileLook&, double)>& layer) const {
  const QRectF r(rect());
  const double s = motion_->scale();
  p.translate(r.center());
  p.scale(s, s);
  p.translate(-r.center());
  const bool en = isEnabled();
  if (isDown() || !en) {
    layer(look(), 1);
    return;
  }
  // The hover look fades in over the resting one.
  const double h = motion_->hoverAmount();
  layer(GlassLooks::button(tint_, en, false, false), 1);
  if (h > 0) layer(GlassLooks::button(tint_, en, true, false), h);
}

void GlowingProButton::setTintColor(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
  haloChanged();
}

void GlowingProButton::setDisabledOpacity(double opacity) {
  if (opacity == disabledOpacity_) return;
  disabledOpacity_ = opacity;
  update();
  haloChanged();
}

void GlowingProButton::paintHalo(QPainter& p) const {
  p.setOpacity(p.opacity() * drawnOpacity());
  paintScaled(p, [&](const GlassTileLook& l, double opacity) {
    p.save();
    p.setOpacity(p.opacity() * opacity);
    paintGlassShadows(p, QRectF(rect()), l);
    p.restore();
  });
}

void GlowingProButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setOpacity(drawnOpacity());
  paintScaled(p, [&](const GlassTileLook& l, double opacity) {
    p.save();
    p.setOpacity(p.opacity() * opacity);
    paintGlassTile(p, QRectF(rect()), l);
    p.restore();
  });
  FocusRing::paintIfShown(p, this, QRectF(rect()), look().radius);
  // The label, dimmed with the whole button when disabled.
  p.setOpacity(drawnOpacity() * (isEnabled() ? 1 : 0.45));
  const QRectF r(rect());
  if (!symbol_.isEmpty()) {
    const double side = fontSize_ * 1.15;
    Icons::paint(p, symbol_, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), labelColour_,
                 Icons::Weight::Semibold);
  } else {
    p.setPen(labelColour_);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
}

void GlowingProButton::enterEvent(QEnterEvent* e) {
  motion_->setHovered(true);
  haloChanged();
  QAbstractButton::enterEvent(e);
}

void GlowingProButton::leaveEvent(QEvent* e) {
  motion_->setHovered(false);
  haloChanged();
  QAbstractButton::leaveEvent(e);
}

void GlowingProButton::changeEvent(QEvent* e) {
  // Also sent when a container is disabled; the glow lies on the parent, so the base class's
  // repaint does not reach it.
  if (e->type() == QEvent::EnabledChange) haloChanged();
  QAbstractButton::changeEvent(e);
}

ShadowButton::ShadowButton(const QColor& tint, double fontSize, bool isSquare, std::function<void()> action,
                           const QString& symbol, const QString& accessibleName, QWidget* parent)
    : GlowingProButton(tint, isSquare ? 32 : 34, 32, fontSize, parent), isSquare_(isSquare) {
  setSymbol(symbol);
  setAccessibleName(accessibleName);
  setToolTip(accessibleName);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    // Calling an empty std::function would throw.
    if (action) action();
  });
}

}  // namespace tovalen
