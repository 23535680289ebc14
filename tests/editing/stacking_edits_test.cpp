// The stacking order of clips (one lane up or down, to the front or the back, trading lanes with
// an overlapping clip), layouts and the grid, and what is visible at a time.
#include "editing/stacking_edits.h"
#include "editing/timeline_queries.h"
#include "track_makers.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tovalen::test {
namespace {

// Clips named by letter, in list order, all from 0 s to 4 s, on the lanes given.
struct Lanes {
  QList<EditorTrack> tracks;
  std::map<char, QUuid> ids;

  // Each letter is tied to the id of the track just appended. A letter given twice would keep only
  // its later track, so the letters within one case have to differ.
  explicit Lanes(const std::vector<std::pair<char, int64_t>>& lanes) {
    for (const auto& [name, lane] : lanes) {
      tracks.append(makeClip(0, 4, lane));
      ids[name] = tracks.last().id();
    }
  }
  // An empty string gives an empty set. A letter that the constructor was not given makes at()
  // throw, so a typo in a case fails loudly instead of shrinking the selection.
  QSet<QUuid> set(const std::string& names) const {
    QSet<QUuid> out;
    for (char c : names) out.insert(ids.at(c));
    return out;
  }
  // "A0 B1 ..." in list order.
  QString text() const {
    QStringList out;
    // The outer loop follows the track list and the map only supplies the letter, so the text also
    // shows whether an edit reordered the list itself. A track with an unknown id would be left
    // out of the text.
    for (const EditorTrack& t : tracks) {
      for (const auto& [name, id] : ids) {
        if (id == t.id()) out.append(QLatin1Char(name) + QString::number(t.layerIndex));
      }
    }
    return out.join(QLatin1Char(' '));
  }
};

TEST(StackingTest, LayerOrderEditsMoveTheNamedClipsAndRenumberTheLanes) {
  enum class Op { up, down, front, back };
  struct Case {
    const char* name;
    std::vector<std::pair<char, int64_t>> lanes;
    Op op;
    std::string ids;
    QString expected;
  };
  // Expected lanes are those after renumbering from 0 without holes. In the first case A goes from
  // 0 to 1, lane 0 is left empty, and all three clips drop to lane 0. In the case of B sent back
  // out of a shared lane, B takes 0 and A, C and D become 1, 2 and 3.
  const Case cases[] = {
      {"up onto the next lane, which then closes up", {{'A', 0}, {'B', 1}, {'C', 1}}, Op::up, "A", "A0 B0 C0"},
      {"up, leaving a neighbour on the old lane", {{'A', 0}, {'B', 0}, {'C', 1}}, Op::up, "A", "A1 B0 C1"},
      {"down from lane 0 stays there", {{'A', 0}, {'B', 1}}, Op::down, "A", "A0 B1"},
      {"down onto the lane below, lanes renumbered", {{'A', 1}, {'B', 2}}, Op::down, "B", "A0 B0"},
      {"to the front, out of a shared lane", {{'A', 0}, {'B', 1}, {'C', 2}, {'D', 2}}, Op::front, "C", "A0 B1 C3 D2"},
      {"to the front with every clip keeps the order", {{'A', 0}, {'B', 2}, {'C', 2}}, Op::front, "ABC", "A0 B1 C1"},
      {"to the front, two lanes keep their order", {{'A', 3}, {'B', 1}, {'C', 0}}, Op::front, "AB", "A2 B1 C0"},
      {"to the back, out of a shared lane", {{'A', 0}, {'B', 0}, {'C', 1}, {'D', 2}}, Op::back, "B", "A1 B0 C2 D3"},
      {"to the back, two lanes, then closed up", {{'E', 0}, {'A', 1}, {'B', 2}, {'C', 3}}, Op::back, "AC", "E2 A0 B3 C1"},
      {"an id of no track is passed over", {{'A', 0}, {'B', 1}}, Op::back, "", "A0 B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lanes l(c.lanes);
    QSet<QUuid> ids = l.set(c.ids);
    // An empty id string stands for an id that belongs to no track. Without this insert the edit
    // would get an empty set, and the unknown id would go untested.
    if (c.ids.empty()) ids.insert(QUuid::createUuid());
    switch (c.op) {
      // The last argument is true for down and false for up.
      case Op::up: edits::moveLayer(l.tracks, ids, false); break;
      case Op::down: edits::moveLayer(l.tracks, ids, true); break;
      case Op::front: edits::bringToFront(l.tracks, ids); break;
      case Op::back: edits::sendToBack(l.tracks, ids); break;
    }
    EXPECT_EQ(l.text(), c.expected);
  }
}

TEST(StackingTest, AForwardOrBackwardStepTradesLanesWithTheFirstOverlappingPictureInListOrder) {
  // Target T on lane 1 from 2 s to 6 s; the others are named by lane and span.
  struct Other {
    int64_t lane;
    // The second number is a length, not an end: {2, 6, 2} runs from 6 s to 8 s and so only
    // touches the target's end at 6 s.
    double start, seconds;
    bool audioOnly = false;
  };
  struct Case {
    const char* name;
    QList<Other> others;
    bool forward;
    int partner;  // index among OTHERS, or -1
  };
  const Case cases[] = {
      {"the first in list order, not the nearest lane", {{3, 0, 4}, {2, 0, 4}}, true, 0},
      {"a clip that only touches is no partner", {{2, 6, 2}, {3, 0, 2}}, true, -1},
      {"a sound is never a partner", {{2, 0, 4, true}, {3, 5, 4}}, true, 1},
      {"backward looks below", {{2, 0, 4}, {0, 5, 1}}, false, 1},
      {"nothing below", {{2, 0, 4}}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target has to be first, since the call below asks for the partner of index 0.
    QList<EditorTrack> tracks{makeClip(2, 4, 1)};
    for (const Other& o : c.others) {
      tracks.append(makeClip(o.start, o.seconds, o.lane));
      tracks.last().isAudioOnly = o.audioOnly;
    }
    const qsizetype partner = edits::stackingPartner(tracks, 0, c.forward);
    // The target takes index 0, so others[i] sits at track i + 1. Only a real partner is shifted;
    // -1 stays the answer for none.
    EXPECT_EQ(partner, c.partner < 0 ? -1 : c.partner + 1);
  }

  // Lanes 0 (target), 1, 2 and 3 all in use; the lane-3 clip comes first: the two trade lanes.
  QList<EditorTrack> tracks{makeClip(0, 4, 0), makeClip(1, 1, 3), makeClip(1, 1, 1), makeClip(9, 1, 2)};
  // The partner is track 1 on lane 3, although track 2 on lane 1 overlaps too and is nearer. The
  // clip at 9 s shares no time with the target. All lanes from 0 to 3 stay in use after the trade,
  // so closing up holes could not change the numbers checked below.
  edits::swapLanes(tracks, 0, edits::stackingPartner(tracks, 0, true));
  EXPECT_EQ(tracks[0].layerIndex, 3);
  EXPECT_EQ(tracks[1].layerIndex, 0);
  EXPECT_EQ(tracks[2].layerIndex, 1);
}

TEST(StackingTest, ASwapOfLayoutsPicksTheFirstOverlappingClipOfThatLayout) {
  const auto split = [](double start, double seconds, int64_t lane) {
    EditorTrack t = makeClip(start, seconds, lane);
    t.layoutPreference = LayoutPreference::split;
    return t;
  };
  // Target on lane 0 from 0 s to 4 s; a split clip that ends where it starts, a full-screen
  // clip, then two split clips on lanes 2 and 1: the lane-2 one comes first.
  QList<EditorTrack> tracks{split(2, 4, 0), split(0, 2, 3), makeClip(2, 4, 4), split(3, 1, 2), split(3, 1, 1)};
  // Index 1 ends at 2 s, just where the target starts, and index 2 overlaps but has another
  // layout. Indices 3 and 4 both qualify, and list order decides for 3 even though 4 is on the
  // nearer lane.
  const qsizetype partner = edits::layoutPartner(tracks, 0, LayoutPreference::split);
  EXPECT_EQ(partner, 3);
  edits::swapLanes(tracks, 0, partner);
  EXPECT_EQ(tracks[0].layerIndex, 2);
  EXPECT_EQ(tracks[3].layerIndex, 0);
  // No clip here has the pip layout, so there is no partner, however many clips overlap.
  EXPECT_EQ(edits::layoutPartner(tracks, 0, LayoutPreference::pip), -1);
}

TEST(StackingTest, VisibleTracksAreThoseUnderTheTimeBackToFront) {
  EditorTrack fast = makeClip(0, 10, 2);
  fast.playbackRate = 2;  // 5 s on the timeline
  EditorTrack stopped = makeClip(0, 10, 3);
  stopped.playbackRate = 0;  // 10 s: no speed
  EditorTrack hidden = makeClip(0, 10, 0);
  hidden.isVisible = false;
  EditorTrack sound = makeClip(0, 10, 0);
  sound.isAudioOnly = true;
  const EditorTrack endsAt3 = makeClip(1, 2, 0);
  const EditorTrack startsAt3 = makeClip(3, 1, 1);
  // Shares lane 1 with startsAt3 but comes after it in the list, which lets the check at 3 s fix
  // the order within a lane as well as between lanes.
  const EditorTrack laneOneLong = makeClip(0, 8, 1);
  const QList<EditorTrack> tracks{fast, stopped, hidden, sound, endsAt3, startsAt3, laneOneLong};

  const auto idsAt = [&](double seconds) {
    QList<QUuid> ids;
    // The order of the result is compared, not just its members: lower lanes come first, and clips
    // on one lane keep their list order.
    for (const EditorTrack& t : edits::visibleTracksAtTime(tracks, timeAt(seconds))) ids.append(t.id());
    return ids;
  };
  // A clip covers its start but not its end: at 3 s startsAt3 is in and endsAt3 is out. The sound
  // is listed although it has no picture; only the hidden clip is dropped for what it is.
  EXPECT_EQ(idsAt(3), (QList<QUuid>{sound.id(), startsAt3.id(), laneOneLong.id(), fast.id(), stopped.id()}));
  // startsAt3 ended at 4 s, while fast still has 0.1 s to run.
  EXPECT_EQ(idsAt(4.9), (QList<QUuid>{sound.id(), laneOneLong.id(), fast.id(), stopped.id()}));
  // Ten seconds of source at speed 2 end at exactly 5 s, so fast is gone. The clip with rate 0
  // counts with its full 10 s and stays.
  EXPECT_EQ(idsAt(5), (QList<QUuid>{sound.id(), laneOneLong.id(), stopped.id()}));
}

TEST(StackingTest, TheGridGivesTheLayoutToTheFourBackMostPicturesUnderThePlayhead) {
  QList<EditorTrack> tracks;
  // Added from the top lane down, so that taking the first four of the list would pick lanes 5 to
  // 2 and fail; the grid has to go by lane.
  for (int64_t lane = 5; lane >= 0; --lane) tracks.append(makeClip(0, 4, lane));  // lanes 5 .. 0
  // The hidden clip and the sound both lie on lane 0 at the playhead. If either took one of the
  // four places, the clip on lane 3 would miss the layout.
  EditorTrack hidden = makeClip(0, 4, 0);
  hidden.isVisible = false;
  EditorTrack sound = makeClip(0, 4, 0);
  sound.isAudioOnly = true;
  const EditorTrack later = makeClip(6, 4, 0);
  tracks << hidden << sound << later;

  edits::apply4WayGrid(tracks, timeAt(1), LayoutPreference::quad);
  for (const EditorTrack& t : tracks) {
    // Lanes 0 to 3 are the four back-most pictures. The three extra clips are ruled out by id
    // because their lane 0 would pass the lane test.
    const bool gridded = t.id() != hidden.id() && t.id() != sound.id() && t.id() != later.id() && t.layerIndex <= 3;
    // Clips outside the grid are expected to keep the full-screen layout they were made with.
    EXPECT_EQ(t.layoutPreference, gridded ? LayoutPreference::quad : LayoutPreference::fullScreen)
        << "lane " << t.layerIndex;
  }
}

}  // namespace
}  // namespace tovalen::test
