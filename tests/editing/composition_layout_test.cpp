// The playback layout: the clips a rebuild places, and the slices, which overlays and clips each
// stretch of the timeline shows, in timeline order.
#include "editing/composition_layout.h"

#include "track_makers.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

QStringList textsOf(const QList<EditorTrack>& tracks) {
  QStringList out;
  for (const EditorTrack& t : tracks) out.append(t.textPayload.value_or(QStringLiteral("?")));
  return out;
}

TEST(CompositionLayoutTest, EachSliceHoldsWhatIsOnInItInTimelineOrder) {
  // Listed out of start order; a hidden caption and a clip that was not placed show nowhere.
  EditorTrack hidden = makeText(0, 5, QStringLiteral("hidden"));
  hidden.isVisible = false;
  const EditorTrack clip = makeClip(2, 4);
  const EditorTrack unplaced = makeClip(0, 6);
  const QList<EditorTrack> tracks = {makeText(3, 2, QStringLiteral("c3")), makeText(1, 1, QStringLiteral("c2")), hidden,
                                     makeText(0, 4, QStringLiteral("c1")), clip, unplaced};
  const QHash<QUuid, MediaTimeRange> placed = {{clip.id(), MediaTimeRange{timeAt(2), timeAt(4)}}};
  const std::vector<TimelineSlice> slices = timelineSlices(tracks, placed, {{clip.id(), 7}}, timeAt(6));

  const struct {
    double start, end;
    QStringList texts;
    bool showsClip;
  } want[] = {
      {0, 1, {"c1"}, false},       {1, 2, {"c2", "c1"}, false}, {2, 3, {"c1"}, true},
      {3, 4, {"c3", "c1"}, true}, {4, 5, {"c3"}, true},       {5, 6, {}, true},
  };
  ASSERT_EQ(slices.size(), std::size(want));
  for (size_t i = 0; i < slices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(slices[i].timeRange.start.seconds(), want[i].start);
    EXPECT_DOUBLE_EQ(slices[i].timeRange.end().seconds(), want[i].end);
    EXPECT_EQ(textsOf(slices[i].textTracks), want[i].texts);
    ASSERT_EQ(slices[i].videoTracks.size(), want[i].showsClip ? 1 : 0);
    if (want[i].showsClip) {
      EXPECT_EQ(slices[i].videoTracks[0].id(), clip.id());
      EXPECT_EQ(slices[i].trackMap.value(clip.id()), 7);
    }
  }
}

// The rebuild places the clips that play a file, by start; stills and overlays are not copied
// for it (a timeline of thousands of captions would copy every one at every rebuild).
TEST(CompositionLayoutTest, ClipsAreThePlayingFilesInStartOrder) {
  EditorTrack hidden = makeClip(0, 1);
  hidden.isVisible = false;
  EditorTrack proxyOnly;
  proxyOnly.proxyURL = QUrl::fromLocalFile(QStringLiteral("/media/clip_proxy.mov"));
  proxyOnly.startTimeInTimeline = timeAt(3);
  const EditorTrack late = makeClip(5, 1), early = makeClip(1, 1), sameStart = makeClip(1, 2);
  const QList<EditorTrack> tracks = {makeText(0, 9), late,      makeImage(0, 9), hidden,
                                     early,           proxyOnly, sameStart,       makeText(2, 1)};
  QList<QUuid> ids;
  for (const qsizetype index : placingOrder(tracks)) ids.append(tracks[index].id());
  EXPECT_EQ(ids, (QList<QUuid>{early.id(), sameStart.id(), proxyOnly.id(), late.id()}));
}

}  // namespace
}  // namespace tovalen::test
