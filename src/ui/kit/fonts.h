// The kit's faces: the system face at pixel sizes and weights, the desktop text styles, the
// brand script face (compiled into the program, so headings look the same on every machine) and
// the colour emoji face of the fields and lists that show emoji.
#pragma once

#include <QFont>
#include <QString>

namespace tovalen {

enum class TextStyle { Title2, Title3, Headline, Body, Subheadline, Caption };

namespace KitFont {
/// The system face at PIXELS, WEIGHT.
QFont system(int pixels, QFont::Weight weight = QFont::Normal);
/// The face of a text style of the dark look (title 2 is 17 pixels, headline 13 bold, ...).
QFont style(TextStyle style);
/// The family of the brand word's script face, loaded from the program's resources on first use.
QString brandFamily();
/// The brand script face at PIXELS.
QFont brand(int pixels);
/// The colour emoji face at PIXELS, with the system face behind it for anything it lacks: emoji
/// come out in colour, not as the monochrome outlines some text faces carry for them.
QFont emoji(int pixels);
}  // namespace KitFont

}  // namespace tovalen
