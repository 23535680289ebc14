/*
 * Keeps the undo and redo histories as stacks of groups, each a list of handlers that runs as one
 * step. Handlers registered while idle gather in an open group, which a queued call closes once
 * the event loop runs again, unless undo, redo or revert closes it earlier. Handlers registered
 * while a step runs gather in a separate group, which becomes that step's inverse on the opposite
 * stack.
 */
#include "platform/system/undo_manager.h"

#include <QMetaObject>

#include <algorithm>

namespace tovalen {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(std::function<void()> handler) {
  if (!handler) return;
  const bool couldUndo = canUndo();
  const bool couldRedo = canRedo();
  if (mode_ != Mode::Idle) {
    // Filed as the inverse of the step being undone or redone.
    if (!collecting_) collecting_.emplace(Group{{}, {}, ++lastID_});
    collecting_->handlers.push_back(std::move(handler));
  } else {
    if (!openGroup_) {
      openGroup_.emplace(Group{{}, {}, ++lastID_});
      // A new edit makes the redo history meaningless (kept aside until the next edit, in case
      // this one is reverted).
      clearedRedo_ = std::move(redoStack_);
      redoStack_.clear();
      clearedRedoFor_ = openGroup_->id;
      // One queued close is pending at a time, however many groups open before it runs. With this
      // as its context, the call is dropped if the manager is destroyed first.
      if (!closeQueued_) {
        closeQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
              closeQueued_ = false;
              const bool u = canUndo(), r = canRedo();
              closeOpenGroup();
              notifyChange(u, r);
            },
            Qt::QueuedConnection);
      }
    }
    openGroup_->handlers.push_back(std::move(handler));
  }
  notifyChange(couldUndo, couldRedo);
}

void UndoManager::setActionName(const QString& name) {
  const bool couldUndo = canUndo();
  const bool couldRedo = canRedo();
  if (mode_ != Mode::Idle) {
    if (!collecting_) collecting_.emplace(Group{{}, {}, ++lastID_});
    collecting_->actionName = name;
  } else if (openGroup_) {
    openGroup_->actionName = name;
  } else if (!undoStack_.empty()) {
    // The group has closed already, so a name that comes late goes to the newest step.
    undoStack_.back().actionName = name;
  } else {
    return;
  }
  notifyChange(couldUndo, couldRedo);
}

void UndoManager::closeOpenGroup() {
  if (!openGroup_) return;
  if (!openGroup_->handlers.empty()) undoStack_.push_back(std::move(*openGroup_));
  openGroup_.reset();
}

void UndoManager::undo() {
  if (mode_ != Mode::Idle) return;  // a handler asking for another undo is ignored
  closeOpenGroup();
  run(undoStack_, redoStack_, Mode::Undoing);
}

void UndoManager::redo() {
  if (mode_ != Mode::Idle) return;
  closeOpenGroup();
  run(redoStack_, undoStack_, Mode::Redoing);
}

void UndoManager::run(std::vector<Group>& from, std::vector<Group>& to, Mode mode) {
  if (from.empty()) return;
  const bool u0 = canUndo(), r0 = canRedo();

  // The group leaves its stack before its handlers run, so a handler that calls removeAllActions
  // does not destroy the list being walked.
  Group group = std::move(from.back());
  from.pop_back();
  mode_ = mode;
  collecting_.emplace(Group{{}, group.actionName, ++lastID_});

  // Restore the mode even when a handler throws, so the manager stays usable.
  struct Reset {
    UndoManager* self;
    ~Reset() { self->mode_ = Mode::Idle; }
  };
  {
    Reset reset{this};
    // The last registered runs first: A, B, C are undone as C, B, A. Inverses filed in that order
    // are reversed again by a redo, which runs them as A, B, C.
    for (auto it = group.handlers.rbegin(); it != group.handlers.rend(); ++it) (*it)();
  }

  if (collecting_ && !collecting_->handlers.empty()) to.push_back(std::move(*collecting_));
  collecting_.reset();
  notifyChange(u0, r0);
}

// A group keeps its id when it moves from open to the stack, so a number taken while it was open
// still names it afterwards. 0 means there is nothing to undo.
quint64 UndoManager::newestUndoStep() const {
  if (openGroup_ && !openGroup_->handlers.empty()) return openGroup_->id;
  return undoStack_.empty() ? 0 : undoStack_.back().id;
}

bool UndoManager::revert(quint64 step) {
  if (mode_ != Mode::Idle || step == 0 || newestUndoStep() != step) return false;
  const bool u0 = canUndo(), r0 = canRedo();
  closeOpenGroup();
  // Marks how much of the redo stack to keep. If the step had set two redo steps aside, this is 0:
  // run files one inverse, the resize drops it, and the two come back. The min keeps the resize
  // from growing a stack that a handler emptied.
  const std::size_t redoSteps = redoStack_.size();
  run(undoStack_, redoStack_, Mode::Undoing);
  redoStack_.resize(std::min(redoStack_.size(), redoSteps));  // the inverse it filed goes
  if (clearedRedoFor_ == step && redoStack_.empty()) redoStack_ = std::move(clearedRedo_);
  clearedRedo_.clear();
  clearedRedoFor_ = 0;
  notifyChange(u0, r0);
  return true;
}

bool UndoManager::canUndo() const {
  return !undoStack_.empty() || (openGroup_ && !openGroup_->handlers.empty());
}

bool UndoManager::canRedo() const { return !redoStack_.empty(); }

int UndoManager::undoCount() const {
  return static_cast<int>(undoStack_.size()) + ((openGroup_ && !openGroup_->handlers.empty()) ? 1 : 0);
}

QString UndoManager::undoActionName() const {
  if (openGroup_ && !openGroup_->handlers.empty()) return openGroup_->actionName;
  return undoStack_.empty() ? QString() : undoStack_.back().actionName;
}

QString UndoManager::redoActionName() const {
  return redoStack_.empty() ? QString() : redoStack_.back().actionName;
}

void UndoManager::removeAllActions() {
  const bool couldUndo = canUndo();
  const bool couldRedo = canRedo();
  undoStack_.clear();
  redoStack_.clear();
  clearedRedo_.clear();
  clearedRedoFor_ = 0;
  openGroup_.reset();
  if (collecting_) collecting_ = Group{};  // called from a handler: drop what it gathered so far
  notifyChange(couldUndo, couldRedo);
}

// Takes the answers sampled before the change, so the two specific signals go out only when an
// answer differs, while changed() goes out on every call.
void UndoManager::notifyChange(bool couldUndo, bool couldRedo) {
  if (canUndo() != couldUndo) emit canUndoChanged(canUndo());
  if (canRedo() != couldRedo) emit canRedoChanged(canRedo());
  emit changed();
}

}  // namespace tovalen
