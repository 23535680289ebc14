/*
 * Builds fonts on request. The text styles and the emoji face go through system(), so they follow
 * the application's font and set only size and weight, with the emoji family put in front.
 */
#include "ui/kit/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tovalen::KitFont {

QFont system(int pixels, QFont::Weight weight) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

QFont style(TextStyle style) {
  switch (style) {
    case TextStyle::Title2: return system(17);
    case TextStyle::Title3: return system(15);
    case TextStyle::Headline: return system(13, QFont::Bold);
    case TextStyle::Body: return system(13);
    case TextStyle::Subheadline: return system(11);
    case TextStyle::Caption: return system(10);
  }
  // Reached only by a value outside the enumerators, which gets the body size.
  return system(13);
}

QString brandFamily() {
  // The initialiser runs once, on the first call, so the file is registered a single time. If
  // loading fails, "serif" stays the answer for the rest of the run.
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/kit/fonts/DancingScript-Bold.otf"));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
    return families.isEmpty() ? QStringLiteral("serif") : families.first();
  }();
  return family;
}

QFont brand(int pixels) {
  QFont f(brandFamily());
  f.setPixelSize(pixels);
  f.setWeight(QFont::Bold);
  return f;
}

QFont emoji(int pixels) {
  QFont f = system(pixels);
  // The system family is read before setFamilies() replaces the list.
  f.setFamilies({QStringLiteral("Noto Color Emoji"), f.family()});
  return f;
}

}  // namespace tovalen::KitFont
