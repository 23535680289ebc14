// An overlay drawn inside a window that is modal over the widget it covers (its parent): the
// window's sheets (the sheet host covers the whole window) and the cards a panel shows over itself.
// While one is shown, the keyboard of its window is the overlay's:
// - no shortcut of the window fires (menu items, QShortcut and button shortcuts, of any context);
//   a key goes to the focused control as a plain key press instead, so Space presses the sheet's
//   focused button and Ctrl+Z edits its focused field. Only the shortcuts of the controls of the
//   overlay that holds the focus still fire, and those of the application's own commands, which
//   act on no window's document (keepShortcut: the settings, the help, quitting).
// - key presses and releases sent to the covered widget or anything inside it but the overlay
//   are dropped, so nothing behind the overlay acts on a key;
// - Tab and Shift+Tab cycle through the overlay's own controls, and once it hides, the focus goes
//   back where it was before it was shown (nowhere, when nothing had it).
// Code that reads every key of a window itself (the timeline's keyboard) asks current() first.
// Once the overlay is hidden or gone, every key acts as before.
#pragma once

#include <QPointer>
#include <QWidget>

class QAction;

namespace tovalen {

class ModalOverlay : public QWidget {
  Q_OBJECT
 public:
  /// An overlay over COVERED (its parent).
  explicit ModalOverlay(QWidget* covered);
  ~ModalOverlay() override;

  /// The newest modal overlay shown in WIDGET's window (or to be shown with it), or null.
  static ModalOverlay* current(const QWidget* widget);
  /// ACTION is a command of the application, not of a window's document: its shortcut still
  /// fires while an overlay is shown (ACTION is held weakly).
  static void keepShortcut(QAction* action);

 protected:
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<QWidget> focusBefore_;
};

}  // namespace tovalen
