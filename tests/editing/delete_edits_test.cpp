// Deletes, ripple deletes and the lane renumbering over plain track lists.
#include "editing/delete_edits.h"
#include "track_makers.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {


std::vector<double> starts(const QList<EditorTrack>& tracks) {
  std::vector<double> out;
  for (const EditorTrack& t : tracks) out.push_back(startOf(t));
  return out;
}

std::vector<int64_t> lanes(const QList<EditorTrack>& tracks) {
  std::vector<int64_t> out;
  for (const EditorTrack& t : tracks) out.push_back(t.layerIndex);
  return out;
}


TEST(DeleteTest, AVideoClipGoesWithEveryTrackLinkedToItAndASoundClipGoesAlone) {
  EditorTrack video = makeClip(0, 4, 0);
  EditorTrack sound = makeClip(0, 4, 2);
  sound.isAudioOnly = true;
  linkPair(video, sound);
  EditorTrack second = makeClip(0, 4, 3);
  second.isAudioOnly = true;
  second.linkedTrackID = video.id();
  const EditorTrack other = makeClip(5, 1, 1);

  QList<EditorTrack> tracks{video, sound, second, other};
  EXPECT_EQ(edits::deleteTrack(tracks, video.id()), (QSet<QUuid>{video.id(), sound.id(), second.id()}));
  ASSERT_EQ(tracks.size(), 1);
  EXPECT_EQ(tracks[0].layerIndex, 0);  // lane 1 became lane 0

  tracks = {video, sound, other};
  EXPECT_EQ(edits::deleteTrack(tracks, sound.id()), QSet<QUuid>{sound.id()});
  ASSERT_EQ(tracks.size(), 2);
  EXPECT_FALSE(tracks[0].linkedTrackID);
  EXPECT_EQ(lanes(tracks), (std::vector<int64_t>{0, 1}));

  EXPECT_TRUE(edits::deleteTrack(tracks, QUuid::createUuid()).isEmpty());
  EXPECT_EQ(tracks.size(), 2);
}

TEST(DeleteTest, LanesInUseAreRenumberedInTheirOrder) {
  QList<EditorTrack> tracks{makeClip(0, 1, 7), makeClip(0, 1, 0), makeClip(0, 1, 3), makeClip(0, 1, 3), makeClip(0, 1, -2)};
  edits::compactLayerIndices(tracks);
  EXPECT_EQ(lanes(tracks), (std::vector<int64_t>{3, 1, 2, 2, 0}));
  const QList<EditorTrack> compact = tracks;
  edits::compactLayerIndices(tracks);
  EXPECT_EQ(tracks.constData(), compact.constData());  // nothing to change: nothing written
}

// Lane 0: 0-4, a clip at speed 2 from 4 to 9 (10 s of source), 9-11 and an earlier clip 3-6
// that overlaps it; lane 1: the fast clip's sound at 4 and a clip at 12; lane 2: a clip at 10.
QList<EditorTrack> rippleTimeline() {
  EditorTrack fast = makeClip(4, 10);
  fast.playbackRate = 2;
  EditorTrack partner = makeClip(4, 4, 1);
  partner.isAudioOnly = true;
  linkPair(fast, partner);
  return {makeClip(0, 4), fast, makeClip(9, 2), makeClip(3, 3), partner, makeClip(12, 1, 1), makeClip(10, 1, 2)};
}

TEST(RippleDeleteTest, ALinkedPairClosesBothLanesByTheClipsTimelineLength) {
  QList<EditorTrack> tracks = rippleTimeline();
  const QUuid fast = tracks[1].id(), partner = tracks[4].id();
  const std::optional<edits::RippleDelete> result = edits::rippleDeleteTrack(tracks, fast);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->anchor, MediaTime::make(4, 1));
  EXPECT_EQ(result->removed, (QSet<QUuid>{fast, partner}));
  // 9-11 moves back 5 s, the overlapping 3-6 stays, lane 1 moves by the video's 5 s, lane 2 stays.
  EXPECT_EQ(starts(tracks), (std::vector<double>{0, 4, 3, 7, 10}));
  EXPECT_EQ(lanes(tracks), (std::vector<int64_t>{0, 0, 0, 1, 2}));
}

TEST(RippleDeleteTest, AClipMovedPastZeroStopsThere) {
  QList<EditorTrack> tracks = rippleTimeline();
  tracks[3].startTimeInTimeline = MediaTime::make(2, 1);
  ASSERT_TRUE(edits::rippleDeleteTrack(tracks, tracks[0].id()));
  EXPECT_EQ(starts(tracks), (std::vector<double>{0, 5, 0, 4, 12, 10}));
  QList<EditorTrack> none{makeClip(0, 1)};
  EXPECT_FALSE(edits::rippleDeleteTrack(none, QUuid::createUuid()));
}

TEST(RippleDeleteTest, ASelectionClosesEachGapOfEachLaneInTurn) {
  // Lane 0: removed 10-15 and 20-25, kept 15-20 and 25-30; lane 1: removed 0-2, kept 5-6.
  QList<EditorTrack> tracks{makeClip(20, 5), makeClip(15, 5), makeClip(10, 5), makeClip(25, 5), makeClip(0, 2, 1),
                            makeClip(5, 1, 1)};
  const QSet<QUuid> selection{tracks[0].id(), tracks[2].id(), tracks[4].id()};
  EXPECT_EQ(edits::rippleDeleteClips(tracks, selection), selection);
  EXPECT_EQ(starts(tracks), (std::vector<double>{10, 15, 3}));
  EXPECT_EQ(lanes(tracks), (std::vector<int64_t>{0, 0, 1}));
}

TEST(RippleDeleteTest, GapsCloseTheSameWhateverTheTimescalesOfTheStarts) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> removed, kept;  // (start, length) on one lane
    std::vector<double> starts;                              // of the kept clips afterwards
  };
  const Case cases[] = {
      {"gaps between kept clips", {{10, 5}, {20, 5}}, {{15, 5}, {25, 5}, {40, 1}}, {10, 15, 30}},
      // Overlapping removed clips: the second gap lies before zero once the first has closed, so
      // everything after it moves again and stops at zero.
      {"overlapping removed clips", {{0, 5}, {2, 2}}, {{3, 1}, {6, 1}}, {0, 0}},
  };
  for (const Case& c : cases) {
    for (const int32_t keptTimescale : {600, 90000}) {  // 90000: the last kept start is not at 600
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(keptTimescale));
      QList<EditorTrack> tracks;
      QSet<QUuid> selection;
      for (const auto& [start, length] : c.removed) {
        tracks.append(makeClip(start, length));
        selection.insert(tracks.back().id());
      }
      for (const auto& [start, length] : c.kept) tracks.append(makeClip(start, length));
      tracks.back().startTimeInTimeline = tracks.back().startTimeInTimeline.convertScale(keptTimescale);
      edits::rippleDeleteClips(tracks, selection);
      EXPECT_EQ(starts(tracks), c.starts);
    }
  }
}

TEST(DeleteClipsTest, ASelectedPartnerOfASoundClipIsRemovedNotDetached) {
  EditorTrack video = makeClip(0, 4);
  EditorTrack sound = makeClip(0, 4, 1);
  sound.isAudioOnly = true;
  linkPair(video, sound);
  EditorTrack lone = makeClip(0, 4, 2);
  lone.isAudioOnly = true;
  EditorTrack keeper = makeClip(0, 4, 3);
  linkPair(lone, keeper);
  QList<EditorTrack> tracks{sound, video, lone, keeper};
  EXPECT_EQ(edits::deleteClips(tracks, {sound.id(), lone.id()}), (QSet<QUuid>{sound.id(), lone.id()}));
  ASSERT_EQ(tracks.size(), 2);
  EXPECT_FALSE(tracks[0].linkedTrackID);  // the video stays, detached
  EXPECT_FALSE(tracks[1].linkedTrackID);
  EXPECT_EQ(lanes(tracks), (std::vector<int64_t>{0, 1}));

  tracks = {sound, video};
  EXPECT_EQ(edits::deleteClips(tracks, {sound.id(), video.id()}).size(), 2);
  EXPECT_TRUE(tracks.isEmpty());
}

}  // namespace
}  // namespace tovalen::test
