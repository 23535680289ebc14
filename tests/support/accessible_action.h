// What assistive tools do to a control, for widget tests: its accessible actions, run as a screen
// reader or an AT-SPI client runs them.
#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QWidget>

namespace tovalen::test {

/// Runs WIDGET's accessible action ACTION (QAccessibleActionInterface::toggleAction() and the
/// like); false when the widget does not offer it.
inline bool doAccessibleAction(QWidget* widget, const QString& action) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  if (!face || !face->actionInterface() || !face->actionInterface()->actionNames().contains(action)) return false;
  face->actionInterface()->doAction(action);
  return true;
}

/// Runs WIDGET's "Toggle", as an AT-SPI client does to a checkable control.
inline bool toggleByAccessibility(QWidget* widget) {
  return doAccessibleAction(widget, QAccessibleActionInterface::toggleAction());
}

/// Whether WIDGET reports itself checked to assistive tools.
inline bool reportsChecked(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face && face->state().checked;
}

}  // namespace tovalen::test
