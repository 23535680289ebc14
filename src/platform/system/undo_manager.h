// Undo manager: the undo and redo stacks of the editor.
//
// A step is a group of restore handlers plus an action name. Handlers registered during one pass
// of the event loop form one group: the first registration opens the group and queues a call that
// closes it on the next turn of the loop; undo() and redo() close an open group first.
//
// Redo works by re-registration: undo() runs the newest group's handlers in reverse registration
// order, and whatever those handlers register while it runs becomes one redo group (so a handler
// that records the state it is about to replace makes its own inverse). Registrations made while
// redoing become an undo group in the same way. A registration outside undo and redo clears the
// redo stack. Levels are unlimited. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tovalen {

class UndoManager : public QObject {
  Q_OBJECT

 public:
  explicit UndoManager(QObject* parent = nullptr);
  ~UndoManager() override;

  /// Adds HANDLER to the open group (undo group normally, redo group while undoing).
  void registerUndo(std::function<void()> handler);
  /// Names the group being built (or, with none open, the newest undo step).
  void setActionName(const QString& name);

  /// Runs the newest undo group's handlers, newest first; does nothing when there is none.
  void undo();
  /// Runs the newest redo group's handlers, newest first; does nothing when there is none.
  void redo();

  /// True when there is an undo step (including a group still open in this pass).
  bool canUndo() const;
  /// True when there is a redo step.
  bool canRedo() const;
  /// Action name of the step undo() would run ("" when none).
  QString undoActionName() const;
  /// Action name of the step redo() would run ("" when none).
  QString redoActionName() const;

  /// Identifies the newest undo step (a group still open in this pass included); 0 when there is
  /// none. Each step gets its own number, never reused.
  quint64 newestUndoStep() const;
  /// Takes back the newest undo step when it is STEP: runs it like undo() but files no redo step
  /// for it, and gives back the redo steps its recording cleared. A step that changed nothing
  /// leaves no trace this way. False (nothing run) when STEP is not the newest or while undoing.
  bool revert(quint64 step);

  /// Empties both stacks and drops an open group.
  void removeAllActions();

  /// True while undo() runs handlers.
  bool isUndoing() const { return mode_ == Mode::Undoing; }
  /// True while redo() runs handlers.
  bool isRedoing() const { return mode_ == Mode::Redoing; }

  /// Number of closed undo steps plus an open group (for diagnostics and tests).
  int undoCount() const;
  /// Number of redo steps.
  int redoCount() const { return static_cast<int>(redoStack_.size()); }

 signals:
  /// Any change of the stacks, an action name or the open group.
  void changed();
  /// canUndo() changed.
  void canUndoChanged(bool canUndo);
  /// canRedo() changed.
  void canRedoChanged(bool canRedo);

 private:
  struct Group {
    std::vector<std::function<void()>> handlers;
    QString actionName;
    quint64 id = 0;
  };
  enum class Mode { Idle, Undoing, Redoing };

  void closeOpenGroup();
  void run(std::vector<Group>& from, std::vector<Group>& to, Mode mode);
  void notifyChange(bool couldUndo, bool couldRedo);

  std::vector<Group> undoStack_;
  std::vector<Group> redoStack_;
  std::optional<Group> openGroup_;  // being built in this event-loop pass
  std::optional<Group> collecting_; // built while undoing or redoing
  quint64 lastID_ = 0;
  // The redo steps that opening the newest undo group cleared, given back if it is reverted.
  std::vector<Group> clearedRedo_;
  quint64 clearedRedoFor_ = 0;
  bool closeQueued_ = false;
  Mode mode_ = Mode::Idle;
};

}  // namespace tovalen
