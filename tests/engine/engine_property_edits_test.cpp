// The engine's property edits: each undoable one as one step under its exact name, the live ones
// without a step, the volume and fade edits heard through the live mix without a rebuild, the log
// lines, and edits of an id that names no track leaving no trace.
#include "engine_test_support.h"

#include "editing/timeline_queries.h"
#include "model/json_coding.h"
#include "platform/av/player_item.h"
#include "support/media_fixtures.h"

#include <QSignalSpy>

#include <limits>

namespace tovalen::test {
namespace {

// Every test starts from this settled timeline. The linked pair lets a test tell whether an edit
// reached only the clip it names or its partner too, and the selected text is what addKeyframe
// acts on, since that call takes no id.
class TrackPropertyTest : public EngineTest {
 public:
  // Lane 0: a video clip from 2 s to 6 s with its sound on lane 1, then a clip from 7 s to 9 s;
  // lane 3: a text from 0 s to 3 s. The text is selected; the playhead is at 1 s.
  void SetUp() override {
    EngineTest::SetUp();
    const QList<EditorTrack> pair = makeVideoWithSound();
    EditorTrack text = makeText(0, 3);
    text.layerIndex = 3;
    videoID = pair[0].id();
    soundID = pair[1].id();
    textID = text.id();
    // List order matters: tests reach into the list by index, with the sound at 1 and the text at
    // 3, while lanes are set separately through layerIndex.
    engine->setTracks({pair[0], pair[1], makeClip(7, 2), text});
    engine->setSelectedTrackID(textID);
    engine->setCurrentTime(timeAt(1));
    engine->updateMasterDuration();
    // Waits out the work started by the calls above, so the generation counts and hasPendingWork
    // checks in the tests see only their own edits.
    ASSERT_TRUE(settle());
  }

  QUuid videoID, soundID, textID;
};

// Runs one table of edits through the same cycle: fresh fixture, seeded text track, edit, check,
// undo, check again. gtest also calls SetUp before this body and TearDown after it, so both have
// to tolerate being run twice in a row.
TEST_F(TrackPropertyTest, EachUndoableEditIsOneStepUnderItsNameThatUndoesAndRebuilds) {
  const QUrl lut = QUrl::fromLocalFile(QStringLiteral("/looks/teal.cube"));
  // The changed predicate serves both directions: it must hold after the edit and fail after the
  // undo, so it has to be false on the seeded timeline. It looks tracks up by id on each call
  // because the edit and the undo alter the list.
  struct Case {
    const char* actionName;
    std::function<void(NoltEditorEngine&, TrackPropertyTest&)> edit;
    std::function<bool(const TrackPropertyTest&)> changed;
  };
  // Speed Change at 0.5 turns the 4 s clip starting at 2 s into 8 s, so it ends at 10 s, and its
  // linked sound takes the same rate. The layer toggles stop at their own lane, whereas Toggle
  // Mute on the picture also silences the sound. Add Keyframe expects 2 because one is seeded at 2
  // s and the new one lands at 1 s.
  const Case cases[] = {
      {"Detach Audio", [](auto& e, auto& t) { e.detachAudio(t.soundID); },
       [](const auto& t) { return !t.track(t.videoID).linkedTrackID && !t.track(t.soundID).linkedTrackID; }},
      {"Apply LUT", [&](auto& e, auto& t) { e.applyLUT(t.videoID, lut); },
       [&](const auto& t) { return t.track(t.videoID).lutURL == lut; }},
      {"Remove LUT", [](auto& e, auto& t) { e.applyLUT(t.textID, std::nullopt); },
       [](const auto& t) { return !t.track(t.textID).lutURL; }},
      {"Speed Change", [](auto& e, auto& t) { e.changeSpeed(t.videoID, 0.5f); },
       [](const auto& t) { return t.track(t.soundID).playbackRate == 0.5f && t.track(t.videoID).endTimeInTimeline() == timeAt(10); }},
      {"Toggle Layer Visibility", [](auto& e, auto&) { e.toggleLayerVisibility(0); },
       [](const auto& t) { return !t.track(t.videoID).isVisible && t.track(t.soundID).isVisible; }},
      {"Toggle Layer Mute", [](auto& e, auto&) { e.toggleLayerMute(1); },
       [](const auto& t) { return t.track(t.soundID).volume == 0 && t.track(t.videoID).volume == 1; }},
      {"Toggle Mute", [](auto& e, auto& t) { e.toggleMute(t.videoID); },
       [](const auto& t) { return t.track(t.soundID).volume == 0 && t.track(t.videoID).volume == 0; }},
      {"Change Style", [](auto& e, auto& t) { e.changeStyle(t.videoID, TrackStyle::noir); },
       [](const auto& t) { return t.track(t.videoID).style == TrackStyle::noir; }},
      {"Add Keyframe", [](auto& e, auto&) { e.addKeyframe(timeAt(1), QPointF(0.5, 0.5), true); },
       [](const auto& t) { return t.track(t.textID).positionKeyframes().size() == 2; }},
      {"Clear Keyframes", [](auto& e, auto& t) { e.clearKeyframes(t.textID); },
       [](const auto& t) { return t.track(t.textID).positionKeyframes().isEmpty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionName);
    SetUp();
    // Gives Remove LUT and Clear Keyframes something to remove. The seeding must not record an
    // undo step, or the count of 1 below would fail.
    engine->editTracks([&](QList<EditorTrack>& tracks) {
      tracks[3].lutURL = lut;
      tracks[3].setPositionKeyframes({PositionKeyframe(timeAt(2), QPointF(0.1, 0.1))});
      tracks[3].setCropScaleKeyframes({CropScaleKeyframe(timeAt(2), 1.5f)});
    });
    // Both values are taken after seeding and before the edit, so they are the baseline for the
    // rebuild check and for the length the undo must bring back.
    const MediaTime length = engine->masterDuration();
    const int64_t generation = engine->rebuildReentrancyCounter();
    c.edit(*engine, *this);
    EXPECT_TRUE(c.changed(*this));
    EXPECT_EQ(engine->undoManager()->undoActionName(), QString::fromUtf8(c.actionName));
    EXPECT_EQ(engine->undoManager()->undoCount(), 1);
    // Checked before settling: the master duration has to be right as soon as the edit returns,
    // without waiting for the rebuild.
    EXPECT_EQ(engine->masterDuration(), timelineLength(engine->tracks()));
    ASSERT_TRUE(settle());
    EXPECT_GT(engine->rebuildReentrancyCounter(), generation);
    engine->undoManager()->undo();
    EXPECT_FALSE(c.changed(*this));
    EXPECT_EQ(engine->masterDuration(), length);
    // Clear Keyframes drops crop-scale keyframes as well as positions, which its predicate does
    // not look at; this confirms the undo restores them, and that no other case loses them.
    EXPECT_EQ(track(textID).cropScaleKeyframes().size(), 1);
    ASSERT_TRUE(settle());
    TearDown();
  }
}

TEST_F(TrackPropertyTest, AnIdOfNoTrackLeavesNoTrace) {
  const QUuid nobody = QUuid::createUuid();
  const std::function<void(NoltEditorEngine&)> edits[] = {
      [&](auto& e) { e.detachAudio(nobody); },
      [&](auto& e) { e.applyLUT(nobody, std::nullopt); },
      [&](auto& e) { e.changeSpeed(nobody, 2); },
      [&](auto& e) { e.setTrackVolume(nobody, true, 0.5f); },
      [&](auto& e) { e.toggleMute(nobody); },
      [&](auto& e) { e.updateFades(nobody, 1.0, 1.0, true); },
      [&](auto& e) { e.changeStyle(nobody, TrackStyle::vivid); },
      [&](auto& e) { e.updateCropScale(nobody, true, 2); },
      [&](auto& e) { e.clearKeyframes(nobody); },
      [](auto& e) {
        // With no id to pass, the equivalent of an unknown track is an empty selection.
        e.setSelectedTrackID(std::nullopt);
        e.addKeyframe(timeAt(1), QPointF(), true);
      },
  };
  // Created after SetUp, so the signals from building the timeline are not counted.
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  for (const auto& edit : edits) edit(*engine);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->hasPendingWork());
  EXPECT_TRUE(LogCapture::lines().isEmpty()) << LogCapture::lines().join(QLatin1Char('\n')).toStdString();
}

// The flag passed to each call decides whether playback is refreshed. With false the values are
// still stored, but only on the named clip: the linked sound keeps its volume of 1 and its fade of
// 0.
TEST_F(TrackPropertyTest, TheLiveEditsRecordNothingAndRefreshOnlyWhatTheyAreAskedTo) {
  const int64_t generation = engine->rebuildReentrancyCounter();
  engine->setTrackVolume(videoID, false, 0.3f);
  engine->updateFades(videoID, 1.5, std::nullopt, false);
  engine->updateCropScale(videoID, false, 1.4f);
  engine->addKeyframe(timeAt(1), QPointF(0.2, 0.2), false);
  EXPECT_EQ(track(videoID).volume, 0.3f);
  EXPECT_EQ(track(soundID).volume, 1.0f);
  EXPECT_EQ(track(videoID).fadeInDuration, 1.5);
  EXPECT_EQ(track(soundID).fadeInDuration, 0.0);
  EXPECT_EQ(track(videoID).cropScale, 1.4f);
  EXPECT_EQ(track(textID).positionKeyframes().size(), 1);
  EXPECT_FALSE(engine->hasPendingWork());  // no mix refresh, no rebuild

  engine->updateCropScale(videoID, true, 1.6f);
  ASSERT_TRUE(settle());
  // Exactly one more than at the start, so this also shows that the four edits above started no
  // rebuild of their own.
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->hasUnsavedChanges());
  EXPECT_FALSE(engine->isAutoSavePending());
}

// JSON has no way to write NaN or infinity, so such a value must be stopped before it reaches a
// track. One bad coordinate is enough to refuse a keyframe, and so is an invalid time.
TEST_F(TrackPropertyTest, ValuesThatAreNotFiniteNumbersAreRefusedSoTheProjectStaysSavable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  QSignalSpy changes(engine.get(), &NoltEditorEngine::tracksChanged);
  engine->setTrackVolume(videoID, true, inf);
  engine->updateFades(videoID, std::nullopt, nan, true);
  engine->updateCropScale(videoID, true, float(nan));
  engine->addKeyframe(timeAt(1), QPointF(nan, 0), true);
  engine->addKeyframe(MediaTime::invalid(), QPointF(0, 0), true);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  // One warning for each of the five refused calls.
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Invalid ")).size(), 5);
}

TEST_F(TrackPropertyTest, MuteStyleAndKeyframeEditsLogWhatTheyDid) {
  engine->setTrackVolume(videoID, false, 0.5f);
  engine->toggleMute(videoID);
  EXPECT_EQ(track(videoID).volume, 0.0f);
  drainEvents();
  engine->toggleMute(videoID);
  // Unmuting goes to full volume, not back to the 0.5 set before muting.
  EXPECT_EQ(track(videoID).volume, 1.0f);
  EXPECT_EQ(track(soundID).volume, 1.0f);
  engine->changeStyle(videoID, TrackStyle::noir);
  engine->clearKeyframes(textID);
  const QString id = uuidText(videoID);
  // The whole log is compared, so the volume change must stay silent, and muting a linked pair
  // writes one line, naming the id that was passed in.
  EXPECT_EQ(LogCapture::lines(), (QStringList{
                                     QStringLiteral("🔊 Engine: Muted track ") + id,
                                     QStringLiteral("🔊 Engine: Unmuted track ") + id,
                                     QStringLiteral("🎨 Engine: Applied style B&W Noir to track ") + id,
                                     QStringLiteral("📐 Engine: Cleared all keyframes for track ") + uuidText(textID),
                                 }));
}

TEST_F(TrackPropertyTest, TheLutPanelAsksForACubeFileAndAppliesTheChoice) {
  chooser->answer = QStringLiteral("/looks/warm.cube");
  engine->importLUT(videoID);
  EXPECT_EQ(chooser->requests, QStringList{QStringLiteral("open|Select a .cube LUT file|cube")});
  EXPECT_EQ(track(videoID).lutURL, QUrl::fromLocalFile(QStringLiteral("/looks/warm.cube")));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Apply LUT"));
  drainEvents();
  chooser->answer.reset();  // cancelled: nothing changes
  engine->importLUT(videoID);
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);
}

// A clip and its sound file linked: the volume slider is heard at once through the live mix,
// and no composition is rebuilt for it.
TEST_F(TrackPropertyTest, TheVolumeSliderIsHeardThroughTheLiveMixWithoutARebuild) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const QString tone = makeSineClip(workDir.filePath(QStringLiteral("tone.wav")), 4, 0.5);
  ASSERT_FALSE(tone.isEmpty());
  // Only the sound gets a real file; its 4 s range fills the clip's place from 2 s to 6 s.
  engine->editTracks([&](QList<EditorTrack>& tracks) {
    tracks[1].assetURL = QUrl::fromLocalFile(tone);
    tracks[1].timeRangeInAsset = MediaTimeRange{MediaTime::zero(), timeAt(4)};
  });
  bool rebuilt = false;
  engine->rebuildComposition([&] { rebuilt = true; });
  ASSERT_TRUE(runUntil([&] { return rebuilt; }));
  // Held to the end of the test: finding the same item still current shows that the edits changed
  // its mix in place.
  const auto item = player()->currentItem();
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(engine->audioTrackMap().contains(soundID));
  // The mix is addressed by composition lane, not by track id, so the sound's lane is looked up
  // once the rebuild has filled the map.
  const int32_t lane = engine->audioTrackMap().value(soundID);
  const int64_t generation = engine->rebuildReentrancyCounter();

  engine->setTrackVolume(videoID, true, 0.25f);  // the slider moves the picture's clip
  ASSERT_TRUE(settle());
  // Read on the sound's lane although the picture's id was passed, which proves the change crossed
  // the link.
  EXPECT_FLOAT_EQ(item->audioMix()->volumeAtTime(lane, timeAt(3)), 0.25f);
  engine->updateFades(soundID, std::nullopt, 2.0, true);
  ASSERT_TRUE(settle());
  // The 2 s fade-out covers 4 s to 6 s, so at 5 s half of the 0.25 volume is left: 0.125.
  EXPECT_FLOAT_EQ(item->audioMix()->volumeAtTime(lane, timeAt(5)), 0.125f);  // half-way down the fade
  EXPECT_EQ(track(videoID).fadeOutDuration, 2.0);
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation);
  EXPECT_EQ(player()->currentItem(), item);
}

}  // namespace
}  // namespace tovalen::test
