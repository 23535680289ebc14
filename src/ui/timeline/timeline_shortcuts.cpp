/*
 * Key presses become timeline commands here. An application-wide event filter passes each widget
 * key press to handle, which looks up the combination, checks that the panel's window may act on
 * it now, and then runs the command on the engine, the view state or TimelineCommands. A true
 * result swallows the key press, while false lets it continue to its normal receiver. The lookup
 * and the execution are free functions that hold no state, so a new command needs an entry in both
 * switches.
 */
#include "ui/timeline/timeline_shortcuts.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/worker.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/typed_input.h"
#include "ui/timeline/timeline_commands.h"
#include "ui/timeline/timeline_view_state.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tovalen {

std::optional<TimelineKey> timelineKeyFor(int key, Qt::KeyboardModifiers modifiers) {
  // The keypad flag is dropped so that keypad keys match like the main ones. The tests below
  // compare the whole modifier set, so Ctrl+Shift+Left matches none of them and yields no command.
  const Qt::KeyboardModifiers m = modifiers & ~Qt::KeypadModifier;
  const bool none = m == Qt::NoModifier;
  const bool shift = m == Qt::ShiftModifier;
  const bool ctrl = m == Qt::ControlModifier;
  const bool alt = m == Qt::AltModifier;
  using K = TimelineKey;
  switch (key) {
    case Qt::Key_B: return ctrl ? std::optional(K::Split) : std::nullopt;
    case Qt::Key_T: return ctrl ? std::optional(K::Split) : std::nullopt;
    case Qt::Key_Left:
      if (none) return K::FrameBack;
      if (shift) return K::PlayheadBackSecond;
      if (alt) return K::PlayheadBackFive;
      return std::nullopt;
    case Qt::Key_Right:
      if (none) return K::FrameForward;
      if (shift) return K::PlayheadForwardSecond;
      if (alt) return K::PlayheadForwardFive;
      return std::nullopt;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      if (none) return K::Delete;
      // Either modifier alone ripples; Shift and Ctrl together match neither test and give no
      // command.
      if (shift || ctrl) return K::RippleDelete;
      return std::nullopt;
    case Qt::Key_Equal: return ctrl ? std::optional(K::ZoomIn) : std::nullopt;
    // Ctrl++: "+" is Shift+= on most layouts, and a key of its own on the keypad.
    case Qt::Key_Plus: return ctrl || m == (Qt::ControlModifier | Qt::ShiftModifier) ? std::optional(K::ZoomIn) : std::nullopt;
    case Qt::Key_Minus: return ctrl ? std::optional(K::ZoomOut) : std::nullopt;
    case Qt::Key_J: return none ? std::optional(K::ShuttleBackward) : std::nullopt;
    case Qt::Key_K: return none ? std::optional(K::ShuttleStop) : std::nullopt;
    case Qt::Key_L: return none ? std::optional(K::ShuttleForward) : std::nullopt;
    case Qt::Key_S: return none ? std::optional(K::ToggleSnapping) : std::nullopt;
    case Qt::Key_V: return none ? std::optional(K::ToggleOutputPreview) : std::nullopt;
    // Shift alone is accepted, so Ctrl+Z and Ctrl+Shift+Z pass through this filter untouched.
    case Qt::Key_Z: return shift ? std::optional(K::ZoomToFit) : std::nullopt;
    case Qt::Key_Comma:
      if (none) return K::NudgeBack;
      if (shift) return K::NudgeBackSecond;
      return std::nullopt;
    case Qt::Key_Period:
      if (none) return K::NudgeForward;
      if (shift) return K::NudgeForwardSecond;
      return std::nullopt;
    // Shift+"," and Shift+"." arrive as the shifted characters on most layouts.
    case Qt::Key_Less: return shift ? std::optional(K::NudgeBackSecond) : std::nullopt;
    case Qt::Key_Greater: return shift ? std::optional(K::NudgeForwardSecond) : std::nullopt;
    case Qt::Key_Semicolon: return none ? std::optional(K::SelectionToPlayhead) : std::nullopt;
    case Qt::Key_F: return none ? std::optional(K::FreezeFrame) : std::nullopt;
    case Qt::Key_Home: return none ? std::optional(K::Start) : std::nullopt;
    case Qt::Key_End: return none ? std::optional(K::End) : std::nullopt;
    default: return std::nullopt;
  }
}

// handle asks this only when the focused widget takes typed text. Commands not listed are held
// back, so a new one stays out of text fields until it is added here.
bool firesWhileTyping(TimelineKey command) {
  switch (command) {
    case TimelineKey::ZoomIn:
    case TimelineKey::ZoomOut:
    case TimelineKey::PlayheadBackFive:
    case TimelineKey::PlayheadForwardFive:
      return true;
    default:
      return false;
  }
}

// The view may be null, in which case the three zoom commands do nothing; handle still reports the
// key as used. The switch has no default, so a command without a case here would be ignored
// silently.
void runTimelineKey(TimelineCommands& c, TimelineKey command) {
  NoltEditorEngine& engine = c.engine();
  TimelineViewState* view = c.view();
  switch (command) {
    case TimelineKey::Split: engine.splitTrack(); break;
    case TimelineKey::FrameBack: engine.stepFrames(-1); break;
    case TimelineKey::FrameForward: engine.stepFrames(1); break;
    case TimelineKey::RippleDelete: engine.rippleDeleteClips(); break;
    case TimelineKey::ZoomIn:
      if (view) view->zoomIn();
      break;
    case TimelineKey::ZoomOut:
      if (view) view->zoomOut();
      break;
    case TimelineKey::ShuttleBackward: engine.jklBackward(); break;
    case TimelineKey::ShuttleStop: engine.jklPause(); break;
    case TimelineKey::ShuttleForward: engine.jklForward(); break;
    case TimelineKey::ToggleSnapping: c.toggleSnapping(); break;
    case TimelineKey::ToggleOutputPreview: engine.toggleOutputPreview(); break;
    case TimelineKey::ZoomToFit:
      if (view) view->zoomToFit();
      break;
    case TimelineKey::Delete: engine.deleteClips(); break;
    // Nudge and playhead amounts are signed seconds, negative toward earlier times.
    case TimelineKey::NudgeBack: c.shiftSelectedClips(-0.1); break;
    case TimelineKey::NudgeForward: c.shiftSelectedClips(0.1); break;
    case TimelineKey::NudgeBackSecond: c.shiftSelectedClips(-1.0); break;
    case TimelineKey::NudgeForwardSecond: c.shiftSelectedClips(1.0); break;
    case TimelineKey::SelectionToPlayhead: c.moveSelectionToPlayhead(); break;
    case TimelineKey::FreezeFrame: c.insertFreezeFrame(); break;
    case TimelineKey::PlayheadBackSecond: c.movePlayhead(-1.0); break;
    case TimelineKey::PlayheadForwardSecond: c.movePlayhead(1.0); break;
    case TimelineKey::PlayheadBackFive: c.movePlayhead(-5.0); break;
    case TimelineKey::PlayheadForwardFive: c.movePlayhead(5.0); break;
    case TimelineKey::Start: c.seekToTimelineStart(); break;
    case TimelineKey::End: c.seekToTimelineEnd(); break;
  }
}

TimelineShortcuts::TimelineShortcuts(QWidget& panel, TimelineCommands& commands)
    : QObject(&panel), panel_(&panel), commands_(commands) {
  // Key presses are delivered to whichever widget has the focus, so a filter on the panel alone
  // would miss those sent elsewhere in the window. The panel is the parent, so this object is
  // destroyed with it.
  qApp->installEventFilter(this);
}

// Detached while the members still exist, since handle reads panel_ and commands_.
TimelineShortcuts::~TimelineShortcuts() { qApp->removeEventFilter(this); }

bool TimelineShortcuts::eventFilter(QObject* watched, QEvent* event) {
  acquirePostedEvent(event);  // it sees the calls workers post too
  // Qt sends a key press to the native window object before the widget. Skipping receivers that
  // are not widgets avoids running a command for that earlier delivery, and makes the cast to
  // QWidget in handle valid.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    if (handle(watched, static_cast<QKeyEvent*>(event))) return true;
  }
  return QObject::eventFilter(watched, event);
}

// Each check that fails returns false, leaving the key to the widget it was sent to. The order
// matters: the typing checks need the command, and nothing may run before all of them have passed.
bool TimelineShortcuts::handle(QObject* receiver, QKeyEvent* event) {
  const std::optional<TimelineKey> command = timelineKeyFor(event->key(), event->modifiers());
  // panel_ turns null once the panel is destroyed, and a hidden panel gives up its keys.
  if (!command || !panel_ || !panel_->isVisible()) return false;
  QWidget* window = static_cast<QWidget*>(receiver)->window();
  // A dialog is a window of its own even when parented to this one, so keys pressed in it stop
  // here.
  if (window != panel_->window()) return false;
  // A sheet or the shift card takes the window's keys for itself.
  if (commands_.showingGapAlert() || ModalOverlay::current(window)) return false;
  // The focus widget is tested, not the receiver: a key press the field ignores is offered to its
  // parents in turn and comes through this filter again with a parent as receiver. Testing the
  // receiver would then let a typed "s" toggle snapping.
  QWidget* focus = QApplication::focusWidget();
  if (takesTypedText(focus) && !firesWhileTyping(*command)) return false;
  // A combo box or a list takes its type-ahead and the keys that move its choice.
  if (choosesByTyping(focus, *event)) return false;
  // Holding a delete key down deletes once: its repeats are not presses.
  if (event->isAutoRepeat() && (*command == TimelineKey::Delete || *command == TimelineKey::RippleDelete)) {
    // The repeat is swallowed, not passed on, so no other widget acts on it either. Other commands
    // do repeat: holding Left steps one frame per repeat.
    return true;
  }
  runTimelineKey(commands_, *command);
  // Returned even when the command had nothing to act on, so the key never falls through to
  // another widget.
  return true;
}

}  // namespace tovalen
