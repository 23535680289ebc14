// One track written in place (one change notification, no step, no rebuild) and the edit
// gestures: one undo step at the first write, live writes after it, one rebuild at the end.
#include "engine_test_support.h"

#include "editing/timeline_queries.h"

#include <QSignalSpy>

namespace tovalen::test {
namespace {

class EditGestureTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    a = makeClip(0, 4);
    b = makeClip(4, 2);
    engine->setTracks({a, b});
    engine->updateMasterDuration();
    ASSERT_TRUE(settle());
  }
  EditorTrack a, b;
};

TEST_F(EditGestureTest, UpdateTrackWritesOneTrackWithOneNotification) {
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  EXPECT_TRUE(engine->updateTrack(b.id(), [](EditorTrack& t) { t.beautyIntensity = 0.4f; }));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FLOAT_EQ(track(b.id()).beautyIntensity, 0.4f);
  EXPECT_FLOAT_EQ(track(a.id()).beautyIntensity, 0.0f);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->isRebuildPending());

  EXPECT_FALSE(engine->updateTrack(QUuid::createUuid(), [](EditorTrack& t) { t.beautyIntensity = 1; }));
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(EditGestureTest, ADragIsOneStepWithLiveWritesAndOneRebuildAtTheEnd) {
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  engine->beginEditGesture(QStringLiteral("Speed Change"));
  EXPECT_FALSE(engine->undoManager()->canUndo());  // nothing recorded before the first write
  for (float rate : {1.5f, 2.0f, 4.0f}) {
    engine->gestureEditTracks([&](QList<EditorTrack>& tracks) {
      for (EditorTrack& t : tracks)
        if (t.id() == a.id()) t.playbackRate = rate;
    });
    drainEvents();  // each move of the drag comes in its own pass of the event loop
    EXPECT_FALSE(engine->isRebuildPending());
    EXPECT_EQ(engine->masterDuration(), timelineLength(engine->tracks()));  // the length follows live
  }
  EXPECT_EQ(changes.count(), 3);
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Speed Change"));
  const int64_t generation = engine->rebuildReentrancyCounter();
  engine->endEditGesture();
  EXPECT_FALSE(engine->isEditGestureOpen());
  EXPECT_TRUE(engine->isRebuildPending());
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);

  engine->undoManager()->undo();
  EXPECT_FLOAT_EQ(track(a.id()).playbackRate, 1.0f);
  ASSERT_TRUE(settle());
}

TEST_F(EditGestureTest, APressOverSeveralClipsIsOneStepAndSkipsIdsOfNoTrack) {
  engine->beginEditGesture(QStringLiteral("Update AI Masking"));
  EXPECT_TRUE(engine->gestureUpdateTrack(a.id(), [](EditorTrack& t) { t.maskFaces = true; }));
  EXPECT_FALSE(engine->gestureUpdateTrack(QUuid::createUuid(), [](EditorTrack& t) { t.maskFaces = true; }));
  EXPECT_TRUE(engine->gestureUpdateTrack(b.id(), [](EditorTrack& t) { t.maskFaces = true; }));
  engine->endEditGesture();
  drainEvents();
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);
  EXPECT_TRUE(track(a.id()).maskFaces && track(b.id()).maskFaces);
  engine->undoManager()->undo();
  EXPECT_FALSE(track(a.id()).maskFaces || track(b.id()).maskFaces);
  ASSERT_TRUE(settle());
}

TEST_F(EditGestureTest, AGestureWithoutWritesLeavesNoStepAndNoRebuild) {
  engine->beginEditGesture(QStringLiteral("Update Beauty Filter"));
  EXPECT_FALSE(engine->gestureUpdateTrack(QUuid::createUuid(), [](EditorTrack& t) { t.beautyIntensity = 1; }));
  engine->endEditGesture();
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->isRebuildPending());
}

TEST_F(EditGestureTest, AnUndoInTheMiddleOfAGestureLetsItsNextWriteRecordAgain) {
  engine->beginEditGesture(QStringLiteral("Update Beauty Filter"));
  engine->gestureUpdateTrack(a.id(), [](EditorTrack& t) { t.beautyIntensity = 0.2f; });
  drainEvents();
  engine->undoManager()->undo();
  EXPECT_FLOAT_EQ(track(a.id()).beautyIntensity, 0.0f);
  engine->gestureUpdateTrack(a.id(), [](EditorTrack& t) { t.beautyIntensity = 0.7f; });
  engine->endEditGesture();
  drainEvents();
  ASSERT_TRUE(engine->undoManager()->canUndo());
  engine->undoManager()->undo();
  EXPECT_FLOAT_EQ(track(a.id()).beautyIntensity, 0.0f);
  ASSERT_TRUE(settle());
}

// A cancelled gesture (a colour dialog closed by Cancel) takes its writes and its step back: the
// stacks and the unsaved mark are as before it, and the tracks as they were.
TEST_F(EditGestureTest, ACancelledGestureLeavesNoStep) {
  engine->beginEditGesture(QStringLiteral("Update Beauty Filter"));
  engine->gestureUpdateTrack(a.id(), [](EditorTrack& t) { t.beautyIntensity = 0.2f; });
  drainEvents();
  engine->endEditGesture();
  ASSERT_TRUE(settle());
  engine->undoManager()->undo();  // a step to redo, which the cancelled gesture must not lose
  ASSERT_TRUE(settle());
  engine->setHasUnsavedChanges(false);  // saved since

  engine->beginEditGesture(QStringLiteral("Update Shape Style"));
  for (float v : {0.5f, 0.9f}) {
    engine->gestureUpdateTrack(a.id(), [v](EditorTrack& t) { t.beautyIntensity = v; });
    engine->gestureUpdateTrack(b.id(), [v](EditorTrack& t) { t.beautyIntensity = v; });
    drainEvents();
  }
  EXPECT_TRUE(engine->hasUnsavedChanges());
  engine->cancelEditGesture();
  EXPECT_FALSE(engine->isEditGestureOpen());
  EXPECT_FLOAT_EQ(track(a.id()).beautyIntensity, 0.0f);
  EXPECT_FLOAT_EQ(track(b.id()).beautyIntensity, 0.0f);
  EXPECT_EQ(engine->undoManager()->undoCount(), 0);
  EXPECT_EQ(engine->undoManager()->redoActionName(), QStringLiteral("Update Beauty Filter"));
  EXPECT_FALSE(engine->hasUnsavedChanges());
  ASSERT_TRUE(settle());
  engine->undoManager()->redo();
  EXPECT_FLOAT_EQ(track(a.id()).beautyIntensity, 0.2f);
  ASSERT_TRUE(settle());

  // Cancelled without a write: nothing to take back, nothing rebuilt.
  engine->beginEditGesture(QStringLiteral("Update Shape Style"));
  engine->cancelEditGesture();
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);
  EXPECT_FALSE(engine->isRebuildPending());
}

}  // namespace
}  // namespace tovalen::test
