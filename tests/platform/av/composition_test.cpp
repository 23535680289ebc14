/*
 * Checks the edits of a composition's tracks purely as timeline arithmetic; the asset's path is a
 * placeholder and its track is described by hand. Tests apply inserts, gaps, scalings and removals
 * to a lane, then compare its segments, written as short strings, with the expected list.
 * Throughout, the segments run from zero without holes or overlaps, and an edit that would break a
 * rule is refused and leaves the lane as it was. Exact MediaTime comparisons are added where
 * rounding in the text could hide a difference.
 */
#include "platform/av/composition.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tovalen;

namespace composition_test {

MediaTime sec(int64_t s) { return MediaTime::make(s, 1); }
// Takes a start and a length, not an end: range(5, 2) covers 5 s to 7 s.
MediaTimeRange range(int64_t start, int64_t duration) { return {sec(start), sec(duration)}; }

// A probed-looking track of TYPE lasting ten seconds at timescale 600 (no file is read).
AssetTrack sourceTrack(MediaType type = MediaType::Video, int32_t id = 1) {
  // The length of 6000/600 = 10 s is the limit that source ranges are checked against, so range(9,
  // 2), ending at 11 s, is refused.
  AssetTrack t;
  t.trackID = id;
  t.mediaType = type;
  t.timeRange = {MediaTime::zero(), MediaTime::make(6000, 600)};
  return t;
}

// One segment as text: "media <source start>+<source duration> @ <target start>+<target duration>"
// or "empty @ ...", times in seconds.
std::string describe(const CompositionTrackSegment& s) {
  // Cuts the number to four characters without rounding, so 3 becomes "3.00" and differences below
  // a hundredth of a second vanish. Tests that depend on exact times compare MediaTime values
  // instead.
  auto r = [](const MediaTimeRange& x) {
    return std::to_string(x.start.seconds()).substr(0, 4) + "+" + std::to_string(x.duration.seconds()).substr(0, 4);
  };
  // An empty segment is written without a source, since it has no media to point at.
  return (s.isEmpty ? std::string("empty") : "media " + r(s.timeMapping.source)) + " @ " + r(s.timeMapping.target);
}

std::vector<std::string> describe(const CompositionTrack& t) {
  std::vector<std::string> out;
  for (const auto& s : t.segments()) out.push_back(describe(s));
  return out;
}

// GoogleTest builds a fresh fixture for each test, so edits do not carry over. The lane is
// declared after the composition because its initialiser calls into it.
class CompositionEditTest : public ::testing::Test {
 protected:
  MutableComposition composition;
  std::shared_ptr<Asset> asset = Asset::createForPath(QStringLiteral("/nonexistent/a.mp4"));
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
};

TEST(CompositionTest, TracksGetIdsInOrderOrTheFreePreferredOne) {
  MutableComposition c;
  EXPECT_EQ(c.addMutableTrack(MediaType::Video)->trackID(), 1);
  EXPECT_EQ(c.addMutableTrack(MediaType::Audio)->trackID(), 2);
  EXPECT_EQ(c.addMutableTrack(MediaType::Audio, 7)->trackID(), 7);
  // The next ID follows the highest one in use: with 1, 2 and 7 taken this gives 8, and the unused
  // 3 to 6 are not filled in.
  EXPECT_EQ(c.addMutableTrack(MediaType::Video, 2)->trackID(), 8) << "a taken preferred ID gives the next free one";
  EXPECT_EQ(c.addMutableTrack(MediaType::Video)->trackID(), 9);
  ASSERT_NE(c.trackWithTrackID(7), nullptr);
  EXPECT_EQ(c.trackWithTrackID(7)->mediaType(), MediaType::Audio);
  EXPECT_EQ(c.trackWithTrackID(3), nullptr);
  ASSERT_EQ(c.tracksWithMediaType(MediaType::Video).size(), 3u);
  // Tracks of a type are listed in the order they were added: IDs 1, 8, 9.
  EXPECT_EQ(c.tracksWithMediaType(MediaType::Video)[1]->trackID(), 8);
  EXPECT_EQ(c.tracks().size(), 5u);
  // Five tracks without segments still add up to a duration of zero.
  EXPECT_EQ(c.duration(), MediaTime::zero());
}

TEST_F(CompositionEditTest, InsertsAppendAndFillHolesWithEmptySegments) {
  ASSERT_FALSE(lane->insertTimeRange(range(0, 2), *asset, sourceTrack(), sec(0)));
  ASSERT_FALSE(lane->insertEmptyTimeRange(range(2, 1)));
  // Source time and track time are independent: seconds 5 to 7 of the source land at 3 s on the
  // track.
  ASSERT_FALSE(lane->insertTimeRange(range(5, 2), *asset, sourceTrack(), sec(3)));
  // Past the end: the hole from 5 s to 6 s becomes an empty segment.
  ASSERT_FALSE(lane->insertTimeRange(range(1, 1), *asset, sourceTrack(), sec(6)));
  EXPECT_EQ(describe(*lane), (std::vector<std::string>{"media 0.00+2.00 @ 0.00+2.00", "empty @ 2.00+1.00",
                                                        "media 5.00+2.00 @ 3.00+2.00", "empty @ 5.00+1.00",
                                                        "media 1.00+1.00 @ 6.00+1.00"}));
  EXPECT_EQ(lane->endTime(), sec(7));
  EXPECT_EQ(composition.duration(), sec(7));
  // This reference points into the track's own list, so it is read before the next edit.
  const CompositionTrackSegment& media = lane->segments().front();
  EXPECT_EQ(media.sourceURL, asset->url());
  EXPECT_EQ(media.sourceTrackID, 1);
  // An empty range past the end also fills the hole before it, in one segment.
  ASSERT_FALSE(lane->insertEmptyTimeRange(range(9, 1)));
  // The track ended at 7 s and the new range covers 9 s to 10 s; the hole of 2 s and the range of
  // 1 s become one empty segment of 3 s.
  EXPECT_EQ(describe(lane->segments().back()), "empty @ 7.00+3.00");
}

TEST_F(CompositionEditTest, InsertsInsideATrackSplitItAndMoveWhatFollows) {
  ASSERT_FALSE(lane->insertTimeRange(range(4, 4), *asset, sourceTrack(), sec(0)));
  // Splits the first clip at 1 s: source 4 to 5 s stays in front, and source 5 to 8 s moves back
  // to start at 2 s.
  ASSERT_FALSE(lane->insertTimeRange(range(0, 1), *asset, sourceTrack(), sec(1)));
  // An empty range pushes the content back rather than replacing it, so all three segments move 2
  // s later.
  ASSERT_FALSE(lane->insertEmptyTimeRange(range(0, 2)));
  EXPECT_EQ(describe(*lane), (std::vector<std::string>{"empty @ 0.00+2.00", "media 4.00+1.00 @ 2.00+1.00",
                                                        "media 0.00+1.00 @ 3.00+1.00", "media 5.00+3.00 @ 4.00+3.00"}));
}

TEST_F(CompositionEditTest, ScalingChangesTheTargetLengthAndThePlaybackSpeed) {
  ASSERT_FALSE(lane->insertTimeRange(range(2, 4), *asset, sourceTrack(), sec(0)));
  ASSERT_FALSE(lane->insertEmptyTimeRange(range(4, 1)));
  // Rate 2: four seconds of source over two seconds of the track.
  ASSERT_FALSE(lane->scaleTimeRange(range(0, 4), sec(2)));
  // The gap that started at 4 s now starts at 2 s, as the part before it became 2 s shorter.
  EXPECT_EQ(describe(*lane), (std::vector<std::string>{"media 2.00+4.00 @ 0.00+2.00", "empty @ 2.00+1.00"}));
  const CompositionTrackSegment& fast = lane->segments().front();
  // Half a second into the track at rate 2 is one second of source, added to the source start of 2
  // s: 3 s.
  EXPECT_EQ(fast.sourceTimeForTargetTime(MediaTime::make(1, 2)), sec(3));
  EXPECT_EQ(fast.sourceTimeForTargetTime(MediaTime::make(3, 2)), sec(5));
  EXPECT_EQ(composition.duration(), sec(3));

  // Part of a segment: it is cut at the range's edges and only the middle slows down.
  MutableCompositionTrack* other = composition.addMutableTrack(MediaType::Video);
  // The range to be scaled, 1 s to 3 s, lies inside this one segment, so it leaves a head and a
  // tail at normal speed.
  ASSERT_FALSE(other->insertTimeRange(range(0, 4), *asset, sourceTrack(), sec(0)));
  ASSERT_FALSE(other->scaleTimeRange(range(1, 2), sec(4)));
  EXPECT_EQ(describe(*other), (std::vector<std::string>{"media 0.00+1.00 @ 0.00+1.00", "media 1.00+2.00 @ 1.00+4.00",
                                                         "media 3.00+1.00 @ 5.00+1.00"}));
  // Track time 3 s is 2 s into the slowed segment; at rate 0.5 that is 1 s of source after its
  // start at 1 s, giving 2 s.
  EXPECT_EQ(other->segments()[1].sourceTimeForTargetTime(sec(3)), sec(2));

  // A speed that is not a whole number stays exact: 3 s over 2 s maps 1 s of track to 1.5 s.
  MutableCompositionTrack* third = composition.addMutableTrack(MediaType::Video);
  ASSERT_FALSE(third->insertTimeRange({MediaTime::zero(), MediaTime::make(1800, 600)}, *asset, sourceTrack(), sec(0)));
  ASSERT_FALSE(third->scaleTimeRange({MediaTime::zero(), MediaTime::make(1800, 600)}, MediaTime::make(1200, 600)));
  // The source position must be exactly 3/2 s; a speed rounded to a whole number would give 1 s or
  // 2 s.
  EXPECT_EQ(third->segments()[0].sourceTimeForTargetTime(sec(1)), MediaTime::make(3, 2));
}

TEST_F(CompositionEditTest, RemovingARangeCutsItsSegmentsAndMovesWhatFollowsEarlier) {
  ASSERT_FALSE(lane->insertTimeRange(range(2, 4), *asset, sourceTrack(), sec(0)));
  ASSERT_FALSE(lane->insertEmptyTimeRange(range(4, 1)));
  ASSERT_FALSE(lane->insertTimeRange(range(0, 2), *asset, sourceTrack(), sec(5)));
  // Across a boundary: the two cut segments keep what lies outside the range.
  ASSERT_FALSE(lane->removeTimeRange(range(3, 2)));
  // The gap at 4 s to 5 s lies wholly inside the removed range and disappears. The first clip
  // loses its last second, and the last clip moves from 5 s to 3 s with its source intact.
  EXPECT_EQ(describe(*lane), (std::vector<std::string>{"media 2.00+3.00 @ 0.00+3.00", "media 0.00+2.00 @ 3.00+2.00"}));
  // A sliver at the end, off the track's timescale: the last source ends exactly where it is cut.
  const MediaTime cut = MediaTime::make(5 * 2997 - 1, 2997);
  // The cut is 1/2997 s before the end at 5 s, a time that a timescale of 600 cannot express.
  // Rounding to that scale would move the end of the track or of the source.
  ASSERT_FALSE(lane->removeTimeRange(MediaTimeRange::fromStartEnd(cut, lane->endTime())));
  EXPECT_EQ(lane->endTime(), cut);
  // The last clip plays its source from 0 s at track time 3 s at normal speed, so its source must
  // end at the cut less 3 s.
  EXPECT_EQ(lane->segments().back().timeMapping.source.end(), cut - sec(3));
  EXPECT_EQ(composition.duration(), cut);
}

TEST_F(CompositionEditTest, RefusedEditsReportAnErrorAndChangeNothing) {
  ASSERT_FALSE(lane->insertTimeRange(range(0, 2), *asset, sourceTrack(), sec(0)));
  // The lane holds a single clip of 2 s. The insert cases that test the source use 2 s as their
  // target, a valid place to append, so the refusal comes from the source argument.
  const std::vector<std::string> before = describe(*lane);
  struct Case {
    const char* what;
    // The edits are stored as functions so that they run one at a time in the loop, with the lane
    // checked after each.
    std::function<std::optional<MediaError>()> edit;
  };
  const std::vector<Case> cases = {
      {"empty source range", [&] { return lane->insertTimeRange(range(1, 0), *asset, sourceTrack(), sec(2)); }},
      {"invalid source range", [&] { return lane->insertTimeRange(MediaTimeRange::invalid(), *asset, sourceTrack(), sec(2)); }},
      {"audio into video", [&] { return lane->insertTimeRange(range(0, 1), *asset, sourceTrack(MediaType::Audio), sec(2)); }},
      {"past the source's end", [&] { return lane->insertTimeRange(range(9, 2), *asset, sourceTrack(), sec(2)); }},
      {"before the source's start", [&] { return lane->insertTimeRange({sec(-1), sec(2)}, *asset, sourceTrack(), sec(2)); }},
      {"negative time", [&] { return lane->insertTimeRange(range(0, 1), *asset, sourceTrack(), sec(-1)); }},
      {"indefinite time", [&] { return lane->insertTimeRange(range(0, 1), *asset, sourceTrack(), MediaTime::indefinite()); }},
      {"empty gap", [&] { return lane->insertEmptyTimeRange(range(1, 0)); }},
      {"scale past the end", [&] { return lane->scaleTimeRange(range(1, 2), sec(4)); }},
      {"scale to nothing", [&] { return lane->scaleTimeRange(range(0, 2), MediaTime::zero()); }},
      {"remove past the end", [&] { return lane->removeTimeRange(range(1, 2)); }},
      {"remove nothing", [&] { return lane->removeTimeRange(range(1, 0)); }},
  };
  for (const Case& c : cases) {
    const auto error = c.edit();
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_EQ(error->code, MediaError::InvalidArgument) << c.what;
    EXPECT_FALSE(error->description.isEmpty()) << c.what;
    // Checked after every case, so an edit that was refused halfway through cannot leave a change
    // behind unnoticed.
    EXPECT_EQ(describe(*lane), before) << c.what;
  }
}

TEST_F(CompositionEditTest, SegmentsCanBeSetByHandWhenTheyAreContiguousFromZero) {
  const QUrl url = asset->url();
  // The source start is fixed at 3 s and both lengths are equal, so these segments play at normal
  // speed and the target placement is what varies.
  auto media = [&](int64_t target, int64_t length) {
    return CompositionTrackSegment(url, 1, range(3, length), range(target, length));
  };
  // The first segment starts at zero and the next starts exactly where it ends, at 2 s, which is
  // what makes this list acceptable.
  ASSERT_FALSE(lane->setSegments({CompositionTrackSegment::emptySegment(range(0, 2)), media(2, 3)}));
  EXPECT_EQ(describe(*lane), (std::vector<std::string>{"empty @ 0.00+2.00", "media 3.00+3.00 @ 2.00+3.00"}));
  const std::vector<std::string> before = describe(*lane);

  const std::vector<std::pair<const char*, std::vector<CompositionTrackSegment>>> refused = {
      {"a gap", {media(0, 2), media(3, 1)}},
      {"an overlap", {media(0, 2), media(1, 2)}},
      {"not from zero", {media(1, 2)}},
      {"a zero-length segment", {media(0, 2), CompositionTrackSegment::emptySegment(range(2, 0))}},
      {"no source range", {CompositionTrackSegment(url, 1, MediaTimeRange::invalid(), range(0, 1))}},
  };
  // The lane still holds the two segments set above, so a refusal must happen before the old list
  // is replaced.
  for (const auto& [what, segments] : refused) {
    EXPECT_TRUE(lane->setSegments(segments).has_value()) << what;
    EXPECT_EQ(describe(*lane), before) << what;
  }
  // An empty list is valid and clears the track.
  ASSERT_FALSE(lane->setSegments({}));
  EXPECT_TRUE(lane->segments().empty());
}

TEST_F(CompositionEditTest, TheSegmentForATimeIsTheOneWhoseTargetHoldsIt) {
  ASSERT_FALSE(lane->insertTimeRange(range(0, 2), *asset, sourceTrack(), sec(0)));
  ASSERT_FALSE(lane->insertEmptyTimeRange(range(2, 1)));
  // Compares addresses, so the result must point at the track's own segment and not at a copy.
  EXPECT_EQ(lane->segmentForTrackTime(sec(0)), &lane->segments()[0]);
  EXPECT_EQ(lane->segmentForTrackTime(MediaTime::make(1999, 1000)), &lane->segments()[0]);
  // Targets include their start and exclude their end: 1.999 s still belongs to the first segment,
  // while 2 s belongs to the second.
  EXPECT_EQ(lane->segmentForTrackTime(sec(2)), &lane->segments()[1]);
  EXPECT_EQ(lane->segmentForTrackTime(sec(3)), nullptr) << "the end is excluded";
  EXPECT_EQ(lane->segmentForTrackTime(sec(-1)), nullptr);
  // An invalid time gives null, just like a time outside the track.
  EXPECT_EQ(lane->segmentForTrackTime(MediaTime::invalid()), nullptr);
}

}  // namespace composition_test
