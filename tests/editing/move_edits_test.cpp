// Lanes for new tracks, single and multi-clip drops, shifts and the snap to the previous clip.
#include "editing/move_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovalen::test {
namespace {



// An empty list starts at lane 0, yet a list whose only lane is -2 gives -1: the result is the
// highest lane plus one, without a floor at zero.
TEST(MoveTest, NextLaneIsOnePastTheHighest) {
  EXPECT_EQ(edits::nextLayerIndex({}), 0);
  EXPECT_EQ(edits::nextLayerIndex({makeClip(0, 1, 0), makeClip(0, 1, 2)}), 3);
  EXPECT_EQ(edits::nextLayerIndex({makeClip(0, 1, -2)}), -1);
}

// The time is multiplied by the frame rate and rounded: 1.016 s at 30 fps is 30.48, frame 30, and
// 1.017 s is 30.51, frame 31. A rate of 0 counts as 1, so 2.4 s becomes 2/1. At 1 fps, 2.5 s gives
// 3, where rounding half to even would give 2. Negative and NaN times end at zero on the requested
// timescale.
TEST(MoveTest, TheFrameGridRoundsHalfAwayFromZeroAndNeverGoesBelowZero) {
  struct Case {
    double seconds;
    int32_t fps;
    int64_t value;
    int32_t timescale;
  };
  const Case cases[] = {
      {1.016, 30, 30, 30}, {1.017, 30, 31, 30}, {1.0166, 30, 30, 30}, {1.0167, 30, 31, 30},
      {2.4, 0, 2, 1},      {2.5, 1, 3, 1},      {-1, 30, 0, 30},      {std::nan(""), 30, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const MediaTime t = edits::frameGridStart(c.seconds, c.fps);
    EXPECT_EQ(t.value(), c.value);
    EXPECT_EQ(t.timescale(), c.timescale);
  }
  // 1e300 s times 30 is far beyond a 64-bit integer, and the result must still be a usable number.
  EXPECT_TRUE(edits::frameGridStart(1e300, 30).isNumeric());
}

// The last argument says whether the partner follows. With it, the partner takes the same start
// and the lane above, 4 + 1 = 5.
TEST(MoveTest, ASingleDropPutsThePartnerOnTheLaneAboveAndNothingBelowZero) {
  EditorTrack video = makeClip(0, 4);
  EditorTrack sound = makeClip(0, 4, 1);
  linkPair(video, sound);
  QList<EditorTrack> tracks{video, sound};
  EXPECT_TRUE(edits::moveTrack(tracks, video.id(), 4, timeAt(10), true));
  EXPECT_EQ(tracks[0].layerIndex, 4);
  EXPECT_EQ(tracks[1].layerIndex, 5);
  EXPECT_EQ(startOf(tracks[0]), 10.0);
  EXPECT_EQ(startOf(tracks[1]), 10.0);
  // Without the partner flag the sound stays at 10 s, while the video's start of -2 s is raised to
  // zero.
  EXPECT_TRUE(edits::moveTrack(tracks, video.id(), 1, timeAt(-2), false));
  EXPECT_EQ(tracks[0].startTimeInTimeline, MediaTime::zero());
  EXPECT_EQ(startOf(tracks[1]), 10.0);
  EXPECT_FALSE(edits::moveTrack(tracks, QUuid::createUuid(), 1, timeAt(1), true));
}

// The offset is added to the start and the sum is rounded to a frame: 1.0167 s is 30.501 frames,
// so 31, and 5.0167 s is 150.501, so 151. The partner has no entry in the table and moves from its
// own start, 2.0167 s to frame 61.
TEST(MoveTest, AMultiDropMovesFromTheDragStartsOnTheFrameGrid) {
  EditorTrack a = makeClip(1, 1);
  EditorTrack b = makeClip(5, 1);
  EditorTrack partner = makeClip(2, 1, 1);
  a.linkedTrackID = partner.id();
  const EditorTrack unselectedPartner = makeClip(3, 1, 2);
  b.linkedTrackID = unselectedPartner.id();
  QList<EditorTrack> tracks{a, b, partner, unselectedPartner};
  tracks[0].startTimeInTimeline = timeAt(9);  // where the drag left it; the table says where it began
  const QHash<QUuid, MediaTime> dragStarts{{a.id(), timeAt(1)}, {b.id(), timeAt(5)}};
  edits::moveClips(tracks, dragStarts, 0.0167, {a.id()}, 30);
  EXPECT_EQ(tracks[0].startTimeInTimeline, MediaTime::make(31, 30));
  EXPECT_EQ(tracks[1].startTimeInTimeline, MediaTime::make(151, 30));
  EXPECT_EQ(tracks[2].startTimeInTimeline, MediaTime::make(61, 30));  // partner of a selected clip
  EXPECT_EQ(startOf(tracks[3]), 3.0);  // b is not selected: its partner stays
  // The same table is used again, so the second drop does not add to the first: b ends at 5 - 3 =
  // 2 s, not 3 s before frame 151.
  edits::moveClips(tracks, dragStarts, -3, {}, 30);
  EXPECT_EQ(startOf(tracks[0]), 0.0);  // each clip stops at zero by itself
  EXPECT_EQ(startOf(tracks[1]), 2.0);
}

// With ripple, clips on the selected clip's lane that start at 5 s or later move too, while the
// one at 3 s stays. The partner moves along, but its lane does not ripple: the other clip at 9 s
// stays. At 1 fps an offset of 0.4 s rounds away, since 5.4, 8.4 and 9.4 return to 5, 8 and 9.
TEST(ShiftTest, MovesTheSelectionAndWithRippleTheRestOfItsLanes) {
  struct Case {
    const char* name;
    bool ripple;
    double offset;
    int32_t fps;
    std::vector<double> starts;  // selected, same lane at 3, 5 and 8, other lane at 9, partner
  };
  const Case cases[] = {
      {"plain shift", false, 2, 30, {7, 3, 5, 8, 9, 11}},
      {"ripple shift", true, 2, 30, {7, 3, 7, 10, 9, 11}},
      {"ripple shift on whole seconds", true, 0.4, 1, {5, 3, 5, 8, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack selected = makeClip(5, 1, 1);
    EditorTrack partner = makeClip(9, 1, 2);
    selected.linkedTrackID = partner.id();
    QList<EditorTrack> tracks{selected, makeClip(3, 1, 1), makeClip(5, 1, 1), makeClip(8, 1, 1), makeClip(9, 1, 2),
                              partner};
    edits::shiftClips(tracks, {selected.id()}, c.ripple, c.offset, c.fps);
    std::vector<double> starts;
    for (const EditorTrack& t : tracks) starts.push_back(startOf(t));
    EXPECT_EQ(starts, c.starts);
  }
}

// Clips are stopped at zero one by one, so the distance between these two shrinks from 2.5 s to 2
// s.
TEST(ShiftTest, ClipsShiftedPastZeroStopThere) {
  QList<EditorTrack> tracks{makeClip(0.5, 1), makeClip(3, 1)};
  edits::shiftClips(tracks, {tracks[0].id(), tracks[1].id()}, false, -1, 30);
  EXPECT_EQ(startOf(tracks[0]), 0.0);
  EXPECT_EQ(startOf(tracks[1]), 2.0);
}

TEST(SnapTest, EachClipMovesToTheEndOfTheClipBeforeItOnItsLane) {
  struct Case {
    const char* name;
    double previousLength;
    double clipStart;
    double expected;
  };
  const Case cases[] = {
      {"a space closes", 4, 6, 4},
      {"already in place within a millionth", 4, 4.0000005, 4.0000005},
      {"an overlapping previous clip pushes it right", 7, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack clip = makeClip(0, 2);
    // A timescale of 10000000 holds 4.0000005 s exactly, as 40000005; a coarse one would round it
    // onto 4 s and the tolerance row would test nothing.
    clip.startTimeInTimeline = MediaTime::fromSeconds(c.clipStart, 10000000);
    EditorTrack sound = makeClip(6.5, 2, 1);
    clip.linkedTrackID = sound.id();
    QList<EditorTrack> tracks{makeClip(0, c.previousLength), clip, sound};
    edits::snapToPrevious(tracks, {clip.id()});
    EXPECT_EQ(startOf(tracks[1]), c.expected);
    // When the clip moves, its sound is put at the same new start, losing its own offset. When the
    // clip counts as already in place, the sound is left at 6.5 s as well.
    EXPECT_EQ(startOf(tracks[2]), c.expected == c.clipStart ? 6.5 : c.expected);
  }
}

// The selection is handled in timeline order, not list order: the clip at 3 s goes to 1 s and ends
// at 2 s, then the one at 5 s goes to 2 s. Taking the list order would leave the latter at 4 s,
// the old end of the clip before it.
TEST(SnapTest, ARunClosesUpFromTheFirstAndTiesGoToTheListOrder) {
  QList<EditorTrack> run{makeClip(0, 1), makeClip(5, 1), makeClip(3, 1), makeClip(2, 0.5, 1)};
  edits::snapToPrevious(run, {run[1].id(), run[2].id(), run[3].id()});
  EXPECT_EQ(startOf(run[2]), 1.0);
  EXPECT_EQ(startOf(run[1]), 2.0);
  EXPECT_EQ(startOf(run[3]), 2.0);  // nothing before it on its lane

  // Two clips start at 0 s, and the first in the list counts as the previous one. Its end is 2 s,
  // so the third clip goes there although the other runs to 5 s.
  QList<EditorTrack> tie{makeClip(0, 2), makeClip(0, 5), makeClip(6, 1)};
  edits::snapToPrevious(tie, {tie[2].id()});
  EXPECT_EQ(startOf(tie[2]), 2.0);
}

}  // namespace
}  // namespace tovalen::test
