// Gap insertion, start times and trims over plain track lists.
#include "editing/timing_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace {



TEST(GapTest, CutsWhatCrossesTheTimeAndMovesWhatFollows) {
  // Runs from 2 s to 6 s, so the gap at 4 s splits it into two pieces of 2 s.
  const EditorTrack crossing = makeClip(2, 4);
  const EditorTrack before = makeClip(0, 4, 1);  // ends exactly at the gap: neither cut nor moved
  const EditorTrack after = makeClip(6, 2);
  const EditorTrack atTheTime = makeClip(4, 1, 2);  // starts exactly at the gap: moved, not cut
  QList<EditorTrack> tracks{crossing, before, after, atTheTime};
  edits::insertGap(tracks, timeAt(4), timeAt(3));
  // The right piece is appended at the end, so the four clips keep their indices and the checks
  // below can go by position.
  ASSERT_EQ(tracks.size(), 5);
  EXPECT_EQ(tracks[0].id(), crossing.id());
  EXPECT_EQ(startOf(tracks[0]), 2.0);
  EXPECT_EQ(tracks[0].endTimeInTimeline(), timeAt(4));
  EXPECT_EQ(startOf(tracks[1]), 0.0);
  EXPECT_EQ(tracks[1].timeRangeInAsset.duration, timeAt(4));
  // Moved by the length of the gap: 6 s + 3 s.
  EXPECT_EQ(startOf(tracks[2]), 9.0);
  EXPECT_EQ(startOf(tracks[3]), 7.0);
  EXPECT_EQ(tracks[3].timeRangeInAsset.duration, timeAt(1));
  const EditorTrack& right = tracks[4];
  // The left piece keeps the id of the cut clip, so the right one needs its own for ids to stay
  // unique in the list.
  EXPECT_NE(right.id(), crossing.id());
  EXPECT_EQ(startOf(right), 7.0);
  // Two seconds of source were played before the cut, so the right piece goes on from there. It
  // starts at 4 s + 3 s = 7 s on the timeline.
  EXPECT_EQ(right.timeRangeInAsset.start, timeAt(2));
  EXPECT_EQ(right.timeRangeInAsset.duration, timeAt(2));
  EXPECT_EQ(right.layerIndex, 0);
}

TEST(GapTest, RightPiecesOfACutPairAreLinkedAndALoneRightPieceHasNoPartner) {
  EditorTrack video = makeClip(2, 4);
  EditorTrack sound = makeClip(2, 4, 1);
  sound.isAudioOnly = true;
  // The pair is linked before the list is built, because the list holds copies and would not see a
  // later link.
  linkPair(video, sound);
  EditorTrack shortVideo = makeClip(2, 4, 2);
  EditorTrack shortSound = makeClip(0, 3, 3);  // ends before the gap
  linkPair(shortVideo, shortSound);
  QList<EditorTrack> tracks{video, sound, shortVideo, shortSound};
  edits::insertGap(tracks, timeAt(3.5), timeAt(1));
  // Three of the four clips cross 3.5 s. Their right pieces follow in list order: video at 4,
  // sound at 5 and shortVideo at 6.
  ASSERT_EQ(tracks.size(), 7);
  // The right pieces must point at each other. A link merely copied from the cut clip would lead
  // back to a left piece.
  EXPECT_EQ(tracks[4].linkedTrackID, tracks[5].id());
  EXPECT_EQ(tracks[5].linkedTrackID, tracks[4].id());
  // shortSound ended at 3 s and has no right piece. Keeping the copied link would leave two clips
  // claiming it as their partner.
  EXPECT_FALSE(tracks[6].linkedTrackID);
  EXPECT_EQ(tracks[0].linkedTrackID, sound.id());
  EXPECT_EQ(tracks[2].linkedTrackID, shortSound.id());
  EXPECT_EQ(startOf(tracks[6]), 4.5);
}

TEST(GapTest, NothingCrossingOrFollowingLeavesTheTracksAlone) {
  QList<EditorTrack> tracks{makeClip(0, 2)};
  edits::insertGap(tracks, timeAt(5), timeAt(3));
  ASSERT_EQ(tracks.size(), 1);
  EXPECT_EQ(startOf(tracks[0]), 0.0);
}

TEST(StartTimeTest, SetsTheClipAndItsPartnerToTheSameSeconds) {
  struct Case {
    const char* name;
    double seconds;
    bool withPartner;
    double clip, partner;
  };
  const Case cases[] = {
      {"five seconds: the partner takes the start, not the offset", 5, true, 5, 5},
      {"below zero is zero", -3, true, 0, 0},
      {"a partner step moves the clip alone", 5, false, 5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack video = makeClip(2, 4);
    EditorTrack sound = makeClip(2.5, 4, 1);
    // Still 2 s, but at timescale 30, so that the check below can tell whether the new start keeps
    // the clip's own timescale.
    video.startTimeInTimeline = MediaTime::make(60, 30);
    linkPair(video, sound);
    QList<EditorTrack> tracks{video, sound};
    EXPECT_TRUE(edits::setStartTime(tracks, video.id(), c.seconds, c.withPartner));
    EXPECT_EQ(startOf(tracks[0]), c.clip);
    EXPECT_EQ(tracks[0].startTimeInTimeline.timescale(), 30);
    EXPECT_EQ(startOf(tracks[1]), c.partner);
  }
  QList<EditorTrack> none;
  // An id that is not in the list is reported as false.
  EXPECT_FALSE(edits::setStartTime(none, QUuid::createUuid(), 1, true));
}

TEST(TrimTest, SetsTheSourceLengthWithinItsLimits) {
  // Stands in for the media lookup: each file is 5 s long, and a clip without an asset gives no
  // length and therefore no upper limit.
  const edits::MediaLength fiveSecondFile = [](const EditorTrack& t) -> std::optional<MediaTime> {
    if (!t.assetURL) return std::nullopt;
    return timeAt(5);
  };
  struct Case {
    const char* name;
    double seconds;
    bool withMedia;
    double length;
  };
  // Every ordered comparison with NaN is false, so the result of a clamp depends on how it is
  // written. The case below pins it to the lower limit.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"a plain trim", 2.5, true, 2.5},
      {"at least a tenth of a second", 0.05, true, 0.1},
      {"not a number is the shortest trim", nan, true, 0.1},
      {"never past the end of the media (source from 1 s)", 10, true, 4},
      {"a text overlay has no media to end", 10, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack clip = c.withMedia ? makeClip(2, 3) : makeText(2, 3);
    // With the source starting at 1 s, only 5 - 1 = 4 s of the file are left. A limit taken from
    // the file length alone would give 5.
    clip.timeRangeInAsset.start = timeAt(1);
    QList<EditorTrack> tracks{clip};
    // The first flag includes the linked partner, the second turns ripple on. This clip has no
    // partner, so only its own length is at stake.
    EXPECT_TRUE(edits::trimTrack(tracks, clip.id(), c.seconds, true, false, fiveSecondFile));
    EXPECT_EQ(tracks[0].timeRangeInAsset.duration.seconds(), c.length);
    // The trim works on the tail: neither the source start nor the place on the timeline may move.
    EXPECT_EQ(tracks[0].timeRangeInAsset.start, timeAt(1));
    EXPECT_EQ(startOf(tracks[0]), 2.0);
  }
}

TEST(TrimTest, RippleMovesTheLaterClipsOfTheLaneByTheChangeOnTheTimeline) {
  struct Case {
    const char* name;
    float rate;
    double seconds;  // new source length; the clip starts at 0
    double moved;    // where the clip that started at its old end starts now
  };
  const Case cases[] = {
      {"shortened by 1 s at speed 1", 1, 3, 3},
      {"lengthened by 2 s of source at speed 2: 1 s on the timeline", 2, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorTrack clip = makeClip(0, 4);
    clip.playbackRate = c.rate;
    // Source seconds divided by speed give timeline seconds. At speed 2 the clip ends at 2 s; 6 s
    // of source end at 3 s, so later clips move by 1 s and not by the 2 s added to the source.
    const double oldEnd = 4 / c.rate;
    EditorTrack sound = makeClip(0, 4, 1);
    linkPair(clip, sound);
    const EditorTrack later = makeClip(oldEnd, 2);
    // On the same lane and 0.5 s ahead of the old end, so it shows that ripple goes by where a
    // clip starts.
    const EditorTrack earlier = makeClip(oldEnd - 0.5, 0.2);  // starts before the old end: stays
    const EditorTrack otherLane = makeClip(oldEnd, 2, 1);
    QList<EditorTrack> tracks{clip, sound, later, earlier, otherLane};
    // No media lookup is passed, so nothing caps the lengthening from 4 s to 6 s.
    EXPECT_TRUE(edits::trimTrack(tracks, clip.id(), c.seconds, true, true, {}));
    EXPECT_NEAR(tracks[0].endTimeInTimeline().seconds(), c.moved, 1e-6);
    EXPECT_NEAR(startOf(tracks[2]), c.moved, 1e-6);
    EXPECT_EQ(startOf(tracks[3]), oldEnd - 0.5);
    // This clip is on the partner's lane and starts at the old end. It stays because the partner's
    // trim does not ripple.
    EXPECT_EQ(startOf(tracks[4]), oldEnd);
    EXPECT_EQ(tracks[1].timeRangeInAsset.duration.seconds(), c.seconds);  // the partner, without ripple
  }
}

TEST(TrimTest, WithoutItsPartnerOnlyTheClipChanges) {
  EditorTrack clip = makeClip(0, 4);
  EditorTrack sound = makeClip(0, 4, 1);
  linkPair(clip, sound);
  QList<EditorTrack> tracks{clip, sound};
  // With the partner flag off, the link alone must not carry the trim over to the sound.
  EXPECT_TRUE(edits::trimTrack(tracks, clip.id(), 2, false, false, {}));
  EXPECT_EQ(tracks[0].timeRangeInAsset.duration, timeAt(2));
  EXPECT_EQ(tracks[1].timeRangeInAsset.duration, timeAt(4));
}

}  // namespace
}  // namespace tovalen::test
