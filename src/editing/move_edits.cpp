/*
 * Turns drops, drags and gap closing into new start times and lanes, written straight into the
 * caller's track list. Single lookups go through indexOfTrack; edits of many clips build a hash
 * from id to position once. moveClips and shiftClips first gather what has to move and only then
 * write, through moveOnGrid and frameGridStart, so their starts land on whole frames, while
 * moveTrack and snapToPrevious write exact times. Nothing here adds, removes or reorders tracks,
 * so a position stays valid for the whole edit.
 */
#include "editing/move_edits.h"

#include "editing/split_join.h"
#include "editing/timeline_queries.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace tovalen::edits {

namespace {

// Far beyond any timeline, and inside what a 64-bit frame count holds.
constexpr double kLargestFrameCount = 9.0e18;

// The index of the first track with each id, so that edits of many clips look each up once.
QHash<QUuid, qsizetype> firstIndexByID(const QList<EditorTrack>& tracks) {
  QHash<QUuid, qsizetype> index;
  index.reserve(tracks.size());
  // Backwards, so that the first track with an id writes last.
  for (qsizetype i = tracks.size() - 1; i >= 0; --i) index.insert(tracks[i].id(), i);
  return index;
}

void moveOnGrid(QList<EditorTrack>& tracks, const QHash<QUuid, qsizetype>& index, const QUuid& id, double seconds,
                int32_t fps) {
  // The explicit -1 is needed: by default a missing id would give 0, a valid position, and the
  // first track would move instead.
  const qsizetype i = index.value(id, -1);
  if (i >= 0) tracks[i].startTimeInTimeline = frameGridStart(seconds, fps);
}

}  // namespace

int64_t nextLayerIndex(const QList<EditorTrack>& tracks) {
  if (tracks.isEmpty()) return 0;
  // Starts from a real lane and not from 0, so negative lanes count properly: lanes -3 and -2 give
  // -1.
  int64_t highest = tracks.front().layerIndex;
  for (const EditorTrack& t : tracks) highest = std::max(highest, t.layerIndex);
  return highest + 1;
}

MediaTime frameGridStart(double seconds, int32_t fps) {
  const int32_t f = fps > 1 ? fps : 1;
  const double x = seconds > 0 ? seconds : 0;  // NaN fails the test too
  // The cap comes before llround, which has no defined result beyond 64 bits; an infinite time
  // ends at the cap as well. At 30 fps, 1.49 s is 44.7 frames and becomes 45/30.
  const double frames = std::min(x * f, kLargestFrameCount);
  return MediaTime::make(std::llround(frames), f);
}

bool moveTrack(QList<EditorTrack>& tracks, const QUuid& id, int64_t lane, const MediaTime& start, bool withPartner) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return false;
  const MediaTime placed = start < MediaTime::zero() ? MediaTime::make(0, start.timescale()) : start;
  tracks[i].layerIndex = lane;
  tracks[i].startTimeInTimeline = placed;
  // Only the moved track's own link is followed; a track that merely names this one stays where it
  // is.
  if (withPartner && tracks[i].linkedTrackID) {
    const qsizetype p = indexOfTrack(tracks, *tracks[i].linkedTrackID);
    if (p >= 0) {
      tracks[p].layerIndex = lane + 1;
      tracks[p].startTimeInTimeline = placed;
    }
  }
  return true;
}

void moveClips(QList<EditorTrack>& tracks, const QHash<QUuid, MediaTime>& dragStarts, double offset,
               const QSet<QUuid>& selection, int32_t fps) {
  const QHash<QUuid, qsizetype> index = firstIndexByID(tracks);
  // Dragged tracks count from their start at the beginning of the drag, so repeating a call with
  // the same offset puts them in the same place.
  QHash<QUuid, MediaTime> starts = dragStarts;
  for (const EditorTrack& t : std::as_const(tracks)) {
    if (!t.linkedTrackID || !selection.contains(t.id()) || starts.contains(*t.linkedTrackID)) continue;
    const qsizetype p = index.value(*t.linkedTrackID, -1);
    // No track has been written yet, so this is still the partner's start before the drop.
    if (p >= 0) starts.insert(*t.linkedTrackID, tracks[p].startTimeInTimeline);
  }
  for (auto it = starts.cbegin(); it != starts.cend(); ++it) moveOnGrid(tracks, index, it.key(), it.value().seconds() + offset, fps);
}

void shiftClips(QList<EditorTrack>& tracks, const QSet<QUuid>& selection, bool ripple, double offset, int32_t fps) {
  QSet<QUuid> moving = selection;
  QHash<int64_t, double> firstSelectedStart;  // by lane
  for (const EditorTrack& t : std::as_const(tracks)) {
    if (!selection.contains(t.id())) continue;
    if (t.linkedTrackID) moving.insert(*t.linkedTrackID);
    const double start = t.startTimeInTimeline.seconds();
    const auto lane = firstSelectedStart.find(t.layerIndex);
    if (lane == firstSelectedStart.end()) firstSelectedStart.insert(t.layerIndex, start);
    else *lane = std::min(*lane, start);
  }
  if (ripple) {
    for (const EditorTrack& t : std::as_const(tracks)) {
      const auto lane = firstSelectedStart.constFind(t.layerIndex);
      // A partner's lane ripples only if it also holds a selected track, since only those lanes
      // are in the map.
      if (lane == firstSelectedStart.constEnd() || moving.contains(t.id())) continue;
      // With clips selected at 4 s and 7 s on a lane, an unselected clip at 5 s joins the move and
      // one at 3 s stays.
      if (t.startTimeInTimeline.seconds() >= *lane - kEdgeTolerance) moving.insert(t.id());
    }
  }
  const QHash<QUuid, qsizetype> index = firstIndexByID(tracks);
  // The set holds each id once, so a partner that is also selected, or also rippled, gets the
  // offset a single time.
  for (const QUuid& id : std::as_const(moving)) {
    const qsizetype i = index.value(id, -1);
    if (i >= 0) moveOnGrid(tracks, index, id, tracks[i].startTimeInTimeline.seconds() + offset, fps);
  }
}

void snapToPrevious(QList<EditorTrack>& tracks, const QSet<QUuid>& ids) {
  std::vector<qsizetype> order;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    if (ids.contains(tracks[i].id())) order.push_back(i);
  }
  // The order comes from the starts before any move; equal starts keep their list order.
  std::stable_sort(order.begin(), order.end(), [&tracks](qsizetype a, qsizetype b) {
    return tracks[a].startTimeInTimeline < tracks[b].startTimeInTimeline;
  });
  QList<QUuid> work;
  for (qsizetype i : order) work.append(tracks[i].id());
  const QList<EditorTrack>& view = tracks;
  // Each pass sees the moves before it, so a chain closes up. With 2 s clips at 0, 5 and 9 s and
  // the last two in the set, the second goes to 2 s and the third to 4 s.
  for (const QUuid& id : work) {
    const qsizetype c = indexOfTrack(tracks, id);
    if (c < 0) continue;
    const EditorTrack& clip = view[c];
    qsizetype previous = -1;
    for (qsizetype j = 0; j < view.size(); ++j) {
      const EditorTrack& other = view[j];
      if (other.id() == id || other.layerIndex != clip.layerIndex) continue;
      if (!(other.startTimeInTimeline < clip.startTimeInTimeline)) continue;
      if (previous < 0 || other.startTimeInTimeline > view[previous].startTimeInTimeline) previous = j;
    }
    if (previous < 0) continue;
    // The target may also lie later than the clip: one at 3 s that overlaps a clip ending at 5 s
    // moves to 5 s.
    const MediaTime target = view[previous].endTimeInTimeline();
    if (std::abs(target.seconds() - clip.startTimeInTimeline.seconds()) <= kEdgeTolerance) continue;
    const std::optional<QUuid> partner = clip.linkedTrackID;
    tracks[c].startTimeInTimeline = target;
    if (partner) {
      const qsizetype p = indexOfTrack(tracks, *partner);
      if (p >= 0) tracks[p].startTimeInTimeline = target;
    }
  }
}

}  // namespace tovalen::edits
