/*
 * Two stateless tests that decide whether a key press belongs to a control, from the widget's type
 * and, for choosers, the event's modifiers, key and text.
 */
#include "ui/kit/typed_input.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tovalen {

bool takesTypedText(const QWidget* w) {
  if (!w) return false;
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
      qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
    return true;
  }
  // A combo box that is not editable falls through to the attribute test; choosesByTyping() is the
  // one that recognises it by type.
  if (const auto* combo = qobject_cast<const QComboBox*>(w); combo && combo->isEditable()) return true;
  return w->testAttribute(Qt::WA_InputMethodEnabled);
}

bool choosesByTyping(const QWidget* w, const QKeyEvent& event) {
  // qobject_cast passes null through, so a null widget leaves both flags false and returns false
  // below.
  const bool combo = qobject_cast<const QComboBox*>(w) != nullptr;
  const bool list = qobject_cast<const QAbstractItemView*>(w) != nullptr;
  if (!combo && !list) return false;
  // With Ctrl, Alt or Meta a key is a command, not a choice.
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      return list;
    default:
      break;
  }
  const QString text = event.text();
  // Shift alone has empty text and Tab a control character, so neither counts; a space is
  // printable and does.
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace tovalen
