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
// - the focus rests on the overlay's first control that edits something, else on the overlay's
//   content itself (restingFocus()): it goes there when the overlay is shown, and again when the
//   control that has it is hidden or disabled (a button that starts a run), never to a plain
//   button such as a sheet's close button, which a Space or Return meant for something else would
//   press. The window is then in keyboard mode, so that the focused control shows its focus.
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

  /// Where the focus rests in the overlay: its first control, in the order of Tab, that edits
  /// something (a text field that is not read-only, a menu, a list, a slider, a spin box, a
  /// check box, the current choice of a row of pills), else focusHome().
  QWidget* restingFocus();

 protected:
  /// What takes the focus when no control of the overlay edits anything: the overlay itself.
  virtual QWidget* focusHome() { return this; }
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;

 private:
  /// Puts the focus on restingFocus() and the window in keyboard mode.
  void takeRestingFocus();

  QPointer<QWidget> focusBefore_;
};

}  // namespace tovalen
