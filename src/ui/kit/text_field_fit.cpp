#include "ui/kit/text_field_fit.h"

#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace tovalen::TextFieldFit {

namespace {

// Room for the text cursor after the last character.
constexpr int kCursorRoom = 2;

void fit(QLineEdit* edit, int minWidth, int maxWidth, QWidget* sized) {
  // What the frame around the editor adds, from their size hints (a layout's margins).
  const int frame = sized == edit ? 0 : std::max(0, sized->sizeHint().width() - edit->sizeHint().width());
  const int needed = neededWidth(edit) + frame;
  sized->setFixedWidth(std::clamp(needed, minWidth, std::max(minWidth, maxWidth)));
  const QString tip = needed > maxWidth ? edit->text() : QString();
  if (edit->toolTip() != tip) edit->setToolTip(tip);
}

}  // namespace

int neededWidth(const QLineEdit* edit) {
  const QFontMetrics metrics(edit->font());
  // A line edit's size hint is seventeen "x" wide plus its margins and frame: those are the rest.
  const int chrome = edit->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
  return int(std::ceil(metrics.horizontalAdvance(edit->text()))) + std::max(0, chrome) + kCursorRoom;
}

void keepFitting(QLineEdit* edit, int minWidth, int maxWidth, QWidget* sized) {
  if (!sized) sized = edit;
  fit(edit, minWidth, maxWidth, sized);
  QObject::connect(edit, &QLineEdit::textChanged, sized, [edit, minWidth, maxWidth, sized] { fit(edit, minWidth, maxWidth, sized); });
}

}  // namespace tovalen::TextFieldFit
