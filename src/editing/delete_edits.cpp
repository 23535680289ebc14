#include "editing/delete_edits.h"

#include "editing/timeline_queries.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace tovalen::edits {

namespace {

// Who links to whom, looked up once per edit so that a delete of many clips does not scan the
// whole timeline for each of them.
struct LinkIndex {
  QHash<QUuid, qsizetype> firstWithID;
  QHash<QUuid, QList<qsizetype>> linkingTo;  // by the id linked to, in list order

  explicit LinkIndex(const QList<EditorTrack>& tracks) {
    firstWithID.reserve(tracks.size());
    for (qsizetype i = tracks.size() - 1; i >= 0; --i) firstWithID.insert(tracks[i].id(), i);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
      if (tracks[i].linkedTrackID) linkingTo[*tracks[i].linkedTrackID].append(i);
    }
  }
};

// Adds to IDS what a delete of TRACKS[I] removes. An audio-only clip goes alone: its first
// partner in list order stays and loses its link, unless KEEPLINKS (the selection) holds it.
void gatherDeleteList(QList<EditorTrack>& tracks, const LinkIndex& links, qsizetype i, QSet<QUuid>& ids,
                      const QSet<QUuid>* keepLinks) {
  const EditorTrack& t = std::as_const(tracks)[i];
  const QUuid id = t.id();
  ids.insert(id);
  if (!t.isAudioOnly) {
    if (t.linkedTrackID && links.firstWithID.contains(*t.linkedTrackID)) ids.insert(*t.linkedTrackID);
    for (qsizetype p : links.linkingTo.value(id)) {
      if (std::as_const(tracks)[p].linkedTrackID == id) ids.insert(std::as_const(tracks)[p].id());
    }
    return;
  }
  qsizetype partner = -1;
  if (t.linkedTrackID) partner = links.firstWithID.value(*t.linkedTrackID, -1);
  for (qsizetype p : links.linkingTo.value(id)) {
    if (p == i || std::as_const(tracks)[p].linkedTrackID != id) continue;
    if (partner < 0 || p < partner) partner = p;
    break;
  }
  if (partner < 0 || partner == i) return;
  if (keepLinks && keepLinks->contains(std::as_const(tracks)[partner].id())) return;
  tracks[partner].linkedTrackID.reset();
}

QSet<QUuid> removeTracks(QList<EditorTrack>& tracks, const QSet<QUuid>& ids) {
  QSet<QUuid> removed;
  tracks.removeIf([&](const EditorTrack& t) {
    if (!ids.contains(t.id())) return false;
    removed.insert(t.id());
    return true;
  });
  return removed;
}

QSet<QUuid> gatherSelection(QList<EditorTrack>& tracks, const QSet<QUuid>& selection) {
  const LinkIndex links(tracks);
  QSet<QUuid> ids;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    if (selection.contains(std::as_const(tracks)[i].id())) gatherDeleteList(tracks, links, i, ids, &selection);
  }
  return ids;
}

// START moved earlier by SHIFT (at START's timescale), never below zero.
MediaTime movedBack(const MediaTime& start, const MediaTime& shift) {
  const int32_t s = start.timescale() > 0 ? start.timescale() : 600;
  const MediaTime moved = start - shift.convertScale(s);
  return moved < MediaTime::zero() ? MediaTime::make(0, s) : moved;
}

// A removed clip of a lane of a multi-selection ripple delete: where it started and how long it
// played on the timeline.
struct Gap {
  MediaTime start;
  MediaTime length;
};

// Closes GAPS (sorted by start) on the REMAINING tracks of their lane: each gap is measured where
// it lies once the gaps before it have closed, and moves every clip at or after it back by its
// length, never below zero.
void closeGaps(QList<EditorTrack>& tracks, const std::vector<Gap>& gaps, const std::vector<qsizetype>& remaining) {
  MediaTime closed = MediaTime::zero();
  for (const Gap& gap : gaps) {
    const MediaTime reference = gap.start - closed;
    for (qsizetype i : remaining) {
      MediaTime& start = tracks[i].startTimeInTimeline;
      if (start >= reference) start = movedBack(start, gap.length);
    }
    closed = closed + gap.length;
  }
}

// closeGaps in whole ticks, when the lane's remaining starts share one timescale at which every
// gap's start and length is exact: the same results without rational arithmetic for every clip
// and gap (a ripple delete of hundreds of clips would otherwise cost hundreds of thousands of
// them). False, with nothing changed, when the times do not allow it.
bool closeGapsInTicks(QList<EditorTrack>& tracks, const std::vector<Gap>& gaps, const std::vector<qsizetype>& remaining) {
  if (remaining.empty()) return true;
  const int32_t timescale = std::as_const(tracks)[remaining.front()].startTimeInTimeline.timescale();
  if (timescale <= 0) return false;
  const auto exactTicks = [timescale](const MediaTime& t, int64_t& ticks) {
    if (!t.isNumeric()) return false;
    const MediaTime converted = t.convertScale(timescale);
    ticks = converted.value();
    return converted == t;
  };
  // Starts at or above zero and lengths that are not negative keep every tick sum below in range
  // once the gap references themselves are computed without overflow.
  std::vector<std::pair<int64_t, int64_t>> references;  // (where the gap lies then, its length)
  int64_t closed = 0;
  for (const Gap& gap : gaps) {
    int64_t start = 0, length = 0, reference = 0;
    if (!exactTicks(gap.start, start) || !exactTicks(gap.length, length) || length < 0) return false;
    if (__builtin_sub_overflow(start, closed, &reference) || __builtin_add_overflow(closed, length, &closed)) return false;
    references.emplace_back(reference, length);
  }
  std::vector<int64_t> starts;
  starts.reserve(remaining.size());
  for (qsizetype i : remaining) {
    const MediaTime& start = std::as_const(tracks)[i].startTimeInTimeline;
    if (!start.isNumeric() || start.timescale() != timescale || start.value() < 0) return false;
    starts.push_back(start.value());
  }
  for (size_t j = 0; j < starts.size(); ++j) {
    int64_t start = starts[j];
    for (const auto& [reference, length] : references) {
      if (start >= reference) start = std::max<int64_t>(0, start - length);
    }
    if (start != starts[j]) tracks[remaining[j]].startTimeInTimeline = MediaTime::make(start, timescale);
  }
  return true;
}

}  // namespace

bool isLinkedPartner(const EditorTrack& p, const EditorTrack& t) {
  return p.linkedTrackID == t.id() || (t.linkedTrackID && *t.linkedTrackID == p.id());
}

QSet<QUuid> deleteTrack(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return {};
  QSet<QUuid> ids;
  gatherDeleteList(tracks, LinkIndex(tracks), i, ids, nullptr);
  QSet<QUuid> removed = removeTracks(tracks, ids);
  compactLayerIndices(tracks);
  return removed;
}

std::optional<RippleDelete> rippleDeleteTrack(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return std::nullopt;
  const MediaTime gap = tracks[i].durationInTimeline();
  const MediaTime anchor = tracks[i].startTimeInTimeline;
  QSet<QUuid> ids;
  gatherDeleteList(tracks, LinkIndex(tracks), i, ids, nullptr);
  QSet<int64_t> lanes;
  for (const EditorTrack& t : std::as_const(tracks)) {
    if (ids.contains(t.id())) lanes.insert(t.layerIndex);
  }
  RippleDelete result{removeTracks(tracks, ids), anchor};
  for (EditorTrack& t : tracks) {
    if (lanes.contains(t.layerIndex) && t.startTimeInTimeline >= anchor) {
      t.startTimeInTimeline = movedBack(t.startTimeInTimeline, gap);
    }
  }
  compactLayerIndices(tracks);
  return result;
}

QSet<QUuid> deleteClips(QList<EditorTrack>& tracks, const QSet<QUuid>& selection) {
  QSet<QUuid> removed = removeTracks(tracks, gatherSelection(tracks, selection));
  compactLayerIndices(tracks);
  return removed;
}

QSet<QUuid> rippleDeleteClips(QList<EditorTrack>& tracks, const QSet<QUuid>& selection) {
  const QSet<QUuid> ids = gatherSelection(tracks, selection);
  QHash<int64_t, std::vector<Gap>> gapsByLane;
  for (const EditorTrack& t : std::as_const(tracks)) {
    if (ids.contains(t.id())) gapsByLane[t.layerIndex].push_back(Gap{t.startTimeInTimeline, t.durationInTimeline()});
  }
  QSet<QUuid> removed = removeTracks(tracks, ids);
  QHash<int64_t, std::vector<qsizetype>> remainingByLane;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    const int64_t lane = std::as_const(tracks)[i].layerIndex;
    if (gapsByLane.contains(lane)) remainingByLane[lane].push_back(i);
  }
  for (auto lane = gapsByLane.begin(); lane != gapsByLane.end(); ++lane) {
    std::vector<Gap>& gaps = lane.value();
    std::stable_sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.start < b.start; });
    const std::vector<qsizetype> remaining = remainingByLane.value(lane.key());
    if (!closeGapsInTicks(tracks, gaps, remaining)) closeGaps(tracks, gaps, remaining);
  }
  compactLayerIndices(tracks);
  return removed;
}

void compactLayerIndices(QList<EditorTrack>& tracks) {
  std::vector<int64_t> lanes;
  lanes.reserve(size_t(tracks.size()));
  for (const EditorTrack& t : std::as_const(tracks)) lanes.push_back(t.layerIndex);
  std::sort(lanes.begin(), lanes.end());
  lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    const int64_t lane = std::as_const(tracks)[i].layerIndex;
    const auto number = int64_t(std::lower_bound(lanes.begin(), lanes.end(), lane) - lanes.begin());
    // Only changed numbers are written, so an unchanged timeline keeps sharing its storage.
    if (number != lane) tracks[i].layerIndex = number;
  }
}

}  // namespace tovalen::edits
