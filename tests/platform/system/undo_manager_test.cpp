#include "platform/system/undo_manager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using tovalen::UndoManager;

namespace {

// A miniature editor that records snapshots the way the engine does: each edit registers a
// handler that first records the current state (its own inverse), then restores the captured one.
struct Editor {
  UndoManager undo;
  std::string text;

  void pushUndo(const QString& name) {
    const std::string captured = text;
    undo.registerUndo([this, name, captured] { restore(name, captured); });
    undo.setActionName(name);
  }
  void restore(const QString& name, const std::string& captured) {
    pushUndo(name);
    text = captured;
  }
  void edit(const QString& name, const std::string& next) {
    pushUndo(name);
    text = next;
  }
};

void nextTurn() { QCoreApplication::processEvents(); }

}  // namespace

TEST(UndoManager, EditsInOnePassFormOneStepAndUndoReturnsToTheStateBeforeTheFirst) {
  Editor e;
  e.text = "a";
  e.edit("Split Track", "ab");
  e.edit("Split Track", "abc");
  nextTurn();
  e.edit("Ripple Delete", "x");
  nextTurn();
  EXPECT_EQ(e.undo.undoCount(), 2);

  e.undo.undo();
  EXPECT_EQ(e.text, "abc");
  e.undo.undo();
  EXPECT_EQ(e.text, "a");  // both registrations of the first pass undone together
  EXPECT_FALSE(e.undo.canUndo());

  // Redo replays the inverses recorded while undoing, in the right order.
  e.undo.redo();
  EXPECT_EQ(e.text, "abc");
  EXPECT_EQ(e.undo.redoActionName(), "Ripple Delete");
  e.undo.redo();
  EXPECT_EQ(e.text, "x");
  EXPECT_FALSE(e.undo.canRedo());
  e.undo.undo();
  e.undo.undo();
  EXPECT_EQ(e.text, "a");
}

TEST(UndoManager, UndoRunsHandlersNewestFirst) {
  UndoManager m;
  std::vector<int> order;
  for (int i = 1; i <= 3; ++i) m.registerUndo([&order, i] { order.push_back(i); });
  m.undo();  // closes the open group first, without waiting for the event loop
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_FALSE(m.canUndo());
  EXPECT_FALSE(m.canRedo());  // the handlers registered nothing, so there is nothing to redo
}

TEST(UndoManager, ANewEditClearsRedoButRegistrationsDuringRedoDoNot) {
  Editor e;
  e.edit("A", "1");
  nextTurn();
  e.edit("B", "2");
  nextTurn();
  e.undo.undo();
  e.undo.undo();
  ASSERT_EQ(e.undo.redoCount(), 2);

  e.undo.redo();  // re-registers on the undo stack while redoing
  EXPECT_EQ(e.undo.redoCount(), 1);
  EXPECT_EQ(e.undo.undoCount(), 1);

  e.edit("C", "3");
  EXPECT_FALSE(e.undo.canRedo());
  EXPECT_EQ(e.undo.redoActionName(), "");
  nextTurn();
  e.undo.undo();
  EXPECT_EQ(e.text, "1");
}

TEST(UndoManager, ActionNamesFollowTheirSteps) {
  Editor e;
  e.edit("Import Media", "m");
  EXPECT_EQ(e.undo.undoActionName(), "Import Media");  // visible while the group is still open
  nextTurn();
  e.edit("Split Track", "ms");
  nextTurn();
  EXPECT_EQ(e.undo.undoActionName(), "Split Track");
  e.undo.undo();
  EXPECT_EQ(e.undo.undoActionName(), "Import Media");
  EXPECT_EQ(e.undo.redoActionName(), "Split Track");

  // A handler that registers without naming keeps the undone step's name.
  UndoManager m;
  m.registerUndo([&m] { m.registerUndo([] {}); });
  m.setActionName("Add Text");
  m.undo();
  EXPECT_EQ(m.redoActionName(), "Add Text");

  // A name set while undoing names the redo step.
  UndoManager n;
  n.registerUndo([&n] {
    n.registerUndo([] {});
    n.setActionName("Renamed");
  });
  n.setActionName("Original");
  n.undo();
  EXPECT_EQ(n.redoActionName(), "Renamed");
}

TEST(UndoManager, RemoveAllActionsEmptiesBothStacksAndTheOpenGroup) {
  Editor e;
  e.edit("A", "1");
  nextTurn();
  e.edit("B", "2");
  nextTurn();
  e.undo.undo();
  e.edit("C", "3");  // still open
  e.undo.removeAllActions();
  EXPECT_FALSE(e.undo.canUndo());
  EXPECT_FALSE(e.undo.canRedo());
  nextTurn();  // the queued close finds nothing to close
  EXPECT_FALSE(e.undo.canUndo());
  e.undo.undo();
  e.undo.redo();
  EXPECT_EQ(e.text, "3");
}

TEST(UndoManager, SignalsReportAvailabilityChanges) {
  Editor e;
  QSignalSpy canUndo(&e.undo, &UndoManager::canUndoChanged);
  QSignalSpy canRedo(&e.undo, &UndoManager::canRedoChanged);
  QSignalSpy changed(&e.undo, &UndoManager::changed);
  e.edit("A", "1");
  nextTurn();
  ASSERT_EQ(canUndo.count(), 1);
  EXPECT_TRUE(canUndo.at(0).at(0).toBool());
  e.undo.undo();
  ASSERT_EQ(canUndo.count(), 2);
  EXPECT_FALSE(canUndo.at(1).at(0).toBool());
  ASSERT_EQ(canRedo.count(), 1);
  EXPECT_TRUE(canRedo.at(0).at(0).toBool());
  EXPECT_GE(changed.count(), 2);
}

TEST(UndoManager, UndoFromInsideAHandlerIsIgnored) {
  UndoManager m;
  int runs = 0;
  m.registerUndo([&] { ++runs; });
  nextTurn();
  m.registerUndo([&] {
    ++runs;
    m.undo();
    EXPECT_TRUE(m.isUndoing());
  });
  nextTurn();
  m.undo();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(m.isUndoing());
  EXPECT_TRUE(m.canUndo());
}

// Reverting the newest step runs it like undo but files no redo step for it, and gives back the
// redo steps its recording cleared; a step that is no longer the newest is left alone.
TEST(UndoManager, RevertTakesBackTheNewestStepWithoutATrace) {
  Editor e;
  for (const char* step : {"A", "B"}) {
    e.edit(step, step == std::string("A") ? "1" : "2");
    nextTurn();
  }
  e.undo.undo();
  ASSERT_EQ(e.undo.redoActionName(), "B");

  e.edit("Colour", "3");  // still open in this pass
  const quint64 colour = e.undo.newestUndoStep();
  ASSERT_NE(colour, 0u);
  EXPECT_FALSE(e.undo.canRedo());
  EXPECT_TRUE(e.undo.revert(colour));
  EXPECT_EQ(e.text, "1");
  EXPECT_EQ(e.undo.undoCount(), 1);
  EXPECT_EQ(e.undo.undoActionName(), "A");
  EXPECT_EQ(e.undo.redoActionName(), "B");  // the redo history is back
  e.undo.redo();
  EXPECT_EQ(e.text, "2");

  // Closed steps too; never one that another step followed, nor twice.
  e.edit("C", "4");
  nextTurn();
  const quint64 c = e.undo.newestUndoStep();
  e.edit("D", "5");
  nextTurn();
  EXPECT_NE(e.undo.newestUndoStep(), c);
  EXPECT_FALSE(e.undo.revert(c));
  EXPECT_EQ(e.text, "5");
  const quint64 d = e.undo.newestUndoStep();
  EXPECT_TRUE(e.undo.revert(d));
  EXPECT_FALSE(e.undo.revert(d));
  EXPECT_EQ(e.text, "4");
  EXPECT_FALSE(e.undo.canRedo());
  EXPECT_EQ(e.undo.newestUndoStep(), c);
  EXPECT_FALSE(e.undo.revert(0));
}
