// The small pieces of look the cards share.
#include "ui/inspector/card_content.h"

#include "ui/kit/choice_group.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovalen::inspectorlook {

// An invalid TINT, such as the default QColor(), becomes cyan. A width of 0 or less lets the
// button grow sideways while its height stays fixed, so a call with 0 and 28 gives a button as
// wide as its column and 28 high.
GlowingProButton* button(const QString& text, double width, double height, double fontSize, const QColor& tint) {
  auto* b = new GlowingProButton(tint.isValid() ? tint : NamedColor::cyan(), width > 0 ? width : 0, height, fontSize);
  b->setText(text);
  b->setAccessibleName(text);
  if (!(width > 0)) b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

ChoiceGroup* choiceGroup(QObject* parent) {
  auto* group = new ChoiceGroup(parent);
  group->setLook([](QAbstractButton* b, bool current) {
    // Buttons of another class fail the cast and keep their own look.
    if (auto* glowing = qobject_cast<GlowingProButton*>(b))
      glowing->setLabelColour(current ? Theme::accent() : NamedColor::secondary());
  });
  return group;
}

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps Qt from reading a label with angle brackets as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, NamedColor::secondary());
  label->setPalette(pal);
  return label;
}

QWidget* rowLabel(const QString& text, int fixedWidth) {
  QLabel* label = secondaryLabel(text, KitFont::system(11));
  if (fixedWidth > 0) label->setFixedWidth(fixedWidth);
  return label;
}

QVBoxLayout* cardColumn(QWidget* card, int spacing) {
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

// With PARENT the layout installs itself on that widget; without it, the caller must add the
// result to another layout, which then owns it.
QHBoxLayout* row(int spacing, std::initializer_list<QWidget*> widgets, QWidget* parent) {
  auto* layout = parent ? new QHBoxLayout(parent) : new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch(1);
  return layout;
}

QHBoxLayout* labelledRow(const QString& label, std::initializer_list<QWidget*> widgets) {
  QHBoxLayout* layout = row(8, {rowLabel(label, 60)});
  // row() has already put a stretch at index 1, after the label. Inserting from 1 pushes it along,
  // so two widgets give label, first, second, stretch; appending would place them right of the
  // stretch.
  int at = 1;
  for (QWidget* w : widgets) layout->insertWidget(at++, w);
  return layout;
}

}  // namespace tovalen::inspectorlook
