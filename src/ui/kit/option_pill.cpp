/*
 * Draws two kinds of glass button, a checkable pill and a plain chip, on top of QAbstractButton,
 * which handles clicks and keys. Each paint asks look() afresh, so no style is cached: the pill's
 * look depends on its checked state and tint, the chip's on its tint alone. Shadows are painted
 * apart from the tile, through paintHalo(), and haloMargin() gives the room they take.
 */
#include "ui/kit/option_pill.h"

#include "ui/kit/focus_ring.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QPainter>

#include <cmath>

namespace tovalen {

OptionPill::OptionPill(const QString& text, const QColor& tint, QWidget* parent)
    : QAbstractButton(parent), GlassHalo(this), tint_(tint) {
  setText(text);
  setCheckable(true);
  setAutoExclusive(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor OptionPill::textColour() const { return isChecked() ? QColor(Qt::black) : NamedColor::secondary(); }

QFont OptionPill::textFont() const {
  QFont f = KitFont::style(TextStyle::Subheadline);
  f.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
  return f;
}

QSize OptionPill::sizeHint() const {
  // Sized for the wider (semibold) face so that selecting a pill does not move its neighbours.
  QFont bold = textFont();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics fm(bold);
  // The 24 and 14 are padding shared by both sides, as the text is drawn centred: a text 60 wide
  // and 16 high gives a pill of 84 by 30.
  return QSize(fm.horizontalAdvance(text()) + 24, fm.height() + 14);
}

void OptionPill::paintHalo(QPainter& p) const { paintGlassShadows(p, QRectF(rect()), look()); }

// Asks for the selected look whatever the state, so the margin stays the same when the pill is
// switched.
int OptionPill::haloMargin() const { return glass::shadowMargin(GlassLooks::optionPill(true, tint_).shadows); }

void OptionPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  paintGlassTile(p, QRectF(rect()), look());
  FocusRing::paintIfShown(p, this, QRectF(rect()), look().radius);
  // Set after the tile and the focus ring are painted, so only the label fades.
  if (!isEnabled()) p.setOpacity(0.5);
  p.setPen(textColour());
  p.setFont(textFont());
  p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void OptionPill::checkStateSet() {
  QAbstractButton::checkStateSet();
  // paintHalo() takes its shadows from look(), which differs between checked and unchecked.
  haloChanged();
}

GlassChipButton::GlassChipButton(const QString& symbol, const QString& text, const QFont& font, const QColor& tint,
                                 QWidget* parent)
    : QAbstractButton(parent), GlassHalo(this), symbol_(symbol), tint_(tint) {
  setText(text);
  setFont(font);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlassChipButton::setLabelColour(const QColor& colour) {
  labelColour_ = colour;
  // A repaint is enough: the colour enters neither sizeHint() nor look().
  update();
}

QSize GlassChipButton::sizeHint() const {
  const QFontMetrics fm(font());
  // The symbol is a square as wide as the font's pixel size, so the font must be set in pixels
  // (pixelSize() is -1 for one set in points). At 16 pixels the symbol adds 16 + 6 = 22.
  const int icon = symbol_.isEmpty() ? 0 : font().pixelSize() + kIconSpacing;
  return QSize(icon + fm.horizontalAdvance(text()) + 24, fm.height() + 12);
}

void GlassChipButton::paintHalo(QPainter& p) const { paintGlassShadows(p, QRectF(rect()), look()); }

int GlassChipButton::haloMargin() const { return glass::shadowMargin(look().shadows); }

void GlassChipButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paintGlassTile(p, QRectF(rect()), look());
  FocusRing::paintIfShown(p, this, QRectF(rect()), look().radius);
  // A plain button dims its label while it is held down.
  p.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.7 : 1);
  const QFontMetrics fm(font());
  // Half of the 24 that sizeHint() adds. With a 16 pixel symbol the text starts at 12 + 16 + 6 =
  // 34, without one at 12.
  double x = 12;
  if (!symbol_.isEmpty()) {
    const double side = font().pixelSize();
    Icons::paint(p, symbol_, QRectF(x, (height() - side) / 2, side, side), labelColour_,
                 font().weight() >= QFont::DemiBold ? Icons::Weight::Semibold : Icons::Weight::Regular);
    x += side + kIconSpacing;
  }
  p.setPen(labelColour_);
  p.setFont(font());
  p.drawText(QRectF(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

}  // namespace tovalen
