// What the shell's windows and sheets share of the look: the brand lettering, the text styles in
// points (one point is one device-independent pixel), the two accent colours and the sheet
// background, and the named symbols.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>

namespace tovalen::look {

/// The named text sizes of the interface, in points.
enum class TextStyle { title, title2, title3, headline, body, subheadline, caption, caption2 };

/// The system face at STYLE's size (WEIGHT: the style's own when not given).
QFont textFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
/// The system face at POINTS with WEIGHT.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);
/// The script face of the brand word "Tovalen" at POINTS.
QFont brandFont(qreal points);

/// The application's accent colour (the brand word, the help window's icons).
QColor appAccent();
/// The interface's highlight colour: pills, sliders, progress.
QColor themeAccent();
/// The background of every sheet.
QColor sheetBackground();

/// A label showing the symbol NAME at POINTS in COLOR, drawn at the screen's pixel ratio.
QLabel* symbolLabel(const QString& name, qreal points, const QColor& color, QWidget* parent = nullptr);
/// Points the symbol NAME to SYMBOL in LABEL (made by symbolLabel), keeping its size and colour.
void setSymbol(QLabel* label, const QString& name);

/// The secondary text colour of the dark look.
QColor secondaryText();

/// LABEL shows TEXT as plain text (outside text never becomes markup).
void setPlainText(QLabel* label, const QString& text);
/// A label of plain TEXT in FONT and COLOR.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
/// A heading on one baseline: the brand word at BRANDPOINTS in the application's accent colour,
/// SPACING points, then TITLE in TITLEFONT, white.
QWidget* brandTitle(qreal brandPoints, const QString& title, const QFont& titleFont, int spacing, QWidget* parent);
/// Sets WIDGET's text colour for every state.
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace tovalen::look
