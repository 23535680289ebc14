/*
 * Draws a brand word, an optional symbol and a title side by side on a shared baseline. The texts
 * and fonts are fixed at construction, and layout() derives all the geometry from their metrics.
 * The size hint, the part rectangles and the painting each call it afresh, so they agree without a
 * cache to invalidate. The fixed size policy then holds the widget to that hint.
 */
#include "ui/kit/brand_title.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovalen {

BrandTitle::BrandTitle(int brandPixels, const QString& symbol, const QFont& symbolFont, const QString& title,
                       const QFont& titleFont, int spacing, QWidget* parent)
    : QWidget(parent),
      brand_(QCoreApplication::translate("Brand", "Tovalen")),
      symbol_(symbol),
      title_(title),
      brandFont_(KitFont::brand(brandPixels)),
      symbolFont_(symbolFont),
      titleFont_(titleFont),
      spacing_(spacing) {
  KitAccessibility::ensure();
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(brand_ + QLatin1Char(' ') + title_);
}

BrandTitle::Layout BrandTitle::layout() const {
  const QFontMetricsF bm(brandFont_), tm(titleFont_), sm(symbolFont_);
  Layout l;
  const bool hasSymbol = !symbol_.isEmpty();
  // The symbol sits on the baseline like a capital letter of its font.
  const double symbolSide = hasSymbol ? std::ceil(sm.capHeight() * 1.25) : 0;
  // The tallest part sets the baseline, so a large symbol pushes the text down instead of being
  // cut off at the top.
  const double ascent = std::max({bm.ascent(), tm.ascent(), symbolSide});
  const double descent = std::max(bm.descent(), tm.descent());
  l.baseline = std::ceil(ascent);
  double x = 0;
  l.brand = QRectF(x, l.baseline - bm.ascent(), bm.horizontalAdvance(brand_), bm.height());
  x += l.brand.width() + spacing_;
  if (hasSymbol) {
    // The symbol is lowered slightly below the baseline. With a cap height of 10 and a descent of
    // 3, its side is ceil(12.5) = 13 and the shift is round(0.9) = 1.
    l.symbol = QRectF(x, l.baseline - symbolSide + std::round(sm.descent() * 0.3), symbolSide, symbolSide);
    // The second gap is added only with a symbol; without one, the title follows the brand word
    // after a single spacing.
    x += symbolSide + spacing_;
  }
  l.title = QRectF(x, l.baseline - tm.ascent(), tm.horizontalAdvance(title_), tm.height());
  x += l.title.width();
  l.size = QSizeF(std::ceil(x), std::ceil(l.baseline + descent));
  return l;
}

QRectF BrandTitle::brandRect() const { return layout().brand; }
QRectF BrandTitle::symbolRect() const { return layout().symbol; }
QRectF BrandTitle::titleRect() const { return layout().title; }

QSize BrandTitle::sizeHint() const { return layout().size.toSize(); }

void BrandTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const Layout l = layout();
  p.setFont(brandFont_);
  p.setPen(NamedColor::appAccent());
  // Drawing from a point places the text's baseline there, which is why the baseline is passed and
  // not the top of the rectangle.
  p.drawText(QPointF(l.brand.left(), l.baseline), brand_);
  if (!symbol_.isEmpty()) {
    Icons::paint(p, symbol_, l.symbol, Theme::textPrimary(),
                 symbolFont_.weight() >= QFont::DemiBold ? Icons::Weight::Semibold : Icons::Weight::Regular);
  }
  p.setFont(titleFont_);
  p.setPen(Theme::textPrimary());
  p.drawText(QPointF(l.title.left(), l.baseline), title_);
}

}  // namespace tovalen
