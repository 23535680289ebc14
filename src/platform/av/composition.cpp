/*
 * Keeps each track a gapless run of segments from time zero while ranges are inserted, scaled,
 * removed or replaced, and translates times between a segment's source and its place on the
 * timeline. Inserting, scaling and removing share one path: the arguments are checked, splitAt
 * cuts the track so that a segment begins at the wanted time, and the segments from that index on
 * are moved or erased. lastSegmentStartingBy finds positions by binary search, which relies on
 * target starts rising through the list. An index equal to segments_.size() stands for no segment,
 * or for the track's end.
 */
#include "platform/av/composition.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

namespace tovalen {

namespace {

MediaError refused(const QString& why) { return MediaError::make(MediaError::InvalidArgument, why); }

bool isPositive(const MediaTime& t) { return t.isNumeric() && t > MediaTime::zero(); }

// X times NUM / DEN exactly where the ratio fits 64 bits (it always does for the times of a
// timeline), else through doubles.
MediaTime scaledByRatio(const MediaTime& x, const MediaTime& num, const MediaTime& den) {
  if (num == den) return x;
  // Both durations are fractions, so their quotient is (num.value x den.timescale) / (den.value x
  // num.timescale). For 1001/30000 over 1/30 that is 30030/30000, which the loop below reduces by
  // 30 to 1001/1000. The products are 128 bits wide because two 64-bit factors can overflow 64
  // bits.
  __int128 n = static_cast<__int128>(num.value()) * den.timescale();
  __int128 d = static_cast<__int128>(den.value()) * num.timescale();
  if (d == 0) return MediaTime::invalid();
  auto abs128 = [](__int128 v) { return v < 0 ? -v : v; };
  __int128 a = abs128(n), b = abs128(d);
  // Euclid's algorithm. D is not zero here, so the divisor left in A is at least 1 and the
  // divisions below are defined, even when N is zero.
  while (b != 0) {
    const __int128 r = a % b;
    a = b;
    b = r;
  }
  n /= a;
  d /= a;
  if (n > INT64_MAX || n < INT64_MIN || d > INT64_MAX || d < INT64_MIN)
    return x.multiplyByFloat64(num.seconds() / den.seconds());
  return x.multiply(static_cast<int64_t>(n), static_cast<int64_t>(d));
}

}  // namespace

CompositionTrackSegment CompositionTrackSegment::emptySegment(const MediaTimeRange& timeRange) {
  CompositionTrackSegment s;
  s.timeMapping.target = timeRange;
  return s;
}

CompositionTrackSegment::CompositionTrackSegment(QUrl url, int32_t trackID, const MediaTimeRange& sourceTimeRange,
                                                 const MediaTimeRange& targetTimeRange)
    : isEmpty(false), sourceURL(std::move(url)), sourceTrackID(trackID), timeMapping{sourceTimeRange, targetTimeRange} {}

// With source 0-10 s over target 0-5 s, target time 2 s gives 0 + 2 x 10/5 = 4 s.
MediaTime CompositionTrackSegment::sourceTimeForTargetTime(const MediaTime& t) const {
  if (isEmpty) return MediaTime::invalid();
  const MediaTimeRange& src = timeMapping.source;
  const MediaTimeRange& tgt = timeMapping.target;
  return src.start + scaledByRatio(t - tgt.start, src.duration, tgt.duration);
}

MediaTime CompositionTrackSegment::targetTimeForSourceTime(const MediaTime& s) const {
  if (isEmpty) return MediaTime::invalid();
  return timeMapping.target.start + targetDuration(s - timeMapping.source.start);
}

// The ratio is the inverse of the one in sourceTimeForTargetTime: 4 s of a 10 s source played over
// 5 s lasts 4 x 5/10 = 2 s.
MediaTime CompositionTrackSegment::targetDuration(const MediaTime& d) const {
  if (isEmpty || !d.isNumeric()) return MediaTime::invalid();
  return scaledByRatio(d, timeMapping.target.duration, timeMapping.source.duration);
}

MediaTime CompositionTrack::endTime() const {
  return segments_.empty() ? MediaTime::zero() : segments_.back().timeMapping.target.end();
}

size_t CompositionTrack::lastSegmentStartingBy(const MediaTime& t) const {
  // Segments are contiguous and in order: only the last one starting at or before T can hold it.
  const auto after = std::upper_bound(segments_.begin(), segments_.end(), t,
                                      [](const MediaTime& time, const CompositionTrackSegment& s) {
                                        return time < s.timeMapping.target.start;
                                      });
  // With starts 0, 4 and 9 and T = 4, the first start after T is at index 2, so the answer is 1.
  // If even the first start lies after T, or there are no segments, size() is returned instead of
  // stepping below zero.
  return after == segments_.begin() ? segments_.size() : static_cast<size_t>(after - segments_.begin()) - 1;
}

const CompositionTrackSegment* CompositionTrack::segmentForTrackTime(const MediaTime& t) const {
  const size_t i = lastSegmentStartingBy(t);
  if (i == segments_.size()) return nullptr;
  // The search looks at starts only, so a time beyond the last segment still finds that segment
  // and has to be rejected here. The pointer goes into the vector and is good only until the track
  // is next edited.
  return segments_[i].timeMapping.target.containsTime(t) ? &segments_[i] : nullptr;
}

size_t MutableCompositionTrack::splitAt(const MediaTime& t) {
  const size_t i = lastSegmentStartingBy(t);
  if (i == segments_.size()) return i;
  CompositionTrackSegment& s = segments_[i];
  const MediaTimeRange target = s.timeMapping.target;
  // A segment already starts at T, so cutting would leave a piece of zero length.
  if (target.start == t) return i;
  if (!target.containsTime(t)) return segments_.size();
  CompositionTrackSegment right = s;
  right.timeMapping.target = MediaTimeRange::fromStartEnd(t, target.end());
  if (!s.isEmpty) {
    const MediaTimeRange source = s.timeMapping.source;
    // The cut must be worked out while S still has its whole source and target ranges, since the
    // mapping uses both. Both halves then share this source time, so they keep the original speed
    // and play on without a gap.
    const MediaTime cut = s.sourceTimeForTargetTime(t);
    s.timeMapping.source = MediaTimeRange::fromStartEnd(source.start, cut);
    right.timeMapping.source = MediaTimeRange::fromStartEnd(cut, source.end());
  }
  s.timeMapping.target = MediaTimeRange::fromStartEnd(target.start, t);
  // Inserting may reallocate the vector and leave the reference S dangling, so both halves are
  // finished before this.
  segments_.insert(segments_.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(right));
  return i + 1;
}

// SEGMENT's target must already start at T, as it is stored unchanged. Inserting 2 s at 4 s into a
// single 0-10 s segment gives 0-4, 4-6 and 6-12 s.
void MutableCompositionTrack::insertSegmentAt(const MediaTime& t, CompositionTrackSegment segment) {
  const MediaTime length = segment.timeMapping.target.duration;
  const size_t at = splitAt(t);
  // The later segments move before the new one goes in, so that the new one is not shifted as
  // well.
  for (size_t i = at; i < segments_.size(); ++i) segments_[i].timeMapping.target.start = segments_[i].timeMapping.target.start + length;
  segments_.insert(segments_.begin() + static_cast<ptrdiff_t>(at), std::move(segment));
}

std::optional<MediaError> MutableCompositionTrack::insertTimeRange(const MediaTimeRange& timeRange, const Asset& asset,
                                                                   const AssetTrack& track, const MediaTime& at, bool standsIn) {
  if (!timeRange.start.isNumeric() || !isPositive(timeRange.duration))
    return refused(QStringLiteral("The source time range is not valid."));
  if (track.mediaType != mediaType_)
    return refused(QStringLiteral("The source track's media type does not match the composition track's."));
  const MediaTimeRange bounds = track.timeRange;
  // The bounds are compared only when the source track reports a numeric start and duration;
  // otherwise the range is accepted unchecked.
  if (bounds.start.isNumeric() && bounds.duration.isNumeric() &&
      (timeRange.start < bounds.start || timeRange.end() > bounds.end()))
    return refused(QStringLiteral("The time range lies outside the source track."));
  if (!at.isNumeric() || at < MediaTime::zero())
    return refused(QStringLiteral("The insertion time is not valid."));
  const MediaTime end = endTime();
  // No refusal can follow this point, so adding the filler cannot leave a half-made edit. With the
  // end at 4 s and AT at 6 s, the filler covers 4-6 s and the new segment is then appended at 6 s.
  if (at > end) segments_.push_back(CompositionTrackSegment::emptySegment(MediaTimeRange::fromStartEnd(end, at)));
  CompositionTrackSegment segment(asset.url(), track.trackID, timeRange, {at, timeRange.duration});
  segment.standsIn = standsIn;
  insertSegmentAt(at, std::move(segment));
  return std::nullopt;
}

std::optional<MediaError> MutableCompositionTrack::insertEmptyTimeRange(const MediaTimeRange& timeRange) {
  if (!timeRange.start.isNumeric() || timeRange.start < MediaTime::zero() || !isPositive(timeRange.duration))
    return refused(QStringLiteral("The time range is not valid."));
  const MediaTime end = endTime();
  if (timeRange.start > end) {
    // Hole and range are both empty, so one segment covers them: with the end at 4 s, a range of
    // 6-8 s adds 4-8 s.
    segments_.push_back(CompositionTrackSegment::emptySegment(MediaTimeRange::fromStartEnd(end, timeRange.end())));
    return std::nullopt;
  }
  insertSegmentAt(timeRange.start, CompositionTrackSegment::emptySegment(timeRange));
  return std::nullopt;
}

std::optional<MediaError> MutableCompositionTrack::scaleTimeRange(const MediaTimeRange& timeRange, const MediaTime& duration) {
  if (!timeRange.start.isNumeric() || timeRange.start < MediaTime::zero() || !isPositive(timeRange.duration) ||
      timeRange.end() > endTime())
    return refused(QStringLiteral("The time range does not lie within the track."));
  if (!isPositive(duration)) return refused(QStringLiteral("The new duration is not valid."));
  // The splits and new lengths are written straight into segments_, and a length that is too short
  // may show up only halfway through the loop. This copy lets that refusal leave the track
  // untouched.
  const std::vector<CompositionTrackSegment> before = segments_;
  const size_t first = splitAt(timeRange.start);
  // Splitting at the later time inserts only behind the segment at FIRST, so FIRST stays correct.
  // LAST is one past the scaled part, or size() when the range ends with the track.
  const size_t last = splitAt(timeRange.end());
  const MediaTime newEnd = timeRange.start + duration;
  MediaTime cursor = timeRange.start;
  for (size_t i = first; i < segments_.size(); ++i) {
    MediaTimeRange& target = segments_[i].timeMapping.target;
    // Segments from LAST on keep this length and only move. Scaling 0-6 s, made of 4 s and 2 s
    // pieces, to 3 s gives 4 x 3/6 = 2 s, then 3 - 2 = 1 s for the final piece.
    MediaTime length = target.duration;
    if (i + 1 == last) {
      length = newEnd - cursor;  // the scaled part ends exactly at start + duration
    } else if (i < last) {
      length = scaledByRatio(length, duration, timeRange.duration);
    }
    if (!isPositive(length)) {
      segments_ = before;
      return refused(QStringLiteral("The new duration is too short for the segments in the range."));
    }
    target = {cursor, length};
    cursor = cursor + length;
  }
  return std::nullopt;
}

std::optional<MediaError> MutableCompositionTrack::removeTimeRange(const MediaTimeRange& timeRange) {
  if (!timeRange.start.isNumeric() || timeRange.start < MediaTime::zero() || !isPositive(timeRange.duration) ||
      timeRange.end() > endTime())
    return refused(QStringLiteral("The time range does not lie within the track."));
  const auto first = static_cast<ptrdiff_t>(splitAt(timeRange.start));
  const auto last = static_cast<ptrdiff_t>(splitAt(timeRange.end()));
  // Removing 3-5 s from a single 0-10 s segment splits it into three, erases the middle one and
  // moves 5-10 s to 3-8 s. The moved piece keeps its source range, so the removed part of the
  // source is skipped.
  segments_.erase(segments_.begin() + first, segments_.begin() + last);
  for (auto s = segments_.begin() + first; s != segments_.end(); ++s)
    s->timeMapping.target.start = s->timeMapping.target.start - timeRange.duration;
  return std::nullopt;
}

std::optional<MediaError> MutableCompositionTrack::setSegments(std::vector<CompositionTrackSegment> segments) {
  // EXPECTED is where the next segment has to start, so both gaps and overlaps are refused. An
  // empty list passes and clears the track.
  MediaTime expected = MediaTime::zero();
  for (const CompositionTrackSegment& s : segments) {
    const MediaTimeRange& target = s.timeMapping.target;
    if (!target.start.isNumeric() || target.start != expected)
      return refused(QStringLiteral("The segments are not contiguous from zero."));
    if (!isPositive(target.duration)) return refused(QStringLiteral("A segment is not longer than zero."));
    if (!s.isEmpty && (!s.timeMapping.source.start.isNumeric() || !isPositive(s.timeMapping.source.duration)))
      return refused(QStringLiteral("A segment's source range is not valid."));
    expected = target.end();
  }
  segments_ = std::move(segments);
  return std::nullopt;
}

std::vector<const CompositionTrack*> Composition::tracks() const {
  std::vector<const CompositionTrack*> out;
  for (const auto& t : tracks_) out.push_back(&t);
  return out;
}

std::vector<const CompositionTrack*> Composition::tracksWithMediaType(MediaType type) const {
  std::vector<const CompositionTrack*> out;
  for (const auto& t : tracks_)
    if (t.mediaType() == type) out.push_back(&t);
  return out;
}

const CompositionTrack* Composition::trackWithTrackID(int32_t trackID) const {
  for (const auto& t : tracks_)
    if (t.trackID() == trackID) return &t;
  return nullptr;
}

MediaTime Composition::duration() const {
  MediaTime d = MediaTime::zero();
  for (const auto& t : tracks_) d = MediaTime::maximum(d, t.endTime());
  return d;
}

MutableCompositionTrack* MutableComposition::addMutableTrack(MediaType type, int32_t preferredTrackID) {
  int32_t id = preferredTrackID;
  // Zero, a negative number or an ID already in use counts as no preference.
  if (id <= 0 || trackWithTrackID(id) != nullptr) {
    if (lastTrackID_ == INT32_MAX) return nullptr;
    id = lastTrackID_ + 1;
    while (trackWithTrackID(id) != nullptr) {
      if (id == INT32_MAX) return nullptr;
      ++id;
    }
  }
  // A preferred ID raises the mark too: after a track with ID 7, the next automatic ID is 8. A
  // lower preferred ID leaves the mark alone.
  lastTrackID_ = std::max(lastTrackID_, id);
  tracks_.push_back(MutableCompositionTrack(id, type));
  return &tracks_.back();
}

MutableCompositionTrack* MutableComposition::mutableTrackWithTrackID(int32_t trackID) {
  for (auto& t : tracks_)
    if (t.trackID() == trackID) return &t;
  return nullptr;
}

}  // namespace tovalen
