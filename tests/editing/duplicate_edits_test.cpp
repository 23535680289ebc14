// Copies of a track on a new top lane: what the copy keeps and where it goes.
#include "editing/duplicate_edits.h"
#include "editing/timeline_queries.h"
#include "track_makers.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

TEST(DuplicateTest, ATextCopyIsNudgedTowardsTheLowerRightUpToTheEdgeMargin) {
  struct Case {
    QPointF from, to;
  };
  const Case cases[] = {{{0.5, 0.5}, {0.55, 0.55}}, {{0.88, 0.3}, {0.9, 0.35}}, {{0.95, 0.95}, {0.9, 0.9}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.x());
    EditorTrack text = makeText(1, 2);
    // The text is on lane 2 and the other clip on lane 3, so lane 4 shows that the copy goes above
    // the whole list and not just above its source.
    text.layerIndex = 2;
    text.normalizedTextPosition = c.from;
    const QUuid partner = QUuid::createUuid();
    text.linkedTrackID = partner;
    EditorTrack top = makeClip(0, 1, 3);
    QList<EditorTrack> tracks{text, top};
    const std::optional<edits::Duplicate> copy = edits::duplicateText(tracks, text.id());
    ASSERT_TRUE(copy);
    ASSERT_EQ(tracks.size(), 3);
    const EditorTrack& t = tracks[2];
    EXPECT_EQ(t.id(), copy->id);
    EXPECT_NE(t.id(), text.id());
    EXPECT_EQ(t.layerIndex, 4);
    EXPECT_EQ(copy->layerIndex, 4);
    EXPECT_DOUBLE_EQ(t.normalizedTextPosition.x(), c.to.x());
    EXPECT_DOUBLE_EQ(t.normalizedTextPosition.y(), c.to.y());
    EXPECT_EQ(t.textPayload, text.textPayload);
    EXPECT_EQ(t.startTimeInTimeline, text.startTimeInTimeline);
    // A text copy keeps the link of its source, unlike the clip copy in the next test, which drops
    // it.
    EXPECT_EQ(t.linkedTrackID, partner);
  }

  // A clip without text and an id that is not in the list both give no result, and the list keeps
  // its size.
  QList<EditorTrack> tracks{makeClip(0, 1)};
  EXPECT_FALSE(edits::duplicateText(tracks, tracks[0].id()));
  EXPECT_FALSE(edits::duplicateText(tracks, QUuid::createUuid()));
  EXPECT_EQ(tracks.size(), 1);
}

// Fields are set to distinct values first, so that one dropped by the copy shows up as a mismatch.
TEST(DuplicateTest, AClipCopyKeepsEverythingButItsIdLaneAndLink) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  EditorTrack& s = tracks[0];
  s.lutURL = QUrl::fromLocalFile(QStringLiteral("/looks/teal.cube"));
  s.playbackRate = 2;
  s.setCropScaleKeyframes({CropScaleKeyframe{timeAt(3), 1.5f}});
  s.setPositionKeyframes({PositionKeyframe{timeAt(2), QPointF(0.1, 0.2)}});
  s.emojiPayload = EmojiPayload(QStringLiteral("🎉"), TrackAnimation::spin, 1.5f);
  s.maskFaces = true;
  s.temperature = 5000;
  s.cropScale = 1.3f;
  s.audioTrackIndex = 1;
  s.overlayAnimation = TrackAnimation::pulse;
  s.imageTransition = ImageTransition::pageCurl;
  s.imageTransitionDuration = 0.5;
  s.setRemoveBackground(true);
  // Appending may move the list's storage, so s must not be used from here on; source and c are
  // taken again once duplicateClip has added its track.
  tracks.append(makeClip(0, 1, 5));
  tracks.last().layerIndex = 0;  // lanes 0 and 1 in use: the copy goes to 2, never below

  const std::optional<edits::Duplicate> copy = edits::duplicateClip(tracks, tracks[0].id());
  ASSERT_TRUE(copy);
  const EditorTrack& source = tracks[0];
  const EditorTrack& c = tracks.last();
  EXPECT_EQ(c.id(), copy->id);
  EXPECT_EQ(c.layerIndex, 2);
  EXPECT_FALSE(c.linkedTrackID);
  // Only the copy loses the link. The source stays paired with its sound, so the pair still moves
  // and splits together.
  EXPECT_TRUE(source.linkedTrackID);
  EXPECT_EQ(tracks.size(), 4) << "the sound is not copied";
  EXPECT_EQ(c.startTimeInTimeline, source.startTimeInTimeline);
  EXPECT_EQ(c.timeRangeInAsset.start, source.timeRangeInAsset.start);
  // The source plays at speed 2, so equal ends need both the source length and the speed to be
  // carried over.
  EXPECT_EQ(c.endTimeInTimeline(), source.endTimeInTimeline());
  EXPECT_EQ(c.lutURL, source.lutURL);
  EXPECT_EQ(c.playbackRate, 2.0f);
  EXPECT_EQ(c.cropScaleKeyframes().size(), 1);
  EXPECT_EQ(c.positionKeyframes().size(), 1);
  EXPECT_EQ(c.emojiPayload, source.emojiPayload);
  EXPECT_TRUE(c.maskFaces);
  EXPECT_EQ(c.temperature, 5000.0f);
  EXPECT_EQ(c.cropScale, 1.3f);
  EXPECT_EQ(c.audioTrackIndex, 1);
  EXPECT_EQ(c.overlayAnimation, TrackAnimation::pulse);
  EXPECT_EQ(c.imageTransition, ImageTransition::pageCurl);
  EXPECT_EQ(c.imageTransitionDuration, 0.5);
  EXPECT_TRUE(c.removeBackground());
  EXPECT_EQ(c.assetURL, source.assetURL);

  EXPECT_FALSE(edits::duplicateClip(tracks, QUuid::createUuid()));
}

}  // namespace
}  // namespace tovalen::test
