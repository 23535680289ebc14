/*
 * Cuts clips in two and joins them again, working directly on the caller's track list. A split
 * fixes the cut time with splitCutTime, turns it into source lengths with splitPoint, and only
 * when that accepts the cut does cutTrack change the clip and the right piece get appended. A
 * linked partner then goes through the same steps by recursion. A join finds its follower through
 * isContiguous, adds up the two source lengths and removes the follower. Elements are found again
 * by id after the list has grown, because growth can move them.
 */
#include "editing/split_join.h"

#include "editing/timeline_queries.h"

#include <cmath>

namespace tovalen::edits {

namespace {

constexpr int32_t kFallbackFPS = 30;
// One frame at 30 fps is 3000 units here, and one at 24 fps is 3750, so frame times at such rates
// stay exact.
constexpr int32_t kVisualCutTimescale = 90000;
constexpr int32_t kFallbackAudioTimescale = 48000;
constexpr int32_t kRightStartTimescale = 600000;
// Partner splits end by themselves (the partner's partner is already cut), but a chain of
// one-sided links must not recurse without end.
constexpr int kMaxPartnerDepth = 8;

int32_t gridRate(int32_t fps) { return fps >= 1 ? fps : kFallbackFPS; }

// The source length that TIMELINEOFFSET of TRACK plays, at the timescale of TIMELINEOFFSET,
// within [0, SOURCELENGTH].
MediaTime sourceOffsetOf(const EditorTrack& track, MediaTime timelineOffset, const MediaTime& sourceLength) {
  // The scale is read first because the product with the speed need not keep it; the result is
  // converted back to it. At speed 1.5, an offset of 2 s becomes 3 s of source, or 2.5 s when the
  // clip has no more than that. A speed of 1 skips the floating-point step, and zero or negative
  // speeds count as 1.
  const int32_t s = timelineOffset.timescale();
  if (timelineOffset < MediaTime::zero()) timelineOffset = MediaTime::make(0, s);
  const float rate = track.playbackRate;
  MediaTime offset = timelineOffset;
  if (rate > 0 && rate != 1) offset = timelineOffset.multiplyByFloat64(double(rate)).convertScale(s);
  return offset > sourceLength ? sourceLength : offset;
}

std::optional<QUuid> splitAt(QList<EditorTrack>& tracks, const QUuid& id, const MediaTime& time, int32_t fps,
                             int depth) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return std::nullopt;
  const EditorTrack& clip = std::as_const(tracks)[i];  // read without detaching a refused cut
  const MediaTime cut = splitCutTime(clip, time, fps);
  const std::optional<CutPoint> point = splitPoint(clip, cut);
  if (!point) return std::nullopt;
  // Copied out before the list changes: the non-const access below may detach the list and append
  // may reallocate it, so the reference clip must not be used after this point.
  const std::optional<QUuid> partner = clip.linkedTrackID;
  EditorTrack right = cutTrack(tracks[i], *point);
  const QUuid rightID = right.id();
  tracks.append(std::move(right));
  if (partner && depth < kMaxPartnerDepth) {
    // The partner receives the placed cut, not the requested time, so both clips are cut together:
    // a request for 1.01 s on a 30 fps picture lands on 1 s, and the audio partner is asked for 1
    // s too.
    if (const std::optional<QUuid> partnerRight = splitAt(tracks, *partner, cut, fps, depth + 1)) {
      // The recursive call has appended to the list, so the right piece is no longer the last
      // element and both pieces are looked up by id.
      tracks[indexOfTrack(tracks, rightID)].linkedTrackID = *partnerRight;
      tracks[indexOfTrack(tracks, *partnerRight)].linkedTrackID = rightID;
    }
  }
  return rightID;
}

}  // namespace

MediaTime snapToFrameGrid(const MediaTime& playhead, int32_t fps) {
  // The first conversion rounds to whole frames, the second only changes the unit: at 30 fps,
  // 606/600 becomes frame 30 and then 600/600.
  return playhead.convertScale(gridRate(fps)).convertScale(600);
}

bool isStrictlyInside(const EditorTrack& track, const MediaTime& playhead) {
  const double p = playhead.seconds();
  return track.startTimeInTimeline.seconds() + kEdgeTolerance < p &&
         p < track.endTimeInTimeline().seconds() - kEdgeTolerance;
}

MediaTime splitCutTime(const EditorTrack& track, const MediaTime& time, int32_t fps) {
  // Text, images and shapes take this branch as well, since only isAudioOnly frees a clip from the
  // frame grid.
  if (!track.isAudioOnly) return time.convertScale(gridRate(fps)).convertScale(kVisualCutTimescale);
  const int32_t s = track.timeRangeInAsset.duration.timescale();
  return time.convertScale(s > 0 ? s : kFallbackAudioTimescale);
}

std::optional<CutPoint> splitPoint(const EditorTrack& track, const MediaTime& cut) {
  const int32_t s = cut.timescale();
  if (s <= 0) return std::nullopt;
  // Everything is brought to the scale of the cut before subtracting. For a clip at speed 2 that
  // starts at 1 s with 6 s of source, a cut at 3 s gives a timeline offset of 2 s, a source offset
  // of 4 s, a rest of 2 s and a right start of 3 s.
  const MediaTime timelineOffset = cut.convertScale(s) - track.startTimeInTimeline.convertScale(s);
  const MediaTime length = track.timeRangeInAsset.duration.convertScale(s);
  const MediaTime offset = sourceOffsetOf(track, timelineOffset, length);
  const MediaTime rest = length - offset;
  // Tested before the lengths, because a not-a-number value would compare false below and pass as
  // long enough.
  if (!offset.isNumeric() || !rest.isNumeric()) return std::nullopt;
  // This also refuses a cut outside the clip: before its start the source offset is clamped to
  // zero, and past its end the rest is zero.
  if (rest.seconds() < kShortestSplitPiece || offset.seconds() < kShortestSplitPiece) return std::nullopt;
  const MediaTime placed = MediaTime::maximum(timelineOffset, MediaTime::zero());
  return CutPoint{offset, rest,
                  track.startTimeInTimeline.convertScale(kRightStartTimescale) + placed.convertScale(kRightStartTimescale)};
}

CutPoint gapCutPoint(const EditorTrack& track, const MediaTime& at) {
  const MediaTime& length = track.timeRangeInAsset.duration;
  const int32_t s = length.timescale();
  // Unlike splitPoint this never refuses, so a cut at or beyond an edge yields a piece of zero
  // length.
  const MediaTime offset = sourceOffsetOf(track, at.convertScale(s) - track.startTimeInTimeline.convertScale(s), length);
  return CutPoint{offset, length - offset, at};
}

EditorTrack cutTrack(EditorTrack& track, const CutPoint& point) {
  const MediaTime sourceStart = track.timeRangeInAsset.start.convertScale(point.sourceOffset.timescale());
  // The copy must be taken before the clip is shortened and loses its transition, since the right
  // piece inherits the transition from it. With source 10 s to 16 s and an offset of 4 s, the left
  // piece plays 10 to 14 and the right one 14 to 16.
  EditorTrack right(QUuid::createUuid(), track);
  right.timeRangeInAsset = MediaTimeRange{sourceStart + point.sourceOffset, point.rest};
  right.startTimeInTimeline = point.rightStart;
  track.timeRangeInAsset = MediaTimeRange{sourceStart, point.sourceOffset};
  // A page flip belongs to the outgoing end of the clip, which is now the right piece.
  track.imageTransition.reset();
  track.imageTransitionDuration = 0;
  return right;
}

std::optional<QUuid> splitTrack(QList<EditorTrack>& tracks, const QUuid& id, const MediaTime& time, int32_t fps) {
  return splitAt(tracks, id, time, fps, 0);
}

bool isContiguous(const EditorTrack& candidate, const EditorTrack& first) {
  const EditorTrack& b = candidate;
  const EditorTrack& a = first;
  return b.layerIndex == a.layerIndex &&
         std::abs(b.startTimeInTimeline.seconds() - a.endTimeInTimeline().seconds()) <= kEdgeTolerance &&
         b.assetURL == a.assetURL && b.imageURL == a.imageURL && b.textPayload == a.textPayload &&
         b.shapePayload == a.shapePayload && b.drawingPayload == a.drawingPayload &&
         b.effectPayload == a.effectPayload && b.emojiPayload == a.emojiPayload && b.isAudioOnly == a.isAudioOnly &&
         b.audioTrackIndex == a.audioTrackIndex && b.playbackRate == a.playbackRate &&
         std::abs(b.timeRangeInAsset.start.seconds() - a.timeRangeInAsset.end().seconds()) <= kEdgeTolerance;
}

qsizetype followerIndex(const QList<EditorTrack>& tracks, qsizetype index) {
  for (qsizetype j = 0; j < tracks.size(); ++j) {
    // Without the index test, a clip of almost no length would count as its own follower, as its
    // start and end meet.
    if (j != index && isContiguous(tracks[j], tracks[index])) return j;
  }
  return -1;
}

std::optional<Join> joinWithFollower(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return std::nullopt;
  const qsizetype j = followerIndex(tracks, i);
  if (j < 0) return std::nullopt;
  // The non-const access comes first so that any detach happens before the follower is referenced
  // in the same storage.
  EditorTrack& first = tracks[i];
  const EditorTrack& follower = std::as_const(tracks)[j];
  first.timeRangeInAsset.duration = first.timeRangeInAsset.duration + follower.timeRangeInAsset.duration;
  // The ids are copied before removeAt, which shifts the elements that both references point to.
  const Join join{first.id(), follower.id()};
  tracks.removeAt(j);
  return join;
}

QList<Join> joinTracks(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return {};
  const qsizetype j = followerIndex(tracks, i);
  if (j < 0) return {};
  // Links are read before the join, which removes the follower. If A and B are linked and were
  // split into A, A2 and B, B2, joining A with A2 also joins B with B2, and the link between A and
  // B still holds.
  const std::optional<QUuid> partner = tracks[i].linkedTrackID;
  const bool bothLinked = partner.has_value() && std::as_const(tracks)[j].linkedTrackID.has_value();
  QList<Join> joins{*joinWithFollower(tracks, id)};
  if (bothLinked) {
    if (const std::optional<Join> partnerJoin = joinWithFollower(tracks, *partner)) joins.append(*partnerJoin);
  }
  return joins;
}

}  // namespace tovalen::edits
