/*
 * Changes which clips lie in front by rewriting their lane numbers, and answers which clips
 * overlap or are visible. The lane edits may leave gaps between lanes, so each ends with
 * compactLayerIndices. Moves to the front or back first rank the chosen lanes, which keeps the
 * order and sharing among the moved clips. The partner searches return list indices that can be
 * handed to swapLanes, valid only while the list keeps its order.
 */
#include "editing/stacking_edits.h"

#include "editing/delete_edits.h"
#include "editing/timeline_queries.h"

#include <algorithm>
#include <map>
#include <set>

namespace tovalen::edits {

namespace {

// The distinct lanes of the tracks of IDS, ascending, each mapped to its rank among them.
std::map<int64_t, int64_t> rankedLanesOf(const QList<EditorTrack>& tracks, const QSet<QUuid>& ids) {
  // The set sorts the lanes and drops duplicates: chosen clips on lanes 3, 7, 7 and 9 give 3 to 0,
  // 7 to 1 and 9 to 2.
  std::set<int64_t> lanes;
  for (const EditorTrack& t : tracks) {
    if (ids.contains(t.id())) lanes.insert(t.layerIndex);
  }
  std::map<int64_t, int64_t> ranks;
  int64_t rank = 0;
  for (int64_t lane : lanes) ranks.emplace(lane, rank++);
  return ranks;
}

bool isUnder(const EditorTrack& t, const MediaTime& time) {
  // The end is exclusive, so where one clip ends at 5 s and the next starts there, only the next
  // is under 5 s.
  return t.startTimeInTimeline <= time && time < t.endTimeInTimeline();
}

}  // namespace

bool overlapsInTime(const EditorTrack& a, const EditorTrack& b) {
  return a.startTimeInTimeline < b.endTimeInTimeline() && b.startTimeInTimeline < a.endTimeInTimeline();
}

void moveLayer(QList<EditorTrack>& tracks, const QSet<QUuid>& ids, bool moveDown) {
  for (EditorTrack& t : tracks) {
    if (!ids.contains(t.id())) continue;
    // Clips already on the target lane are not pushed away: with lanes 0, 1 and 2, moving the last
    // one down gives 0, 1 and 1.
    t.layerIndex = moveDown ? std::max<int64_t>(t.layerIndex - 1, 0) : t.layerIndex + 1;
  }
  compactLayerIndices(tracks);
}

void bringToFront(QList<EditorTrack>& tracks, const QSet<QUuid>& ids) {
  // Starting at -1 makes the chosen clips begin at lane 0 when no other clip exists.
  int64_t top = -1;
  for (const EditorTrack& t : tracks) {
    if (!ids.contains(t.id())) top = std::max(top, t.layerIndex);
  }
  const std::map<int64_t, int64_t> ranks = rankedLanesOf(tracks, ids);
  for (EditorTrack& t : tracks) {
    // The ranks were taken before this loop overwrites the lanes, and they hold the lane of every
    // chosen clip, so the lookup cannot miss. With the others reaching lane 4, chosen lanes 1 and
    // 3 become 5 and 6.
    if (ids.contains(t.id())) t.layerIndex = top + 1 + ranks.at(t.layerIndex);
  }
  compactLayerIndices(tracks);
}

void sendToBack(QList<EditorTrack>& tracks, const QSet<QUuid>& ids) {
  const std::map<int64_t, int64_t> ranks = rankedLanesOf(tracks, ids);
  const int64_t moved = int64_t(ranks.size());
  for (EditorTrack& t : tracks) {
    // The others rise by the number of distinct chosen lanes, which clears the bottom: chosen
    // lanes 2 and 5 become 0 and 1, while another clip on lane 0 goes to 2.
    t.layerIndex = ids.contains(t.id()) ? ranks.at(t.layerIndex) : t.layerIndex + moved;
  }
  compactLayerIndices(tracks);
}

qsizetype stackingPartner(const QList<EditorTrack>& tracks, qsizetype target, bool forward) {
  const EditorTrack& x = tracks[target];
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    const EditorTrack& c = tracks[i];
    const bool beyond = forward ? c.layerIndex > x.layerIndex : c.layerIndex < x.layerIndex;
    // List order decides, not distance: a match two lanes away wins over an adjacent one that
    // comes later in the list.
    if (beyond && !c.isAudioOnly && overlapsInTime(c, x)) return i;
  }
  return -1;
}

qsizetype layoutPartner(const QList<EditorTrack>& tracks, qsizetype target, LayoutPreference layout) {
  const EditorTrack& x = tracks[target];
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    const EditorTrack& c = tracks[i];
    if (c.id() != x.id() && c.layoutPreference == layout && overlapsInTime(c, x)) return i;
  }
  return -1;
}

void swapLanes(QList<EditorTrack>& tracks, qsizetype a, qsizetype b) {
  std::swap(tracks[a].layerIndex, tracks[b].layerIndex);
  compactLayerIndices(tracks);
}

QList<EditorTrack> visibleTracksAtTime(const QList<EditorTrack>& tracks, const MediaTime& time) {
  QList<EditorTrack> visible;
  for (const EditorTrack& t : tracks) {
    if (t.isVisible && isUnder(t, time)) visible.append(t);
  }
  std::stable_sort(visible.begin(), visible.end(),
                   [](const EditorTrack& a, const EditorTrack& b) { return a.layerIndex < b.layerIndex; });
  return visible;
}

void apply4WayGrid(QList<EditorTrack>& tracks, const MediaTime& playhead, LayoutPreference layout) {
  qsizetype placed = 0;
  for (const EditorTrack& t : visibleTracksAtTime(tracks, playhead)) {
    if (t.isAudioOnly) continue;
    if (placed++ == kGridCells) break;
    // The loop runs over copies, so the layout has to be written to the original, found by id.
    tracks[indexOfTrack(tracks, t.id())].layoutPreference = layout;
  }
}

}  // namespace tovalen::edits
