// The split at the playhead, the gap cut's pieces and the join, over plain track lists.
#include "editing/split_join.h"
#include "editing/timeline_queries.h"
#include "editing/timing_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovalen::test {
namespace {

// Both helpers give positions in the source file, not on the timeline; the two differ by the
// clip's start and, at other speeds, by its rate.
double sourceStart(const EditorTrack& t) { return t.timeRangeInAsset.start.seconds(); }
double sourceEnd(const EditorTrack& t) { return t.timeRangeInAsset.end().seconds(); }

// 3.51 s at 30 fps is frame 105.3, rounded to 105, which is 3.5 s. The clip starts at 2 s on the
// timeline and at 10 s in its source, so the cut lies 1.5 s in, at 11.5 s of source, for the video
// and its sound alike.
TEST(SplitTest, CutsTheClipAndItsPartnerOnTheFrameGridAndLinksTheRightPieces) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  const QUuid video = tracks[0].id(), sound = tracks[1].id();
  const std::optional<QUuid> right = edits::splitTrack(tracks, video, timeAt(3.51), 30);
  ASSERT_TRUE(right);
  ASSERT_EQ(tracks.size(), 4);
  // The left pieces keep their ids and links and end at the cut, on frame 105 of 30 fps.
  EXPECT_EQ(tracks[0].id(), video);
  EXPECT_EQ(sourceStart(tracks[0]), 10.0);
  EXPECT_EQ(sourceEnd(tracks[0]), 11.5);
  EXPECT_EQ(tracks[0].linkedTrackID, sound);
  EXPECT_EQ(sourceEnd(tracks[1]), 11.5);
  EXPECT_EQ(tracks[1].linkedTrackID, video);
  // The right pieces are appended, the video's first, and name each other.
  EXPECT_EQ(tracks[2].id(), *right);
  EXPECT_EQ(tracks[2].startTimeInTimeline, timeAt(3.5));
  // The new start is stored at timescale 600000, finer than the source's own, so the cut time
  // survives without a coarse rounding.
  EXPECT_EQ(tracks[2].startTimeInTimeline.timescale(), 600000);
  EXPECT_EQ(tracks[2].layerIndex, 0);
  EXPECT_EQ(sourceStart(tracks[2]), 11.5);
  EXPECT_EQ(sourceEnd(tracks[2]), 14.0);
  EXPECT_EQ(tracks[3].startTimeInTimeline, timeAt(3.5));
  // The sound's remaining 2.5 s stay in its own timescale, 2.5 x 48000 = 120000, so no samples are
  // lost to a conversion.
  EXPECT_EQ(tracks[3].timeRangeInAsset.duration, MediaTime::make(120000, 48000));
  EXPECT_EQ(tracks[2].linkedTrackID, tracks[3].id());
  EXPECT_EQ(tracks[3].linkedTrackID, tracks[2].id());
}

// Which of the pair is named decides how the time is rounded. Through the sound, 3.51 s is not
// moved to a frame: 1.51 x 48000 = 72480. Its video is still cut at 3.5 s, so the two left pieces
// differ by 0.01 s.
TEST(SplitTest, AnAudioClipIsCutAtItsOwnTimescaleAndItsVideoOnTheFrameGrid) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  ASSERT_TRUE(edits::splitTrack(tracks, tracks[1].id(), timeAt(3.51), 30));
  EXPECT_EQ(tracks[1].timeRangeInAsset.duration, MediaTime::make(72480, 48000));  // 1.51 s of sound
  EXPECT_EQ(sourceEnd(tracks[0]), 11.5);                                          // the video: frame 105
}

// The limit is 0.05 s on either side of the cut. One frame is 0.033 s at 30 fps and 0.04 s at 25
// fps, both too short, while two frames at 30 fps are 0.067 s and pass. A refused cut returns
// nothing and leaves the single clip in the list.
TEST(SplitTest, PiecesShorterThanATwentiethOfASecondAreRefused) {
  struct Case {
    const char* name;
    double time;
    int32_t fps;
    bool cut;
  };
  const Case cases[] = {
      {"one frame after the start at 30 fps", 2 + 1.0 / 30, 30, false},
      {"one frame before the end at 25 fps", 6 - 0.04, 25, false},
      {"two frames after the start at 30 fps", 2 + 2.0 / 30, 30, true},
      {"a frame rate of 0 uses 30: 3.51 s is 3.5 s", 3.51, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<EditorTrack> tracks{makeClip(2, 4)};
    const std::optional<QUuid> right = edits::splitTrack(tracks, tracks[0].id(), timeAt(c.time), c.fps);
    EXPECT_EQ(right.has_value(), c.cut);
    EXPECT_EQ(tracks.size(), c.cut ? 2 : 1);
    // splitPoint on the time from splitCutTime must give the same answer as splitTrack, so that a
    // caller can ask beforehand whether a cut is possible.
    EXPECT_EQ(edits::splitPoint(makeClip(2, 4), edits::splitCutTime(makeClip(2, 4), timeAt(c.time), c.fps)).has_value(), c.cut);
  }
  // The table only shows that a rate of 0 allows the cut; here its place is checked too. 3.5 s is
  // a frame at 30 fps, so 0 falls back to 30 here, not to 1 as in edits::frameGridStart.
  QList<EditorTrack> tracks{makeClip(2, 4)};
  edits::splitTrack(tracks, tracks[0].id(), timeAt(3.51), 0);
  EXPECT_EQ(startOf(tracks[1]), 3.5);
}

// The sound runs from 2 s to 3 s, so a cut at 4 s misses it and only the video gains a piece. The
// right piece is then linked to the whole sound, as there is no right half to name.
TEST(SplitTest, APartnerThatDoesNotSpanTheCutStaysWholeAndIsNamedByTheRightPiece) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  tracks[1].timeRangeInAsset.duration = MediaTime::make(48000, 48000);  // the sound ends at 3 s
  const std::optional<QUuid> right = edits::splitTrack(tracks, tracks[0].id(), timeAt(4), 30);
  ASSERT_TRUE(right);
  ASSERT_EQ(tracks.size(), 3);
  EXPECT_EQ(tracks[2].linkedTrackID, tracks[1].id());
  EXPECT_EQ(tracks[1].timeRangeInAsset.duration, MediaTime::make(48000, 48000));
}

// The start and the end themselves do not count as inside, and neither does a playhead within
// about a millionth of a second of them: 2.0000005 s is refused and 2.0000011 s is accepted.
TEST(SplitTest, TheBoundaryTestWantsThePlayheadStrictlyInside) {
  const EditorTrack clip = makeClip(2, 4);
  EXPECT_FALSE(edits::isStrictlyInside(clip, timeAt(2)));
  EXPECT_FALSE(edits::isStrictlyInside(clip, timeAt(6)));
  EXPECT_FALSE(edits::isStrictlyInside(clip, timeAt(7)));
  EXPECT_TRUE(edits::isStrictlyInside(clip, MediaTime::make(20000011, 10000000)));
  EXPECT_FALSE(edits::isStrictlyInside(clip, MediaTime::make(20000005, 10000000)));
  EXPECT_EQ(edits::snapToFrameGrid(timeAt(3.51), 30), timeAt(3.5));
  // This snap answers at timescale 600, whereas the start of a right piece after a split is stored
  // at 600000.
  EXPECT_EQ(edits::snapToFrameGrid(timeAt(3.51), 30).timescale(), 600);
}

// A clip that carries every kind of content a piece must keep.
EditorTrack richClip() {
  EditorTrack t = makeClip(2, 8);
  t.timeRangeInAsset.start = timeAt(10);
  t.playbackRate = 2;  // 8 s of source play in 4 s: 2 s to 6 s
  t.lutURL = QUrl::fromLocalFile(QStringLiteral("/looks/teal.cube"));
  t.cropScale = 2;
  t.setCropScaleKeyframes({CropScaleKeyframe{timeAt(2), 1.5f}, CropScaleKeyframe{timeAt(5), 2.5f}});
  t.setPositionKeyframes({PositionKeyframe{timeAt(3), QPointF(0.1, 0.2)}});
  t.shapePayload = ShapePayload{};
  t.drawingPayload = DrawingPayload{};
  t.effectPayload = EffectPayload{};
  t.emojiPayload = EmojiPayload{};
  t.audioTrackIndex = 1;
  t.imageFitMode = ImageFitMode::fill;
  t.overlayAnimation = TrackAnimation::pulse;
  t.maskFaces = true;
  t.maskText = true;
  t.temperature = 5000;
  t.tint = 0.2f;
  t.vignette = 0.3f;
  t.beautyIntensity = 0.4f;
  t.imageTransition = ImageTransition::pageCurl;
  t.imageTransitionDuration = 0.5;
  return t;
}

// Keyframes are compared as whole lists, so both pieces must carry each key of the clip unchanged;
// they are not shared out at the cut. The image transition is left out because the two pieces
// differ in it, which the caller checks.
void expectSameContent(const EditorTrack& piece, const EditorTrack& clip) {
  EXPECT_EQ(piece.lutURL, clip.lutURL);
  EXPECT_EQ(piece.cropScale, clip.cropScale);
  EXPECT_EQ(piece.cropScaleKeyframes(), clip.cropScaleKeyframes());
  EXPECT_EQ(piece.positionKeyframes(), clip.positionKeyframes());
  EXPECT_EQ(piece.playbackRate, clip.playbackRate);
  EXPECT_EQ(piece.shapePayload, clip.shapePayload);
  EXPECT_EQ(piece.drawingPayload, clip.drawingPayload);
  EXPECT_EQ(piece.effectPayload, clip.effectPayload);
  EXPECT_EQ(piece.emojiPayload, clip.emojiPayload);
  EXPECT_EQ(piece.audioTrackIndex, clip.audioTrackIndex);
  EXPECT_EQ(piece.imageFitMode, clip.imageFitMode);
  EXPECT_EQ(piece.overlayAnimation, clip.overlayAnimation);
  EXPECT_TRUE(piece.maskFaces && piece.maskText);
  EXPECT_EQ(piece.temperature, clip.temperature);
  EXPECT_EQ(piece.tint, clip.tint);
  EXPECT_EQ(piece.vignette, clip.vignette);
  EXPECT_EQ(piece.beautyIntensity, clip.beautyIntensity);
}

// Both ways of cutting a clip in two: the split and the gap insertion (with no gap).
struct CutKind {
  const char* name;
  // The id names the clip to split. The gap variant ignores it, as insertGap takes only a time and
  // a length and finds the clips to cut by itself.
  std::function<void(QList<EditorTrack>&, const QUuid&, double)> cut;
};

// Both ways must give the same two pieces, so a field added to the track has to survive each of
// them. With a gap of zero length the right piece starts at the cut, as it does after a split.
TEST(PieceTest, BothPiecesKeepTheContentAndTheRightOnePlaysOnAtTheClipsSpeed) {
  const CutKind kinds[] = {
      {"split", [](QList<EditorTrack>& tracks, const QUuid& id, double t) { edits::splitTrack(tracks, id, timeAt(t), 30); }},
      {"gap", [](QList<EditorTrack>& tracks, const QUuid&, double t) { edits::insertGap(tracks, timeAt(t), MediaTime::zero()); }},
  };
  for (const CutKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // This copy stays as it was before the cut and is what both pieces are compared with, since
    // tracks[0] itself is shortened.
    const EditorTrack clip = richClip();
    QList<EditorTrack> tracks{clip};
    kind.cut(tracks, clip.id(), 3.5);
    ASSERT_EQ(tracks.size(), 2);
    const EditorTrack& left = tracks[0];
    const EditorTrack& right = tracks[1];
    expectSameContent(left, clip);
    expectSameContent(right, clip);
    EXPECT_NE(right.id(), clip.id());
    // 1.5 s of timeline at speed 2 is 3 s of source.
    EXPECT_EQ(sourceEnd(left), 13.0);
    EXPECT_EQ(sourceStart(right), 13.0);
    EXPECT_EQ(sourceEnd(right), 18.0);
    EXPECT_EQ(startOf(right), 3.5);
    // Timeline ends are derived from the source length and the playback rate, so they are compared
    // with a small tolerance, unlike the source times above.
    EXPECT_NEAR(left.endTimeInTimeline().seconds(), 3.5, 1e-6);
    EXPECT_NEAR(right.endTimeInTimeline().seconds(), 6.0, 1e-6);
    // The page flip leaves with the clip's outgoing end.
    EXPECT_FALSE(left.imageTransition);
    EXPECT_EQ(left.imageTransitionDuration, 0);
    EXPECT_EQ(right.imageTransition, ImageTransition::pageCurl);
    EXPECT_EQ(right.imageTransitionDuration, 0.5);
  }
}

// Joining is the inverse of splitting for the pair: one call merges the video and then its sound.
// The left pieces are kept with their ids, and the right ones are reported as removed, in the same
// order. The cut is at 3.5 s, already a frame at 30 fps, so nothing is rounded on the way.
TEST(JoinTest, ASplitClipAndItsPartnerJoinBackIntoWhatTheyWere) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  // The copy keeps the old values when tracks is changed, as QList shares its data only until one
  // side is written to.
  const QList<EditorTrack> before = tracks;
  ASSERT_TRUE(edits::splitTrack(tracks, tracks[0].id(), timeAt(3.5), 30));
  const QUuid rightVideo = tracks[2].id(), rightSound = tracks[3].id();
  const QList<edits::Join> joins = edits::joinTracks(tracks, before[0].id());
  ASSERT_EQ(joins.size(), 2);
  EXPECT_EQ(joins[0].kept, before[0].id());
  EXPECT_EQ(joins[0].removed, rightVideo);
  EXPECT_EQ(joins[1].kept, before[1].id());
  EXPECT_EQ(joins[1].removed, rightSound);
  ASSERT_EQ(tracks.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tracks[i].id(), before[i].id());
    EXPECT_EQ(tracks[i].timeRangeInAsset, before[i].timeRangeInAsset);
    EXPECT_EQ(tracks[i].startTimeInTimeline, before[i].startTimeInTimeline);
  }
}

// The lengths are added in source time: 3 s and 5 s make 8 s. Adding the timeline lengths, 1.5 s
// and 2.5 s, would give 4 s and halve the clip. At speed 2 the 8 s end at 2 + 4 = 6 s.
TEST(JoinTest, APieceOfAFastClipJoinsBackWithItsSourceLengths) {
  QList<EditorTrack> tracks{richClip()};
  ASSERT_TRUE(edits::splitTrack(tracks, tracks[0].id(), timeAt(3.5), 30));
  ASSERT_EQ(edits::joinTracks(tracks, tracks[0].id()).size(), 1);
  ASSERT_EQ(tracks.size(), 1);
  EXPECT_EQ(tracks[0].timeRangeInAsset.duration, timeAt(8));
  EXPECT_EQ(tracks[0].endTimeInTimeline(), timeAt(6));
}

// The unchanged second clip continues the first in both senses: it starts at 6 s on the timeline,
// where the first ends, and at 14 s in the source. Each other row disturbs one condition, except
// the second, which shifts both times by 0.0000005 s and stays within the tolerance. A shift of
// 0.00001 s is too much.
TEST(JoinTest, OnlyAClipThatContinuesTheFirstIsJoined) {
  const QUrl otherFile = QUrl::fromLocalFile(QStringLiteral("/media/other.mp4"));
  struct Case {
    const char* name;
    std::function<void(EditorTrack& second)> change;
    bool joined;
  };
  const Case cases[] = {
      {"the piece after a cut", [](EditorTrack&) {}, true},
      {"0.0000005 s later in time and source", [](EditorTrack& b) {
         b.startTimeInTimeline = b.startTimeInTimeline + MediaTime::make(5, 10000000);
         b.timeRangeInAsset.start = b.timeRangeInAsset.start + MediaTime::make(5, 10000000);
       }, true},
      {"0.00001 s later", [](EditorTrack& b) { b.startTimeInTimeline = b.startTimeInTimeline + MediaTime::make(1, 100000); }, false},
      {"an unrelated part of the same file", [](EditorTrack& b) { b.timeRangeInAsset.start = timeAt(30); }, false},
      {"another file", [&](EditorTrack& b) { b.assetURL = otherFile; }, false},
      {"another lane", [](EditorTrack& b) { b.layerIndex = 1; }, false},
      {"another speed", [](EditorTrack& b) { b.playbackRate = 2; }, false},
      {"another text", [](EditorTrack& b) { b.textPayload = QStringLiteral("Bye"); }, false},
      {"another image", [](EditorTrack& b) { b.imageURL = QUrl::fromLocalFile(QStringLiteral("/b.png")); }, false},
      {"another shape", [](EditorTrack& b) { b.shapePayload = ShapePayload{}; }, false},
      {"another audio track of the file", [](EditorTrack& b) { b.audioTrackIndex = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack first = makeClip(2, 4);
    first.timeRangeInAsset.start = timeAt(10);
    EditorTrack second = makeClip(6, 2);
    second.timeRangeInAsset.start = timeAt(14);
    c.change(second);
    QList<EditorTrack> tracks{second, first};  // the follower is found anywhere in the list
    // The later clip is the first argument and the clip it should continue is the second.
    EXPECT_EQ(edits::isContiguous(second, first), c.joined);
    EXPECT_EQ(edits::joinTracks(tracks, first.id()).size(), c.joined ? 1 : 0);
    ASSERT_EQ(tracks.size(), c.joined ? 1 : 2);
    if (c.joined) {
      // The joined length is 4 + 2 = 6 s in each joined row, so the tiny shift in the tolerance
      // row is not added to it.
      EXPECT_EQ(tracks[0].timeRangeInAsset.duration, timeAt(6));
    }
  }
}

// The two clips would join if the first were named. Asked for the second, joinTracks looks for a
// clip that starts at its end, 8 s, finds none and leaves the list alone.
TEST(JoinTest, JoiningLooksAfterTheClipNotBeforeIt) {
  EditorTrack first = makeClip(2, 4);
  EditorTrack second = makeClip(6, 2);
  second.timeRangeInAsset.start = timeAt(4);
  QList<EditorTrack> tracks{first, second};
  EXPECT_TRUE(edits::joinTracks(tracks, second.id()).isEmpty());
  EXPECT_EQ(tracks.size(), 2);
}

// The follower continues the video at 6 s on the timeline and 14 s in the source but has no linked
// sound. The video still grows, only one join is reported, and the sound keeps its 192000 / 48000
// = 4 s, now ending before its video does.
TEST(JoinTest, AClipWhoseFollowerHasNoPartnerIsJoinedAlone) {
  QList<EditorTrack> tracks = makeVideoWithSound();
  EditorTrack follower = makeClip(6, 2);
  follower.timeRangeInAsset.start = timeAt(14);
  tracks.append(follower);
  const QList<edits::Join> joins = edits::joinTracks(tracks, tracks[0].id());
  ASSERT_EQ(joins.size(), 1);
  EXPECT_EQ(tracks.size(), 2);
  EXPECT_EQ(tracks[1].timeRangeInAsset.duration, MediaTime::make(192000, 48000));
}

}  // namespace
}  // namespace tovalen::test
