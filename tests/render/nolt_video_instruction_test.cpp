/*
 * Checks what an instruction works out from its arguments and how clips hidden by others are left
 * out of decoding. The constructor walks the video tracks, looks each up in the map from clip ID
 * to composition track ID, and fills requiredSourceTrackIDs, the keyframe map and the masking
 * flag. leaveOutHiddenClips() later shortens the required IDs by lane order and a predicate, while
 * the list of video tracks stays whole. fillsPreviewFrame(), which decides whether a clip covers
 * the frame, is tested by itself.
 */
#include "render/nolt_video_instruction.h"

#include <gtest/gtest.h>

using namespace tovalen;

namespace nolt_video_instruction_test {

// The place on the timeline stays at its default; tenSeconds() adds one for the tests where the
// span matters.
EditorTrack clip(int64_t layer, bool masking = false) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  t.layerIndex = layer;
  t.requiresAutoMasking = masking;
  return t;
}

// The range starts at 600/600 = 1 s and lasts 1200/600 = 2 s, in a timescale other than the one
// the checks use. Render size and project size are landscape and portrait, so that swapping the
// two would be noticed.
std::shared_ptr<NoltVideoInstruction> make(QList<EditorTrack> video, QHash<QUuid, int32_t> trackMap,
                                           QList<EditorTrack> text = {}) {
  return std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::make(600, 600), MediaTime::make(1200, 600)},
                                                std::move(video), std::move(text), QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                std::move(trackMap), true, MediaTime::zero(), QSizeF(1920, 1080),
                                                QSizeF(1080, 1920));
}

TEST(NoltVideoInstructionTest, RequiredSourceTracksFollowTheVideoTracksThatHaveACompositionTrack) {
  const EditorTrack a = clip(0), b = clip(1), c = clip(2);
  // b has no composition track; the others are listed in videoTracks order, not by ID.
  const auto i = make({a, b, c}, {{c.id(), 2}, {a.id(), 5}});
  ASSERT_TRUE(i->requiredSourceTrackIDs.has_value());
  // a comes first in the video list, so its track 5 precedes c's track 2. Sorting by ID would give
  // 2, 5.
  EXPECT_EQ(*i->requiredSourceTrackIDs, (std::vector<int32_t>{5, 2}));

  EXPECT_FALSE(make({b}, {})->requiredSourceTrackIDs.has_value()) << "absent, not an empty list";
  EXPECT_FALSE(make({}, {{a.id(), 1}})->requiredSourceTrackIDs.has_value()) << "a map entry without its track counts for nothing";
}

TEST(NoltVideoInstructionTest, StoresItsArgumentsAndDerivesKeyframesAndMasking) {
  EditorTrack keyed = clip(0);
  // The keyframes are given latest first, 2 s before 1 s, so that the check on the first entry
  // below can tell sorted from merely stored.
  keyed.setPositionKeyframes({PositionKeyframe(MediaTime::make(2, 1), QPointF(0.5, -0.5)),
                              PositionKeyframe(MediaTime::make(1, 1), QPointF(-1, 1))});
  const EditorTrack plain = clip(1);
  EditorTrack maskedText;
  maskedText.textPayload = QStringLiteral("Title");
  maskedText.requiresAutoMasking = true;

  const auto i = make({keyed, plain}, {{keyed.id(), 1}}, {maskedText});
  // Equality is by time and not by representation: 600/600 equals 1/1.
  EXPECT_EQ(i->timeRange.start, MediaTime::make(1, 1));
  EXPECT_EQ(i->timeRange.duration, MediaTime::make(2, 1));
  // make() passes nothing for this and the next two members, so these are the values an
  // instruction starts with.
  EXPECT_FALSE(i->enablePostProcessing);
  EXPECT_FALSE(i->containsTweening);
  EXPECT_EQ(i->passthroughTrackID, 0);
  EXPECT_TRUE(i->isPreview);
  EXPECT_EQ(i->exportStartTime, MediaTime::zero());
  EXPECT_EQ(i->renderSize, QSizeF(1920, 1080));
  EXPECT_EQ(i->projectRenderSize, QSizeF(1080, 1920));
  ASSERT_EQ(i->videoTracks.size(), 2);
  EXPECT_EQ(i->videoTracks[1].id(), plain.id());
  ASSERT_EQ(i->textTracks.size(), 1);
  EXPECT_EQ(i->trackMap.value(keyed.id()), 1);

  // Every video track has its (sorted) position keyframes in the map, an empty list included.
  ASSERT_EQ(i->keyframeMap.size(), 2);
  EXPECT_EQ(i->keyframeMap.value(keyed.id()), keyed.positionKeyframes());
  // Comparing with the track's own list would pass in any order; the time of the first entry shows
  // that 1 s comes before 2 s.
  EXPECT_EQ(i->keyframeMap.value(keyed.id()).front().time, MediaTime::make(1, 1));
  // Presence needs its own check, because value() gives an empty list for a missing key too, and
  // the next line would pass without an entry.
  EXPECT_TRUE(i->keyframeMap.contains(plain.id()));
  EXPECT_TRUE(i->keyframeMap.value(plain.id()).isEmpty());

  // Only video tracks ask for masking.
  EXPECT_FALSE(i->requiresAutoMasking);
  EXPECT_TRUE(make({plain, clip(3, true)}, {})->requiresAutoMasking);
}

TEST(NoltVideoInstructionTest, CastingAListGivesNothingWhenOneInstructionIsForeign) {
  const auto a = make({}, {});
  const auto b = make({}, {});
  auto cast = NoltVideoInstruction::castInstructions({a, b});
  ASSERT_TRUE(cast.has_value());
  ASSERT_EQ(cast->size(), 2u);
  // Compares pointers: the cast list refers to the same instruction objects, in the same order.
  EXPECT_EQ((*cast)[1], b);
  EXPECT_FALSE(NoltVideoInstruction::castInstructions({a, std::make_shared<VideoCompositionInstruction>(), b}).has_value());
  // An empty list has no foreign member, so the result is present and empty, not absent.
  EXPECT_TRUE(NoltVideoInstruction::castInstructions({})->empty());
}

// A clip on the timeline from 0 s to 10 s.
EditorTrack tenSeconds(int64_t layer) {
  EditorTrack t = clip(layer);
  t.startTimeInTimeline = MediaTime::zero();
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)};
  return t;
}

// Takes start and end, not start and duration: seconds(2, 3) is one second long.
MediaTimeRange seconds(int64_t from, int64_t to) { return MediaTimeRange::fromStartEnd(MediaTime::make(from, 1), MediaTime::make(to, 1)); }

TEST(NoltVideoInstructionTest, AClipFillsThePreviewOnlyWhenItsWholeOpaquePictureCoversTheFrame) {
  struct Case {
    const char* what;
    std::function<void(EditorTrack&)> change;
    QSize source;
    MediaTimeRange span;
    bool fills;
  };
  // The frame is 1920 x 1080. 854 x 480 scaled to its width is about 1079.2 rows high, and even
  // that sliver of uncovered frame counts as not filling. A 2 s fade-in takes up 0 s to 2 s and a
  // 2 s fade-out 8 s to 10 s: the span 2 s to 8 s touches both without overlapping, so the clip
  // fills, while 1 s to 3 s and 7 s to 9 s reach into a fade.
  const std::vector<Case> cases = {
      {"the frame's shape, larger", [](EditorTrack&) {}, QSize(3840, 2160), seconds(0, 10), true},
      {"the frame's shape, smaller", [](EditorTrack&) {}, QSize(1280, 720), seconds(2, 3), true},
      {"a little wider than the frame: bands above and below", [](EditorTrack&) {}, QSize(854, 480), seconds(0, 10), false},
      {"portrait in a landscape frame", [](EditorTrack&) {}, QSize(1080, 1920), seconds(0, 10), false},
      {"source size unknown", [](EditorTrack&) {}, QSize(), seconds(0, 10), false},
      {"an inset", [](EditorTrack& t) { t.layoutPreference = LayoutPreference::pip; }, QSize(1920, 1080), seconds(0, 10), false},
      {"a cell of a split", [](EditorTrack& t) { t.layoutPreference = LayoutPreference::split; }, QSize(1920, 1080), seconds(0, 10), false},
      {"masked", [](EditorTrack& t) { t.requiresAutoMasking = true; }, QSize(1920, 1080), seconds(0, 10), false},
      {"fading in during the span", [](EditorTrack& t) { t.fadeInDuration = 2; }, QSize(1920, 1080), seconds(1, 3), false},
      {"after its fade-in", [](EditorTrack& t) { t.fadeInDuration = 2; }, QSize(1920, 1080), seconds(2, 8), true},
      {"fading out during the span", [](EditorTrack& t) { t.fadeOutDuration = 2; }, QSize(1920, 1080), seconds(7, 9), false},
      {"before its fade-out", [](EditorTrack& t) { t.fadeOutDuration = 2; }, QSize(1920, 1080), seconds(2, 8), true},
      {"starting after the span starts", [](EditorTrack& t) { t.startTimeInTimeline = MediaTime::make(1, 1); }, QSize(1920, 1080),
       seconds(0, 5), false},
      {"ending before the span ends", [](EditorTrack&) {}, QSize(1920, 1080), seconds(5, 11), false},
  };
  for (const Case& c : cases) {
    // A fresh track for each case, so that one case's change does not carry over to the next.
    EditorTrack t = tenSeconds(3);
    c.change(t);
    EXPECT_EQ(fillsPreviewFrame(t, c.source, QSizeF(1920, 1080), c.span), c.fills) << c.what;
  }
}

TEST(NoltVideoInstructionTest, ClipsUnderOneThatHidesThemAreNotRequired) {
  // top and beside share lane 2; unplaced lies above them all on lane 5 but gets no track.
  const EditorTrack low = clip(0), middle = clip(1), top = clip(2), beside = clip(2), unplaced = clip(5);
  struct Case {
    const char* what;
    QList<EditorTrack> video;
    QList<QUuid> hiding;  // the clips that fill the frame
    std::vector<int32_t> required;
  };
  // In the fourth case top hides lanes 0 and 1, which drops tracks 1 and 2. beside, on top's own
  // lane, stays, and its 4 precedes 3 because it comes first in the video list. In the last case
  // the hiding clip has no picture to show, so dropping the clips below would leave the frame
  // empty.
  const std::vector<Case> cases = {
      {"nothing hides", {low, middle, top}, {}, {1, 2, 3}},
      {"the top clip hides both below", {low, middle, top}, {top.id()}, {3}},
      {"the middle clip hides the lowest only", {low, middle, top}, {middle.id()}, {2, 3}},
      {"a clip on the same lane is not hidden", {low, middle, beside, top}, {top.id()}, {4, 3}},
      {"a clip without a composition track hides nothing", {low, middle, unplaced}, {unplaced.id()}, {1, 2}},
  };
  for (const Case& c : cases) {
    // The map is the same for all cases; entries whose clip is not in the case's video list add no
    // required track.
    const auto i = make(c.video, {{low.id(), 1}, {middle.id(), 2}, {top.id(), 3}, {beside.id(), 4}});
    // The predicate answers from the case's list, which keeps lane order apart from the geometry
    // and fades that fillsPreviewFrame() weighs. The call changes the instruction in place.
    i->leaveOutHiddenClips([&c](const EditorTrack& t) { return c.hiding.contains(t.id()); });
    ASSERT_TRUE(i->requiredSourceTrackIDs.has_value()) << c.what;
    EXPECT_EQ(*i->requiredSourceTrackIDs, c.required) << c.what;
    EXPECT_EQ(i->videoTracks.size(), c.video.size()) << c.what << ": the compositor still knows every clip";
  }
}

}  // namespace nolt_video_instruction_test
