#include "render/nolt_video_instruction.h"

#include <gtest/gtest.h>

using namespace tovalen;

namespace {

EditorTrack clip(int64_t layer, bool masking = false) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
  t.layerIndex = layer;
  t.requiresAutoMasking = masking;
  return t;
}

std::shared_ptr<NoltVideoInstruction> make(QList<EditorTrack> video, QHash<QUuid, int32_t> trackMap,
                                           QList<EditorTrack> text = {}) {
  return std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::make(600, 600), MediaTime::make(1200, 600)},
                                                std::move(video), std::move(text), QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                std::move(trackMap), true, MediaTime::zero(), QSizeF(1920, 1080),
                                                QSizeF(1080, 1920));
}

}  // namespace

TEST(NoltVideoInstructionTest, RequiredSourceTracksFollowTheVideoTracksThatHaveACompositionTrack) {
  const EditorTrack a = clip(0), b = clip(1), c = clip(2);
  // b has no composition track; the others are listed in videoTracks order, not by ID.
  const auto i = make({a, b, c}, {{c.id(), 2}, {a.id(), 5}});
  ASSERT_TRUE(i->requiredSourceTrackIDs.has_value());
  EXPECT_EQ(*i->requiredSourceTrackIDs, (std::vector<int32_t>{5, 2}));

  EXPECT_FALSE(make({b}, {})->requiredSourceTrackIDs.has_value()) << "absent, not an empty list";
  EXPECT_FALSE(make({}, {{a.id(), 1}})->requiredSourceTrackIDs.has_value()) << "a map entry without its track counts for nothing";
}

TEST(NoltVideoInstructionTest, StoresItsArgumentsAndDerivesKeyframesAndMasking) {
  EditorTrack keyed = clip(0);
  keyed.setPositionKeyframes({PositionKeyframe(MediaTime::make(2, 1), QPointF(0.5, -0.5)),
                              PositionKeyframe(MediaTime::make(1, 1), QPointF(-1, 1))});
  const EditorTrack plain = clip(1);
  EditorTrack maskedText;
  maskedText.textPayload = QStringLiteral("Title");
  maskedText.requiresAutoMasking = true;

  const auto i = make({keyed, plain}, {{keyed.id(), 1}}, {maskedText});
  EXPECT_EQ(i->timeRange.start, MediaTime::make(1, 1));
  EXPECT_EQ(i->timeRange.duration, MediaTime::make(2, 1));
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
  EXPECT_EQ(i->keyframeMap.value(keyed.id()).front().time, MediaTime::make(1, 1));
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
  EXPECT_EQ((*cast)[1], b);
  EXPECT_FALSE(NoltVideoInstruction::castInstructions({a, std::make_shared<VideoCompositionInstruction>(), b}).has_value());
  EXPECT_TRUE(NoltVideoInstruction::castInstructions({})->empty());
}
