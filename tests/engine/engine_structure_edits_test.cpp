// The engine's structure edits: each one undoable as one step that restores the tracks, the
// selected track and the timeline length (and redoable), one change of the tracks per edit,
// refusals before the undo step, and what each edit does to the selection and the playhead.
#include "engine_test_support.h"

#include "editing/timeline_queries.h"
#include "model/json_coding.h"
#include "support/media_fixtures.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace engine_structure_edits_test {


// Builds one small timeline for a test, runs edits on the engine and compares text snapshots of it
// taken before and after. stateOf writes each time as value and timescale, so a snapshot matches
// only when the exact fractions do, not merely the seconds. Undo steps are grouped until queued
// events run, so a test that makes two edits and undoes them apart drains between them. The tests
// that loop over a table call SetUp and TearDown themselves to give each row a new engine.
QString timeText(const MediaTime& t) { return QStringLiteral("%1/%2").arg(t.value()).arg(t.timescale()); }

// Everything an undo must bring back, exactly.
struct EngineState {
  // One line per track in the engine's order, so a track that comes back at another position also
  // makes the snapshots differ.
  QStringList tracks;
  // The single selected track; the set of selected ids and the playhead are not part of the
  // snapshot, and the tests that care check them apart.
  std::optional<QUuid> selected;
  QString length;
  friend bool operator==(const EngineState&, const EngineState&) = default;
};

// Holds for each track its id, start, source range, lane and linked partner. Since ids are
// included, a redo has to bring back the same new pieces, not equal ones under fresh ids.
EngineState stateOf(const NoltEditorEngine& e) {
  EngineState s;
  for (const EditorTrack& t : e.tracks()) {
    s.tracks.append(QStringList{uuidText(t.id()), timeText(t.startTimeInTimeline), timeText(t.timeRangeInAsset.start),
                                timeText(t.timeRangeInAsset.duration), QString::number(t.layerIndex),
                                t.linkedTrackID ? uuidText(*t.linkedTrackID) : QStringLiteral("-")}
                        .join(QLatin1Char(' ')));
  }
  s.selected = e.selectedTrackID();
  s.length = timeText(e.masterDuration());
  return s;
}

// GoogleTest finds this by argument-dependent lookup and prints it when two states differ, in
// place of a dump of bytes.
void PrintTo(const EngineState& s, std::ostream* os) {
  *os << s.tracks.join(QStringLiteral(" | ")).toStdString() << " selected "
      << (s.selected ? uuidText(*s.selected).toStdString() : "none") << " length " << s.length.toStdString();
}

class StructureEditTest : public EngineTest {
 public:
  // Lane 0: a video clip from 2 s to 6 s playing its source from 10 s, then a clip from 7 s to
  // 9 s; lane 1: the video's sound (counted at 48 kHz); lane 3: a text from 0 s to 3 s. The
  // video is the selected track, the later clip is selected with it, the playhead is at 3.51 s.
  void SetUp() override {
    EngineTest::SetUp();
    const QList<EditorTrack> pair = makeVideoWithSound();
    const EditorTrack& video = pair[0];
    const EditorTrack& sound = pair[1];
    // Starts 1 s after the video's end at 6 s, so the two clips are not contiguous and a ripple
    // has a gap to keep.
    const EditorTrack later = makeClip(7, 2);
    EditorTrack text = makeText(0, 3);
    // Leaves lane 2 empty, which gives lane renumbering something to close.
    text.layerIndex = 3;
    videoID = video.id();
    soundID = sound.id();
    laterID = later.id();
    engine->setTracks({video, sound, later, text});
    engine->setSelectedTrackID(videoID);
    engine->setSelectedTrackIDs({videoID, laterID});
    // Lies between two frames on purpose: at 30 frames a second 3.51 s is frame 105.3, and a split
    // is expected to land on frame 105, which is 3.5 s.
    engine->setCurrentTime(timeAt(3.51));
    engine->updateMasterDuration();
    // Lets the work started by the setup finish, so that later checks see only what the edit
    // itself does.
    ASSERT_TRUE(settle());
  }

  /// Closes the undo group of the edits so far, as the event loop does between two edits.
  void drain() { drainEvents(); }

  // Public because the edit functions in the table reach them through a reference to this base
  // class, where a derived test may not use protected members.
  QUuid videoID, soundID, laterID;
};

TEST_F(StructureEditTest, EveryEditIsOneChangeAndOneStepThatUndoesAndRedoesExactly) {
  struct Case {
    const char* actionName;
    // Takes the engine and fixture as arguments, since each row runs on an engine made after the
    // table was built.
    std::function<void(NoltEditorEngine&, StructureEditTest&)> edit;
  };
  const Case cases[] = {
      {"Split Track", [](NoltEditorEngine& e, StructureEditTest&) { e.splitTrack(); }},
      {"Join Tracks",
       [](NoltEditorEngine& e, StructureEditTest& t) {
         // The split's right pieces, selected, join back into the clip and its sound.
         const QUuid right = *e.splitTrack();
         // Closes the split's undo group; without this the split and the join would fall into one
         // group and the two undos below would not match.
         t.drain();
         e.setSelectedTrackID(right);
         e.joinTracks(t.videoID, true);
       }},
      {"Insert Gap", [](NoltEditorEngine& e, StructureEditTest&) { e.insertGap(timeAt(4), timeAt(3)); }},
      {"Update Start Time", [](NoltEditorEngine& e, StructureEditTest& t) { e.updateStartTime(t.videoID, 12, true); }},
      {"Trim Track", [](NoltEditorEngine& e, StructureEditTest& t) { e.trimTrack(t.videoID, 9, true, true, true); }},
      {"Move Track", [](NoltEditorEngine& e, StructureEditTest& t) { e.moveTrack(t.videoID, 4, timeAt(10), true); }},
      {"Move Clips",
       [](NoltEditorEngine& e, StructureEditTest& t) { e.moveClips({{t.videoID, timeAt(2)}, {t.laterID, timeAt(7)}}, 5.0167); }},
      {"Shift Clips", [](NoltEditorEngine& e, StructureEditTest&) { e.shiftClips(false, -1.5); }},
      {"Ripple Shift Clips", [](NoltEditorEngine& e, StructureEditTest&) { e.shiftClips(true, 2); }},
      {"Snap to Previous", [](NoltEditorEngine& e, StructureEditTest& t) { e.snapToPrevious({t.laterID}); }},
      {"Delete Media", [](NoltEditorEngine& e, StructureEditTest& t) { e.deleteMedia(t.videoID); }},
      {"Ripple Delete", [](NoltEditorEngine& e, StructureEditTest& t) { e.rippleDelete(t.videoID); }},
      {"Delete Clips", [](NoltEditorEngine& e, StructureEditTest&) { e.deleteClips(); }},
      {"Ripple Delete Clips", [](NoltEditorEngine& e, StructureEditTest&) { e.rippleDeleteClips(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionName);
    // GoogleTest has already run SetUp once; this replaces that engine, so that no row sees the
    // tracks or undo steps of the one before.
    SetUp();
    const EngineState before = stateOf(*engine);
    // Made after SetUp, so the signals of filling the timeline are not counted.
    QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
    c.edit(*engine, *this);
    const EngineState after = stateOf(*engine);
    // Guards the undo check below: an edit that did nothing would pass it trivially.
    EXPECT_NE(after, before);
    EXPECT_EQ(engine->undoManager()->undoActionName(), QString::fromUtf8(c.actionName));
    // The length has to be up to date as soon as the edit returns, without a call to
    // updateMasterDuration.
    EXPECT_EQ(after.length, timeText(timelineLength(engine->tracks())));
    // The join row makes a split first, so it gives two track changes and two undo steps.
    const int edits = QString::fromUtf8(c.actionName) == QStringLiteral("Join Tracks") ? 2 : 1;
    EXPECT_EQ(changes.count(), edits);
    drain();
    engine->undoManager()->undo();
    // The first undo takes back the join, the second the split, which leads to the state before
    // both.
    if (edits == 2) {
      drain();
      engine->undoManager()->undo();
    }
    EXPECT_EQ(stateOf(*engine), before);
    // Redoes the split here, so that the redo shared by all rows below brings back the join.
    if (edits == 2) {
      engine->undoManager()->redo();
      drain();
    }
    engine->undoManager()->redo();
    EXPECT_EQ(stateOf(*engine), after);
    EXPECT_TRUE(settle());
    // GoogleTest calls TearDown once more after the body; resetting an empty pointer does nothing.
    TearDown();
  }
}

TEST_F(StructureEditTest, ASplitSelectsTheRightPieceAndPutsThePlayheadOnTheCut) {
  const std::optional<QUuid> right = engine->splitTrack();
  ASSERT_TRUE(right);
  // The playhead moves from 3.51 s to the frame boundary that was cut, so it stands exactly where
  // the right piece begins.
  EXPECT_EQ(engine->currentTime(), timeAt(3.5));
  EXPECT_EQ(engine->selectedTrackID(), right);
  // Replaces the whole earlier set: the later clip is no longer selected.
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{*right});
  // The video and its linked sound are both cut, so four tracks become six, with the new right
  // pieces at the end of the list.
  EXPECT_EQ(engine->tracks().size(), 6);
  EXPECT_EQ(engine->tracks()[4].id(), *right);
  EXPECT_EQ(engine->tracks()[4].linkedTrackID, engine->tracks()[5].id());
  EXPECT_EQ(log.startingWith(QStringLiteral("✂️")),
            QStringList{QStringLiteral("✂️ Engine: Split track perfectly abutted at physical boundary 3.5s")});
  // Checked again once pending work is done, since a seek that finishes late could still move the
  // playhead.
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine->currentTime(), timeAt(3.5));
}

TEST_F(StructureEditTest, RefusedSplitsRecordNoStep) {
  struct Case {
    const char* name;
    std::optional<double> playhead;  // none: nothing selected
    // In seconds. A refusal leaves the playhead where it was, so 2 s plus one frame stays 61/30 s.
    double playheadAfter;
    bool warned;
  };
  const Case cases[] = {
      {"on the clip's start", 2.0, 2.0, true},
      {"outside the clip", 6.5, 6.5, true},
      {"one frame in: a piece too short, refused without a word", 2.0 + 1.0 / 30, 61.0 / 30, false},
      {"nothing selected", std::nullopt, 3.51, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Drops whatever the setup logged, because the total number of lines is checked below.
    LogCapture::clear();
    // With 600000 units a second the frame boundary is exact: 61/30 s is 1220000 units, so
    // rounding cannot push the playhead off the frame.
    if (c.playhead) engine->setCurrentTime(MediaTime::fromSeconds(*c.playhead, 600000));
    else engine->setSelectedTrackID(std::nullopt);
    const EngineState before = stateOf(*engine);
    EXPECT_FALSE(engine->splitTrack());
    EXPECT_EQ(stateOf(*engine), before);
    EXPECT_FALSE(engine->undoManager()->canUndo());
    EXPECT_NEAR(engine->currentTime().seconds(), c.playheadAfter, 1e-9);
    EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Invalid split point.")).size(), c.warned ? 1 : 0);
    // Counts every captured line, which is what proves that the silent refusals log nothing under
    // another prefix either.
    EXPECT_EQ(LogCapture::lines().size(), c.warned ? 1 : 0);
    TearDown();
  }
}

TEST_F(StructureEditTest, APartnerStepCutsOneTrackAndTouchesNothingElse) {
  // Naming the track and the time makes this a bare step: the caller is left to take care of undo,
  // selection, playhead and log. The later clip has no partner, so only one track is added.
  const std::optional<QUuid> right = engine->splitTrack(laterID, timeAt(8));
  ASSERT_TRUE(right);
  EXPECT_EQ(engine->tracks().size(), 5);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_EQ(engine->selectedTrackID(), videoID);
  EXPECT_EQ(engine->currentTime(), timeAt(3.51));
  EXPECT_TRUE(log.startingWith(QStringLiteral("✂️")).isEmpty());
}

TEST_F(StructureEditTest, AJoinTellsWhatItJoinedOrThatThereWasNothingToJoin) {
  // The video ends at 6 s and the next clip on its lane starts at 7 s, so there is nothing to
  // join.
  engine->joinTracks(videoID, true);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️")),
            QStringList{QStringLiteral("⚠️ Engine: No contiguous track found to join with.")});
  EXPECT_FALSE(engine->undoManager()->canUndo());

  const QUuid right = *engine->splitTrack();
  drain();
  engine->setSelectedTrackID(std::nullopt);
  engine->setSelectedTrackIDs({right, laterID});
  engine->joinTracks(videoID, true);
  EXPECT_EQ(engine->tracks().size(), 4);
  // The right piece was in the set and is gone after the join, so the joined clip stands in for
  // it; the unrelated later clip stays selected.
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{videoID, laterID}));  // the removed piece's place
  EXPECT_EQ(log.startingWith(QStringLiteral("🔗")),
            QStringList{QStringLiteral("🔗 Engine: Healed/Joined track ") + uuidText(videoID) +
                        QStringLiteral(" and its linked audio.")});
}

TEST_F(StructureEditTest, GapsAndStartTimesThatAreNotFiniteNumbersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const EngineState before = stateOf(*engine);
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  // A negative gap is refused like one that is not finite.
  engine->insertGap(timeAt(4), timeAt(-1));
  engine->insertGap(timeAt(4), MediaTime::positiveInfinity());
  engine->updateStartTime(videoID, nan, true);
  engine->updateStartTime(videoID, std::numeric_limits<double>::infinity(), false);
  engine->moveTrack(videoID, 1, MediaTime::invalid(), true);
  EXPECT_EQ(stateOf(*engine), before);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  // One warning for each of the five calls above.
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Invalid")).size(), 5);

  engine->insertGap(timeAt(20), MediaTime::zero());  // a gap of nothing is still an undoable step
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Insert Gap"));
  // A negative start is not refused but held at 0, and the linked sound follows the video there.
  engine->updateStartTime(videoID, -3, true);
  EXPECT_EQ(track(videoID).startTimeInTimeline, MediaTime::zero());
  EXPECT_EQ(track(soundID).startTimeInTimeline, MediaTime::zero());
}

TEST_F(StructureEditTest, ALiveTrimStepChangesTheClipAndItsPartnerOnly) {
  const MediaTime length = engine->masterDuration();
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  // The video grows from 4 s to 5 s and now ends at 7 s. With the last two flags off, the step
  // records no undo and starts no work, as suits a call repeated during a drag.
  engine->trimTrack(videoID, 5, true, false, false);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(track(videoID).timeRangeInAsset.duration, timeAt(5));
  // The sound is counted at 48 kHz, so its length is compared in seconds.
  EXPECT_EQ(track(soundID).timeRangeInAsset.duration.seconds(), 5.0);
  EXPECT_EQ(engine->masterDuration(), length);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->hasPendingWork());
}

TEST_F(StructureEditTest, ATrimStopsAtTheEndOfTheMedia) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const QString file = makeSineClip(workDir.filePath(QStringLiteral("tone.wav")), 2, 0.5);
  ASSERT_FALSE(file.isEmpty());
  const double fileLength = probeEntry(file, QStringLiteral("a:0"), QStringLiteral("format=duration")).toDouble();
  ASSERT_NEAR(fileLength, 2.0, 1e-3);
  EditorTrack tone = makeClip(0, 1, 2, QUrl::fromLocalFile(file));
  // The file holds only sound.
  tone.isAudioOnly = true;
  tone.timeRangeInAsset.start = timeAt(0.5);
  engine->setTracks({tone});
  // Asks for 10 s from a source start of 0.5 s in a 2 s file, so only 1.5 s can be given.
  engine->trimTrack(tone.id(), 10, true, true, false);
  EXPECT_NEAR(track(tone.id()).timeRangeInAsset.end().seconds(), fileLength, 1e-3);
  EXPECT_NEAR(engine->masterDuration().seconds(), fileLength - 0.5, 1e-2);
}

TEST_F(StructureEditTest, DeletesClearARemovedSelectionAndRecomputeTheLength) {
  engine->setSelectedTrackIDs({laterID});
  engine->deleteClips();  // one id: the delete of the selected track (the video), not of the set
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Delete Media"));
  EXPECT_FALSE(engine->selectedTrackID());
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->tracks()[0].id(), laterID);
  // The text was on lane 3; with the sound gone, lanes 0 and 3 become 0 and 1.
  EXPECT_EQ(engine->tracks()[1].layerIndex, 1);
  drain();
  engine->deleteMedia(laterID);
  EXPECT_EQ(engine->masterDuration(), timeAt(3));  // only the text is left
  drain();

  engine->setSelectedTrackID(videoID);  // names no track any more
  engine->rippleDeleteClips();
  EXPECT_FALSE(engine->undoManager()->canRedo());
  // Two deletes, drained apart, make two steps; the ripple delete with a stale selection adds
  // none.
  EXPECT_EQ(engine->undoManager()->undoCount(), 2);
}

TEST_F(StructureEditTest, ARippleDeleteMovesThePlayheadToTheRemovedClipsStart) {
  engine->setSelectedTrackIDs({videoID});
  engine->rippleDeleteClips();
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Ripple Delete"));
  EXPECT_FALSE(engine->selectedTrackID());
  // The removed video was 4 s long, so the later clip moves from 7 s to 3 s and keeps its 1 s gap.
  EXPECT_EQ(track(laterID).startTimeInTimeline, timeAt(3));
  // The playhead is read only after the pending work, which includes any seek, has finished.
  ASSERT_TRUE(settle());
  EXPECT_EQ(engine->currentTime(), timeAt(2));
}

TEST_F(StructureEditTest, LaneRenumberingIsOneChange) {
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  // Lanes 0, 1 and 3 become 0, 1 and 2: the text moves down, the sound stays, and the next free
  // lane is 3. No undo step is recorded.
  engine->compactLayerIndices();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(track(soundID).layerIndex, 1);
  EXPECT_EQ(engine->tracks()[3].layerIndex, 2);
  EXPECT_EQ(engine->nextLayerIndex(), 3);
  EXPECT_FALSE(engine->undoManager()->canUndo());
}

}  // namespace engine_structure_edits_test
}  // namespace tovalen::test
