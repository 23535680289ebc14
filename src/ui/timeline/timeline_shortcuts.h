// The timeline's keyboard: 27 key combinations with exact modifiers (no modifier means none),
// live while the panel's window receives the keys; Ctrl++ (Ctrl+Shift+= on most layouts, or the
// keypad's plus) zooms in as Ctrl+= does.
//
//   Ctrl+B, Ctrl+T  split at the playhead       Left / Right        one frame back / forward
//   Shift+Backspace, Ctrl+Backspace  ripple-delete the selection      Backspace, Delete  delete it
//   Ctrl+= or Ctrl++ / Ctrl+-  zoom in / out     J / K / L           shuttle back / stop / forward
//   S  snapping on or off                        V                   output preview on or off
//   Shift+Z  zoom to fit                         , / .               nudge the selection 0.1 s
//   Shift+, / Shift+.  nudge it 1 s (also as Shift+< / Shift+>)      ;  selection to the playhead
//   F  5 s freeze frame                          Shift+Left/Right    playhead 1 s back / forward
//   Alt+Left / Alt+Right  playhead 5 s           Home / End          start / end of the last clip
//
// The keys are read by an application event filter from the key presses sent to the panel's
// window, not registered as shortcuts: a combination the window or its menus bind too (Ctrl+T in
// the Playback menu, Backspace and Delete in the editor) is handled there, since the shortcut
// takes the key press before it reaches the filter, and Qt never sees two bindings of one key.
// While a text field has the focus, the keys it edits with (printable keys, Backspace, Delete,
// arrows, Home, End, also with Shift or Ctrl, and Ctrl+B) go to the field; only the zoom keys
// and Alt+arrows still reach the timeline. While a combo box or a list has it, the characters of
// its type-ahead and the keys that move its choice go to it (ui/kit/typed_input.h). Nothing
// fires while a sheet or the shift card is open (ui/kit/modal_overlay.h).
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QKeyEvent;
class QWidget;

namespace tovalen {

class TimelineCommands;

enum class TimelineKey {
  Split,
  FrameBack,
  FrameForward,
  RippleDelete,
  ZoomIn,
  ZoomOut,
  ShuttleBackward,
  ShuttleStop,
  ShuttleForward,
  ToggleSnapping,
  ToggleOutputPreview,
  ZoomToFit,
  Delete,
  NudgeBack,
  NudgeForward,
  NudgeBackSecond,
  NudgeForwardSecond,
  SelectionToPlayhead,
  FreezeFrame,
  PlayheadBackSecond,
  PlayheadForwardSecond,
  PlayheadBackFive,
  PlayheadForwardFive,
  Start,
  End,
};

/// The command of KEY pressed with exactly MODIFIERS (the keypad flag ignored), if any.
std::optional<TimelineKey> timelineKeyFor(int key, Qt::KeyboardModifiers modifiers);
/// Whether COMMAND still fires while a text field has the focus.
bool firesWhileTyping(TimelineKey command);
/// Runs COMMAND on COMMANDS (zoom through its view state).
void runTimelineKey(TimelineCommands& commands, TimelineKey command);

class TimelineShortcuts : public QObject {
  Q_OBJECT
 public:
  /// The keys of PANEL's window, acting through COMMANDS.
  TimelineShortcuts(QWidget& panel, TimelineCommands& commands);
  ~TimelineShortcuts() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handle(QObject* receiver, QKeyEvent* event);

  QPointer<QWidget> panel_;
  TimelineCommands& commands_;
};

}  // namespace tovalen
