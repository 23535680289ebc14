/*
 * Works out where clips land on their lanes and cuts the timeline into slices. The placing
 * functions keep no state and build on each other: clampToBounds gives the playable part of a
 * source, leadIn measures how late that part begins, and laneInsertion turns the delay into an
 * insertion time and a gap. The slicer takes the placed ranges and lane ids as input, so placing
 * has to be finished first. Its constructor sorts boundaries and spans; next() then sweeps forward
 * through them once, keeping its position in State.
 */
#include "editing/composition_layout.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace tovalen {

QSizeF canvasSize(bool portrait) { return portrait ? QSizeF(1080, 1920) : QSizeF(1920, 1080); }

std::vector<qsizetype> placingOrder(const QList<EditorTrack>& tracks) {
  std::vector<qsizetype> order;
  order.reserve(size_t(tracks.size()));
  for (qsizetype i = 0; i < tracks.size(); ++i)
    if (tracks[i].isVisible && tracks[i].playbackURL()) order.push_back(i);
  // Only indices are sorted, so the result holds for the caller's list as long as that list is not
  // reordered.
  std::stable_sort(order.begin(), order.end(), [&tracks](qsizetype a, qsizetype b) {
    return tracks[a].startTimeInTimeline < tracks[b].startTimeInTimeline;
  });
  return order;
}

std::optional<size_t> firstFreeLane(const std::vector<MediaTime>& laneEnds, const MediaTime& start) {
  // For a start at 5 s the limit is 5.000001 s, so a lane that ends at 5.0000005 s still counts as
  // free.
  const double limit = start.seconds() + kLaneTolerance;
  for (size_t i = 0; i < laneEnds.size(); ++i) {
    if (laneEnds[i].seconds() <= limit) return i;
  }
  return std::nullopt;
}

MediaTimeRange clampToBounds(const MediaTimeRange& requested, const MediaTimeRange& bounds) {
  if (!bounds.start.isNumeric() || !bounds.duration.isNumeric()) return MediaTimeRange::invalid();
  const int32_t ts = bounds.duration.timescale();
  const MediaTime start = requested.start.convertScale(ts);
  const MediaTime duration = requested.duration.convertScale(ts);
  const MediaTime validStart = MediaTime::maximum(start, bounds.start);
  const MediaTime validEnd = MediaTime::minimum(start + duration, bounds.end());
  // Ranges that do not meet give a negative difference: a request for 6 to 8 s of a source that
  // spans 0 to 5 s leaves 5 - 6 = -1, which becomes zero, while the start stays at 6 s.
  return MediaTimeRange{validStart, MediaTime::maximum(MediaTime::zero(), validEnd - validStart)};
}

MediaTime heldLastPicture(const MediaTimeRange& requested, const MediaTimeRange& bounds, const MediaTime& reach) {
  if (!bounds.start.isNumeric() || !bounds.duration.isNumeric()) return MediaTime::zero();
  const int32_t ts = bounds.duration.timescale();
  const MediaTime none = MediaTime::zero().convertScale(ts);
  if (!reach.isNumeric() || !(reach > MediaTime::zero())) return none;
  const MediaTime start = requested.start.convertScale(ts);
  const MediaTime end = start + requested.duration.convertScale(ts);
  const MediaTime pictureEnd = bounds.end();
  // With pictures ending at 4.98 s and a request that runs to 5 s, the 0.02 s left over is held
  // for a reach of 0.04 s. A remainder equal to the reach is not held.
  if (!(end > pictureEnd) || !(end - pictureEnd < reach)) return none;
  // A clip that starts after the last picture ended (the end of a clip split there) holds it whole.
  return end - MediaTime::maximum(start, pictureEnd);
}

MediaTime heldFirstPicture(const MediaTime& lead, const MediaTime& reach) {
  if (!lead.isNumeric() || !(lead > MediaTime::zero()) || !reach.isNumeric() || !(lead < reach))
    return MediaTime::zero();
  // The lead is held whole or not at all, and comes back in its own timescale.
  return lead;
}

MediaTime leadIn(const MediaTimeRange& requested, const MediaTimeRange& valid, float rate) {
  const int32_t ts = valid.start.timescale();
  const MediaTime late = valid.start - requested.start.convertScale(ts);
  if (!(late > MediaTime::zero())) return MediaTime::zero().convertScale(ts);
  // The delay is measured in source time; the speed scaling turns it into timeline time, as it
  // does for overlay lengths in the slicer.
  return late.scaledBySpeed(rate).convertScale(ts);
}

LaneInsertion laneInsertion(const MediaTime& start, const MediaTime& laneEnd, int32_t timescale, const MediaTime& lead) {
  const MediaTime t = start.convertScale(timescale);
  const MediaTime e = laneEnd.convertScale(timescale);
  // Taking the lane's end itself keeps a tiny difference from becoming a sliver of gap or overlap:
  // a start of 10.0000004 s against an end of 10 s becomes 10 s.
  const MediaTime clipStart = std::fabs((t - e).seconds()) <= kLaneTolerance ? e : t;
  const MediaTime at = lead > MediaTime::zero() ? clipStart + lead.convertScale(timescale) : clipStart;
  // On a lane ending at 10 s, a clip at 12 s with a lead of 0.5 s goes in at 12.5 s, behind a gap
  // from 10 to 12.5 s.
  if (at > e) return LaneInsertion{clipStart, at, MediaTimeRange{e, at - e}};
  // The lane must already be free at START, as firstFreeLane chooses it; an earlier start is
  // handed back unchanged.
  return LaneInsertion{clipStart, at, std::nullopt};
}

namespace {

// What decides whether a track shows in a slice, worked out once per track.
struct Span {
  bool candidate = false;  // visible, and placed when it is a media clip
  bool media = false;      // carries a source file: matched at timescale 600
  double start = 0;        // seconds
  double end = 0;
};

}  // namespace

// What a slicer keeps between calls. The spans run parallel to the tracks, and byStart and active
// hold indices into both, so the track list must stay as it is after construction.
struct TimelineSlicer::State {
  QList<EditorTrack> tracks;
  QHash<QUuid, int32_t> videoLaneIDs;
  std::vector<MediaTime> boundaries;
  std::vector<Span> spans;
  // One sweep over the slices: each span joins the active set when the slices reach its start and
  // leaves it once they pass its end, so a slice looks only at what is active, never at every
  // track (thousands of captions would otherwise make the layout quadratic). Media clips are
  // matched on the slices' own times, the others on the boundaries; both grow with the slices.
  // The set is ordered by track index, so each slice lists its tracks in timeline order.
  std::vector<qsizetype> byStart[2];  // [0]: other tracks, [1]: media clips
  size_t nextToStart[2] = {0, 0};
  std::set<qsizetype> active;
  size_t nextBoundary = 0;  // the slice from this boundary to the next one comes next
};

TimelineSlicer::TimelineSlicer(QList<EditorTrack> tracks, QHash<QUuid, MediaTimeRange> placedRanges,
                               QHash<QUuid, int32_t> videoLaneIDs, const MediaTime& length)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.tracks = std::move(tracks);
  st.videoLaneIDs = std::move(videoLaneIDs);
  const QList<EditorTrack>& all = st.tracks;
  std::vector<MediaTime>& boundaries = st.boundaries;
  boundaries.reserve(2 * size_t(placedRanges.size() + all.size()) + 2);
  // Zero is a boundary even when nothing starts there, so a timeline whose first clip comes later
  // opens with an empty slice.
  boundaries.push_back(MediaTime::zero());
  for (auto it = placedRanges.cbegin(); it != placedRanges.cend(); ++it) {
    boundaries.push_back(it->start.convertScale(kSliceBoundaryTimescale));
    boundaries.push_back(it->end().convertScale(kSliceBoundaryTimescale));
  }
  st.spans.resize(static_cast<size_t>(all.size()));
  for (qsizetype i = 0; i < all.size(); ++i) {
    const EditorTrack& t = all[i];
    Span& span = st.spans[static_cast<size_t>(i)];
    if (t.assetURL) {
      const auto placed = placedRanges.constFind(t.id());
      span.media = true;
      // A source clip without a placed range appears in no slice; its own timeline start is not
      // used instead.
      span.candidate = t.isVisible && placed != placedRanges.cend();
      if (span.candidate) {
        span.start = placed->start.seconds();
        span.end = placed->end().seconds();
      }
      continue;
    }
    if (!t.isVisible) continue;
    const MediaTime s = t.startTimeInTimeline.convertScale(kSliceBoundaryTimescale);
    const MediaTime e = (t.startTimeInTimeline + t.timeRangeInAsset.duration.scaledBySpeed(t.playbackRate))
                            .convertScale(kSliceBoundaryTimescale);
    boundaries.push_back(s);
    boundaries.push_back(e);
    span.candidate = true;
    // These are the same converted times that went in as boundaries, so an overlay starts and ends
    // exactly on a boundary.
    span.start = s.seconds();
    span.end = e.seconds();
  }
  // A length past the last clip adds an empty closing slice; a shorter one only adds a cut and
  // does not drop what lies after it.
  if (length > MediaTime::zero()) boundaries.push_back(length);
  std::sort(boundaries.begin(), boundaries.end());
  // Clips that butt against each other share a boundary, and one copy of it is enough.
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  for (qsizetype k = 0; k < all.size(); ++k) {
    const Span& span = st.spans[static_cast<size_t>(k)];
    // A span with no number for an end can never be active.
    if (span.candidate && !std::isnan(span.start) && !std::isnan(span.end)) st.byStart[span.media ? 1 : 0].push_back(k);
  }
  for (std::vector<qsizetype>& order : st.byStart) {
    // The sweep stops at the first span that has not started, which needs this order. A NaN start
    // would break the ordering the sort relies on, hence the filter above.
    std::stable_sort(order.begin(), order.end(), [&st](qsizetype x, qsizetype y) {
      return st.spans[static_cast<size_t>(x)].start < st.spans[static_cast<size_t>(y)].start;
    });
  }
}

// Defined here because unique_ptr needs the complete State to delete it.
TimelineSlicer::~TimelineSlicer() = default;
// A moved-from slicer has no State: it can be destroyed or assigned to, but not asked for slices.
TimelineSlicer::TimelineSlicer(TimelineSlicer&&) noexcept = default;
TimelineSlicer& TimelineSlicer::operator=(TimelineSlicer&&) noexcept = default;

size_t TimelineSlicer::remainingAtMost() const {
  const State& st = *state_;
  // Five boundaries with the next at index 1 leave 5 - 1 - 1 = 3 stretches; fewer slices come if
  // some round to nothing.
  return st.nextBoundary + 1 < st.boundaries.size() ? st.boundaries.size() - 1 - st.nextBoundary : 0;
}

std::optional<TimelineSlice> TimelineSlicer::next() {
  State& st = *state_;
  const std::vector<MediaTime>& boundaries = st.boundaries;
  for (; st.nextBoundary + 1 < boundaries.size(); ++st.nextBoundary) {
    const size_t i = st.nextBoundary;
    const MediaTime a = boundaries[i].convertScale(kSliceTimescale);
    const MediaTime b = boundaries[i + 1].convertScale(kSliceTimescale);
    // Boundaries at ticks 1100 and 1400 of 600000 are 1.1 and 1.4 ticks of 600 and convert to the
    // same tick. Skipping the stretch leaves no hole, since the next slice starts at that tick.
    if (!((b - a).seconds() > 0)) continue;
    const double sliceStart = a.seconds();
    const double sliceEnd = b.seconds();
    const double from = boundaries[i].seconds();
    const double to = boundaries[i + 1].seconds();
    for (int kind = 0; kind < 2; ++kind) {
      const double until = kind == 1 ? sliceEnd : to;
      const std::vector<qsizetype>& order = st.byStart[kind];
      // The comparison is strict, so a span that starts just where this slice ends waits for the
      // next one.
      while (st.nextToStart[kind] < order.size() && st.spans[static_cast<size_t>(order[st.nextToStart[kind]])].start < until) {
        st.active.insert(order[st.nextToStart[kind]++]);
      }
    }
    TimelineSlice slice;
    slice.timeRange = MediaTimeRange::fromStartEnd(a, b);
    for (auto it = st.active.begin(); it != st.active.end();) {
      const qsizetype k = *it;
      const Span& span = st.spans[static_cast<size_t>(k)];
      // Ended before this slice: it is ended for every later one too.
      if (!((span.media ? sliceStart : from) < span.end)) {
        // An overlay lying wholly within a skipped stretch joins late and leaves here without
        // being listed.
        it = st.active.erase(it);
        continue;
      }
      ++it;
      const EditorTrack& t = std::as_const(st.tracks)[k];  // read only: the list stays shared with the caller's
      if (t.assetURL && !t.isAudioOnly) slice.videoTracks.append(t);
      if (t.textPayload && !t.shapePayload) slice.textTracks.append(t);
      if (t.imageURL) slice.imageTracks.append(t);
      if (t.shapePayload) slice.shapeTracks.append(t);
      if (t.drawingPayload) slice.drawingTracks.append(t);
      if (t.effectPayload) slice.effectTracks.append(t);
      if (t.emojiPayload) slice.emojiTracks.append(t);
    }
    std::stable_sort(slice.videoTracks.begin(), slice.videoTracks.end(),
                     [](const EditorTrack& x, const EditorTrack& y) { return x.layerIndex < y.layerIndex; });
    for (const EditorTrack& t : slice.videoTracks) {
      const auto lane = st.videoLaneIDs.constFind(t.id());
      // A clip without a lane id stays in videoTracks but gets no entry in the map.
      if (lane != st.videoLaneIDs.cend()) slice.trackMap.insert(t.id(), *lane);
    }
    // The return bypasses the loop's own increment; without this step the next call would give the
    // same slice again.
    ++st.nextBoundary;
    return slice;
  }
  // The position stays at the last boundary, so further calls also give nothing.
  return std::nullopt;
}

std::vector<TimelineSlice> timelineSlices(const QList<EditorTrack>& tracks,
                                          const QHash<QUuid, MediaTimeRange>& placedRanges,
                                          const QHash<QUuid, int32_t>& videoLaneIDs, const MediaTime& length) {
  // Qt's containers are implicitly shared, so passing them by value here does not duplicate their
  // contents.
  TimelineSlicer slicer(tracks, placedRanges, videoLaneIDs, length);
  std::vector<TimelineSlice> slices;
  slices.reserve(slicer.remainingAtMost());
  while (std::optional<TimelineSlice> slice = slicer.next()) slices.push_back(std::move(*slice));
  return slices;
}

}  // namespace tovalen
