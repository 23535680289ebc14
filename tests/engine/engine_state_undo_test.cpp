// Observed state, the undo transaction and the timeline length.
#include "engine_test_support.h"

#include <QSignalSpy>

namespace tovalen::test {
namespace {

using StateTest = EngineTest;

// The first block writes values that must equal the engine's starting ones, so it also pins those
// defaults: changing one of them makes its spy count 1 here.
TEST_F(StateTest, EqualWritesAreSilentExceptForTracksAndMarkers) {
  QSignalSpy portrait(engine.get(), &NoltEditorEngine::isPortraitModeChanged);
  QSignalSpy fps(engine.get(), &NoltEditorEngine::projectFPSChanged);
  QSignalSpy roi(engine.get(), &NoltEditorEngine::activeTrackingROIChanged);
  QSignalSpy duration(engine.get(), &NoltEditorEngine::masterDurationChanged);
  QSignalSpy tracks(engine.get(), &NoltEditorEngine::tracksChanged);
  QSignalSpy markers(engine.get(), &NoltEditorEngine::markersChanged);

  engine->setIsPortraitMode(false);
  engine->setProjectFPS(30);
  engine->setActiveTrackingROI(QRectF(0.45, 0.45, 0.1, 0.1));
  engine->setMasterDuration(MediaTime::make(0, 600));  // zero at another timescale: same instant
  engine->setTracks(engine->tracks());
  engine->setMarkers(engine->markers());
  // An edit that touches nothing still notifies, so this and setTracks make the two track
  // notifications expected below.
  engine->editTracks([](QList<EditorTrack>&) {});
  EXPECT_EQ(portrait.count(), 0);
  EXPECT_EQ(fps.count(), 0);
  EXPECT_EQ(roi.count(), 0);
  EXPECT_EQ(duration.count(), 0);
  EXPECT_EQ(tracks.count(), 2);
  EXPECT_EQ(markers.count(), 1);

  // Real changes notify once each. The duration is written twice, but 300/600 is the same instant
  // as 1/2, so its count stays at 1.
  engine->setIsPortraitMode(true);
  engine->setProjectFPS(24);
  engine->setMasterDuration(MediaTime::make(1, 2));
  engine->setMasterDuration(MediaTime::make(300, 600));  // 1/2 again
  EXPECT_EQ(portrait.count(), 1);
  EXPECT_EQ(fps.count(), 1);
  EXPECT_EQ(duration.count(), 1);
}

TEST_F(StateTest, ImageOnlyFramesCompareAsImageObjects) {
  QSignalSpy frame(engine.get(), &NoltEditorEngine::imageOnlyFrameChanged);
  QImage red(4, 4, QImage::Format_RGBA8888);
  red.fill(Qt::red);
  engine->setImageOnlyFrame(red);
  engine->setImageOnlyFrame(red);         // the same image: silent
  engine->setImageOnlyFrame(red.copy());  // a new render with the same pixels still tells
  engine->setImageOnlyFrame(std::nullopt);
  engine->setImageOnlyFrame(std::nullopt);
  // The three are the first red image, its deep copy and the clearing. QImage's own == looks at
  // pixels, so a check built on it would miss the copy and give two.
  EXPECT_EQ(frame.count(), 3);
}

TEST_F(StateTest, SelectingOneTrackCollapsesTheMultiSelection) {
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  engine->setSelectedTrackID(a);
  // The set has to come after the single selection, which would otherwise collapse it and drop b.
  // The spies are created later still, so this setup is not counted.
  engine->setSelectedTrackIDs({a, b});
  QSignalSpy selected(engine.get(), &NoltEditorEngine::selectedTrackIDChanged);
  QSignalSpy multi(engine.get(), &NoltEditorEngine::selectedTrackIDsChanged);
  engine->setSelectedTrackID(a);  // same id: no notification, but the set collapses
  EXPECT_EQ(selected.count(), 0);
  EXPECT_EQ(multi.count(), 1);
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{a});
  // Clearing the single selection empties the set as well; no id may linger in it.
  engine->setSelectedTrackID(std::nullopt);
  EXPECT_TRUE(engine->selectedTrackIDs().isEmpty());
}

TEST_F(StateTest, TheTimelineLengthAndTrackingLimitFollowTheTracks) {
  QSignalSpy duration(engine.get(), &NoltEditorEngine::masterDurationChanged);
  engine->updateMasterDuration();  // empty: zero at timescale 600, the same instant as the start
  EXPECT_EQ(duration.count(), 0);
  EXPECT_EQ(engine->masterDuration().timescale(), 600);
  EXPECT_EQ(engine->maxAvailableTrackingDuration(), 5.0);

  EditorTrack fast = makeClip(5, 10);
  // The clip starts at 5 s and its 10 s of source take 5 s at double speed, so it ends at 10 s,
  // past the text's end at 2 s. Ignoring the rate would give 15 s.
  fast.playbackRate = 2.0f;
  engine->setTracks({fast, makeText(0, 2)});
  engine->updateMasterDuration();
  // The second call finds the same length and must stay silent, which keeps the count at 1.
  engine->updateMasterDuration();
  EXPECT_EQ(duration.count(), 1);
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 10.0);
  engine->setCurrentTime(MediaTime::make(6, 1));
  // With the playhead at 6 s of 10 s, the 4 s that remain are the limit, below the 5 s seen on the
  // empty timeline.
  EXPECT_DOUBLE_EQ(engine->maxAvailableTrackingDuration(), 4.0);
}

using UndoTest = EngineTest;

TEST_F(UndoTest, UndoAndRedoRestoreTracksSelectionAndDurationUnderTheirName) {
  const EditorTrack first = makeClip(0, 4);
  engine->setTracks({first});
  engine->setSelectedTrackID(first.id());
  engine->updateMasterDuration();
  engine->setProjectFPS(30);
  QCoreApplication::processEvents();

  // The edit: record, then change tracks, selection, duration and (outside the snapshot) fps.
  engine->pushUndo(QStringLiteral("Split Track"));
  // Starts where the first clip ends and lasts 6 s, so the timeline grows from 4 s to 10 s.
  const EditorTrack second = makeClip(4, 6);
  engine->editTracks([&](QList<EditorTrack>& t) { t.append(second); });
  engine->setSelectedTrackID(second.id());
  // Widens the selection after the single id is set, so that undo and redo have a multi-selection
  // to deal with.
  engine->setSelectedTrackIDs({first.id(), second.id()});
  engine->updateMasterDuration();
  engine->setProjectFPS(24);
  // Records made in one pass of the event loop share a step, so the loop runs here to end the pass
  // before undo is called.
  QCoreApplication::processEvents();
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Split Track"));
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 10.0);

  engine->undoManager()->undo();
  // An ASSERT, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_EQ(engine->tracks()[0].id(), first.id());
  EXPECT_EQ(engine->selectedTrackID(), first.id());
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{first.id()});
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 4.0);
  EXPECT_EQ(engine->projectFPS(), 24);  // not part of the step
  EXPECT_EQ(engine->undoManager()->redoActionName(), QStringLiteral("Split Track"));
  EXPECT_TRUE(engine->hasUnsavedChanges());
  EXPECT_TRUE(engine->isAutoSavePending());

  engine->undoManager()->redo();
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->tracks()[1].id(), second.id());
  EXPECT_EQ(engine->selectedTrackID(), second.id());
  // Both ids were selected before the undo, but redo brings back the single id and a set of just
  // that one: the wider set is not restored.
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{second.id()});
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 10.0);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Split Track"));
  EXPECT_FALSE(engine->undoManager()->canRedo());
  EXPECT_TRUE(settle());  // the restore's rebuild runs and hands the player a new item
  EXPECT_NE(player()->currentItem(), nullptr);
}

// One undo must go back past both records to the empty timeline that A captured, and leave nothing
// to undo; a separate step for B would leave one clip and canUndo true.
TEST_F(UndoTest, TwoRecordsInOnePassAreOneStep) {
  engine->pushUndo(QStringLiteral("A"));
  engine->setTracks({makeClip(0, 1)});
  engine->pushUndo(QStringLiteral("B"));
  engine->setTracks({makeClip(0, 1), makeClip(1, 1)});
  QCoreApplication::processEvents();
  engine->undoManager()->undo();
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(engine->undoManager()->canUndo());
}

TEST_F(UndoTest, OnlyTheFirstRecordNotifiesTheUnsavedMark) {
  QSignalSpy unsaved(engine.get(), &NoltEditorEngine::hasUnsavedChangesChanged);
  QSignalSpy autoSave(engine.get(), &NoltEditorEngine::autoSaveTaskChanged);
  engine->pushUndo(QStringLiteral("A"));
  engine->pushUndo(QStringLiteral("B"));
  // The second record finds the mark already set, so it stays silent, while the auto-save task is
  // announced for each record.
  EXPECT_EQ(unsaved.count(), 1);
  EXPECT_EQ(autoSave.count(), 2);
}

TEST_F(UndoTest, SnapshotsShareTheTrackStorage) {
  // A drawing with many points: recording a step must not copy it.
  EditorTrack drawing = makeText(0, 5);
  DrawingPayload payload;
  QList<DrawingPointValues> points;
  for (int i = 0; i < 1000; ++i) points.append(DrawingPointValues{double(i), double(i)});
  payload.strokes.append(DrawingStroke(QUuid::createUuid(), DrawingTool::pen, RGBColor::white, 2.0, points));
  drawing.drawingPayload = payload;
  engine->setTracks({drawing});
  // QList shares its buffer until a writer detaches it, so an equal address proves that no copy
  // was made. constData never detaches, so taking the address does not disturb what is measured.
  const auto* before = engine->tracks().constData();
  engine->pushUndo(QStringLiteral("Draw"));
  EXPECT_EQ(engine->tracks().constData(), before);  // recording did not detach the list
  // The engine lets go of the list here, so the same address after undo can only come from the
  // storage held by the step.
  engine->setTracks({});
  QCoreApplication::processEvents();
  engine->undoManager()->undo();
  // The restored list is the very storage the step captured.
  EXPECT_EQ(engine->tracks().constData(), before);
}

TEST_F(UndoTest, AnEditRecordsItsStepChangesTheTracksOnceAndRebuilds) {
  const EditorTrack first = makeClip(0, 4);
  engine->setTracks({first});
  engine->updateMasterDuration();
  QCoreApplication::processEvents();
  QSignalSpy tracks(engine.get(), &NoltEditorEngine::tracksChanged);
  QSignalSpy duration(engine.get(), &NoltEditorEngine::masterDurationChanged);
  // The baseline for the rebuild count, taken before the edit so that exactly one rebuild can be
  // told from none or several.
  const int64_t generation = engine->rebuildReentrancyCounter();

  // This one call has to record the step, change the tracks, update the duration and schedule the
  // rebuild; the test does none of these itself, as the checks below show.
  EngineTestAccess::applyTrackEdit(*engine, QStringLiteral("Split Track"), [](QList<EditorTrack>& t) {
    t.append(makeClip(4, 6));
  });
  EXPECT_EQ(tracks.count(), 1);
  EXPECT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(duration.count(), 1);
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 10.0);
  EXPECT_TRUE(engine->hasUnsavedChanges());
  EXPECT_TRUE(engine->isAutoSavePending());
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Split Track"));
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation);  // the rebuild starts after the edit
  // Runs the pending rebuild. The counter and the player's item can only be checked after it.
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);
  ASSERT_NE(player()->currentItem(), nullptr);
  EXPECT_EQ(player()->currentItem()->duration(), MediaTime::make(10, 1));

  // The edit's step holds the tracks from before the append, so undo leaves the first clip alone
  // and the length returns to 4 s.
  engine->undoManager()->undo();
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_EQ(engine->tracks()[0].id(), first.id());
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 4.0);
}

}  // namespace
}  // namespace tovalen::test
