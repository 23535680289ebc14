/*
 * Maps the shell's text styles, colours and symbols onto the kit's fonts, theme and icons, and
 * builds labels from them. The functions keep no state of their own. A symbol label carries its
 * size and colour as dynamic properties, written once by symbolLabel() and read back by
 * setSymbol() at every change of symbol.
 */
#include "ui/editor/shell_look.h"

#include "ui/kit/brand_title.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QPalette>
#include <QScreen>

namespace tovalen::look {

namespace {

// Keys shared by symbolLabel() and setSymbol(). A label without these properties reads back as
// size 0 and an invalid colour.
constexpr const char* kSymbolPoints = "tovalenSymbolPoints";
constexpr const char* kSymbolColour = "tovalenSymbolColour";

}  // namespace

// Sizes are rounded to whole points: 13.4 gives 13, 13.5 gives 14.
QFont systemFont(qreal points, QFont::Weight weight) { return KitFont::system(qRound(points), weight); }

QFont textFont(TextStyle style, std::optional<QFont::Weight> weight) {
  QFont font;
  // The unqualified TextStyle is this namespace's enum, which hides the kit's; the kit's values
  // therefore need the full tovalen:: prefix.
  switch (style) {
    case TextStyle::title: font = KitFont::system(22); break;
    case TextStyle::title2: font = KitFont::style(tovalen::TextStyle::Title2); break;
    case TextStyle::title3: font = KitFont::style(tovalen::TextStyle::Title3); break;
    case TextStyle::headline: font = KitFont::style(tovalen::TextStyle::Headline); break;
    case TextStyle::body: font = KitFont::style(tovalen::TextStyle::Body); break;
    case TextStyle::subheadline: font = KitFont::style(tovalen::TextStyle::Subheadline); break;
    case TextStyle::caption:
    // Both caption styles give the same font, so they differ only if the caller passes a weight.
    case TextStyle::caption2: font = KitFont::style(tovalen::TextStyle::Caption); break;
  }
  if (weight) font.setWeight(*weight);
  return font;
}

QFont brandFont(qreal points) { return KitFont::brand(qRound(points)); }

QColor appAccent() { return NamedColor::appAccent(); }
QColor themeAccent() { return Theme::accent(); }
QColor sheetBackground() { return Theme::sheetBackground(); }
QColor secondaryText() { return NamedColor::secondary(); }

QLabel* symbolLabel(const QString& name, qreal points, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Both properties must be set before setSymbol() runs, since it draws from them.
  label->setProperty(kSymbolPoints, points);
  label->setProperty(kSymbolColour, color);
  label->setAlignment(Qt::AlignCenter);
  setSymbol(label, name);
  return label;
}

void setSymbol(QLabel* label, const QString& name) {
  const qreal points = label->property(kSymbolPoints).toReal();
  const QColor colour = label->property(kSymbolColour).value<QColor>();
  // Drawn at the screen's pixel ratio, so the symbol stays sharp on a dense screen.
  const qreal dpr = label->screen() ? label->screen()->devicePixelRatio() : qApp->devicePixelRatio();
  label->setPixmap(Icons::pixmap(name, points, colour, dpr));
  // Rounded up, so 12.5 points gets a 13 by 13 label. The size depends on the points alone, so
  // swapping symbols does not shift the layout.
  label->setFixedSize(qCeil(points), qCeil(points));
  // The object name changes with the symbol, so a lookup by name must use the current one.
  label->setObjectName(name);
  // Cleared at every call: a caller that wants an accessible name has to set it again afterwards.
  label->setAccessibleName(QString());
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  setPlainText(label, text);
  label->setFont(font);
  setTextColor(label, color);
  return label;
}

QWidget* brandTitle(qreal brandPoints, const QString& title, const QFont& titleFont, int spacing, QWidget* parent) {
  return new BrandTitle(qRound(brandPoints), QString(), QFont(), title, titleFont, spacing, parent);
}

void setPlainText(QLabel* label, const QString& text) {
  // QLabel guesses the format by default; with plain text fixed first, a text such as <b> shows as
  // typed.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

void setTextColor(QWidget* widget, const QColor& color) {
  // Starts from the widget's own palette so that its other roles keep their colours. Labels, text
  // fields and buttons draw with different roles, hence the three set below.
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::Text, color);
    palette.setColor(group, QPalette::ButtonText, color);
  }
  widget->setPalette(palette);
}

}  // namespace tovalen::look
