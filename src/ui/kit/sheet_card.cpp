/*
 * Stacks a title label and added widgets in a column over a painted glass tile. look() is the one
 * source of the appearance: paintEvent() draws the tile from it, while paintHalo() and
 * haloMargin() both use its shadows, so the margin follows when a shadow is changed. The card also
 * paints its children's halos, after its own tile, which would otherwise cover them.
 */
#include "ui/kit/sheet_card.h"

#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovalen {

namespace {
QColor cyan(double a) { return NamedColor::withOpacity(NamedColor::cyan(), a); }
}  // namespace

SheetCard::SheetCard(const QString& title, QWidget* parent)
    : QWidget(parent), GlassHalo(this), title_(title), titleLabel_(new QLabel(title.toUpper(), this)),
      layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(16, 16, 16, 16);
  layout_->setSpacing(12);
  titleLabel_->setFont(KitFont::style(TextStyle::Headline));
  // QLabel guesses the format by default; plain text keeps a title containing markup from being
  // shown as rich text.
  titleLabel_->setTextFormat(Qt::PlainText);
  QPalette pal = titleLabel_->palette();
  pal.setColor(QPalette::WindowText, Theme::textPrimary());
  titleLabel_->setPalette(pal);
  layout_->addWidget(titleLabel_);
  // Assistive technology gets the title in the caller's letters, not the upper-case label text.
  setAccessibleName(title);
  GlassHalo::setPaintsChildHalos(this);
}

void SheetCard::addContent(QWidget* widget) { layout_->addWidget(widget); }

GlassTileLook SheetCard::look() {
  GlassTileLook l;
  l.radius = 12;
  l.base = {{0, NamedColor::grey(0.18)}, {1, NamedColor::grey(0.04)}};
  l.wash = cyan(0.06);
  l.gloss = {{0, Theme::white(0.3)}, {0.3, Theme::white(0.06)}, {0.55, Theme::white(0)}};
  l.rim = {{0, Theme::white(0.6)}, {0.22, cyan(0.8)}, {0.78, cyan(0.7)}, {1.0, cyan(0.2)}};
  l.rimWidth = 1.5;
  l.rimBlur = 1;
  l.highlight = {{0, Theme::white(0.45)}, {0.35, Theme::white(0.08)}, {0.6, Theme::white(0)}};
  l.shadows = {{Theme::black(0.5), 1.5, {0, 1}}, {cyan(0.25), 5, {0, 0}}, {Theme::black(0.4), 4, {0, 3}}};
  return l;
}

void SheetCard::paintHalo(QPainter& p) const { paintGlassShadows(p, QRectF(rect()), look()); }

int SheetCard::haloMargin() const { return glass::shadowMargin(look().shadows); }

void SheetCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintGlassTile(p, QRectF(rect()), look());
  GlassHalo::paintChildHalos(this, p);
}

}  // namespace tovalen
