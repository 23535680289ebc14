#include "ui/editor/shell_look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHash>
#include <QPalette>

namespace tovalen::look {

namespace {

constexpr const char* kSymbolProperty = "tovalenSymbolPoints";

// Stand-in glyphs of the named symbols, drawn from the text faces.
QString glyphOf(const QString& name) {
  static const QHash<QString, QString> glyphs = {
      {QStringLiteral("scissors"), QStringLiteral("\u2702")},
      {QStringLiteral("textformat"), QStringLiteral("Aa")},
      {QStringLiteral("waveform"), QStringLiteral("\u223F")},
      {QStringLiteral("sparkles"), QStringLiteral("\u2728")},
      {QStringLiteral("square.and.arrow.up"), QStringLiteral("\u21EA")},
      {QStringLiteral("keyboard"), QStringLiteral("\u2328")},
      {QStringLiteral("xmark.circle.fill"), QStringLiteral("\u2716")},
      {QStringLiteral("film"), QStringLiteral("\u25A6")},
      {QStringLiteral("film.stack"), QStringLiteral("\u25A6")},
      {QStringLiteral("slider.horizontal.3"), QStringLiteral("\u2261")},
      {QStringLiteral("gamecontroller.fill"), QStringLiteral("\u25C9")},
      {QStringLiteral("graduationcap.fill"), QStringLiteral("\u25B2")},
      {QStringLiteral("waveform.and.mic"), QStringLiteral("\u223F")},
      {QStringLiteral("mic.fill"), QStringLiteral("\u25CF")},
      {QStringLiteral("plus"), QStringLiteral("+")},
  };
  return glyphs.value(name, QStringLiteral("\u25A1"));
}

}  // namespace

QFont systemFont(qreal points, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(qRound(points));
  font.setWeight(weight);
  return font;
}

QFont textFont(TextStyle style, std::optional<QFont::Weight> weight) {
  struct Entry {
    qreal points;
    QFont::Weight weight;
  };
  Entry e{13, QFont::Normal};
  switch (style) {
    case TextStyle::title: e = {22, QFont::Normal}; break;
    case TextStyle::title2: e = {17, QFont::Normal}; break;
    case TextStyle::title3: e = {15, QFont::Normal}; break;
    case TextStyle::headline: e = {13, QFont::Bold}; break;
    case TextStyle::body: e = {13, QFont::Normal}; break;
    case TextStyle::subheadline: e = {11, QFont::Normal}; break;
    case TextStyle::caption: e = {10, QFont::Normal}; break;
    case TextStyle::caption2: e = {10, QFont::Normal}; break;
  }
  return systemFont(e.points, weight.value_or(e.weight));
}

QFont brandFont(qreal points) {
  QFont font(QStringLiteral("Dancing Script"));
  font.setStyleHint(QFont::Cursive);
  font.setPixelSize(qRound(points));
  font.setWeight(QFont::Bold);
  return font;
}

QColor appAccent() { return QApplication::palette().color(QPalette::Highlight); }
QColor themeAccent() { return QColor::fromRgbF(0.2f, 0.8f, 1.0f); }
QColor sheetBackground() { return QColor::fromRgbF(0.11f, 0.11f, 0.12f); }

QLabel* symbolLabel(const QString& name, qreal points, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setProperty(kSymbolProperty, points);
  label->setFont(systemFont(points));
  label->setAlignment(Qt::AlignCenter);
  setTextColor(label, color);
  setSymbol(label, name);
  return label;
}

void setSymbol(QLabel* label, const QString& name) {
  label->setTextFormat(Qt::PlainText);
  label->setText(glyphOf(name));
  label->setObjectName(name);
}

QColor secondaryText() { return QColor(235, 235, 245, 153); }

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  setPlainText(label, text);
  label->setFont(font);
  setTextColor(label, color);
  return label;
}

QWidget* brandTitle(qreal brandPoints, const QString& title, const QFont& titleFont, int spacing, QWidget* parent) {
  auto* heading = new QWidget(parent);
  heading->setAccessibleName(QStringLiteral("Tovalen ") + title);
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  row->addWidget(textLabel(QStringLiteral("Tovalen"), brandFont(brandPoints), appAccent(), heading), 0,
                 Qt::AlignBaseline);
  row->addWidget(textLabel(title, titleFont, Qt::white, heading), 0, Qt::AlignBaseline);
  return heading;
}

QToolButton* closeButton(QWidget* parent) {
  auto* close = new QToolButton(parent);
  close->setAccessibleName(QStringLiteral("Close"));
  close->setAutoRaise(true);
  close->setText(glyphOf(QStringLiteral("xmark.circle.fill")));
  close->setFont(textFont(TextStyle::title2));
  setTextColor(close, secondaryText());
  close->setCursor(Qt::PointingHandCursor);
  return close;
}

void setPlainText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::Text, color);
    palette.setColor(group, QPalette::ButtonText, color);
  }
  widget->setPalette(palette);
}

}  // namespace tovalen::look
