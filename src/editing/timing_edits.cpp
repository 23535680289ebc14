/*
 * Moves and resizes clips directly in the caller's track list. The edits that take an id look the
 * clip up first and return false, with nothing changed, when it is unknown. Trimming runs one
 * helper for the clip and, on request, again for its partner. Opening a gap cuts first and shifts
 * afterwards, so the new right pieces move along with the later clips.
 */
#include "editing/timing_edits.h"

#include "editing/split_join.h"
#include "editing/timeline_queries.h"
#include "editing/track_edit.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace tovalen::edits {

namespace {

void trimOne(QList<EditorTrack>& tracks, qsizetype index, double seconds, bool ripple, const MediaLength& mediaLength) {
  EditorTrack& track = tracks[index];
  const int32_t s = timescaleOf(track.timeRangeInAsset.duration);
  MediaTime length = MediaTime::fromSeconds(seconds, s);
  if (mediaLength) {
    // Past the end of the media the source range would name frames the file does not have.
    if (const std::optional<MediaTime> media = mediaLength(track)) {
      const MediaTime available = *media - track.timeRangeInAsset.start;
      // Media of 10 s with a source start of 8 s leaves 2 s, so a request for 5 s becomes 2 s.
      // When nothing is left after the start, the requested length stands.
      if (available > MediaTime::zero() && length > available) length = available;
    }
  }
  // Both are read before the source range changes: the old end picks the clips to move, the old
  // length measures how far.
  const MediaTime oldDuration = track.durationInTimeline();
  const MediaTime oldEnd = track.endTimeInTimeline();
  track.timeRangeInAsset = MediaTimeRange{track.timeRangeInAsset.start.convertScale(s), length};
  if (!ripple) return;
  // The later clips follow the clip's end on the timeline, which moves by the change of its
  // timeline length (its source change divided by its speed).
  const MediaTime change = track.durationInTimeline() - oldDuration;
  if (change == MediaTime::zero() || !change.isNumeric()) return;
  const QUuid id = track.id();
  const int64_t lane = track.layerIndex;
  // At speed 2, trimming the source from 8 s to 4 s shortens the clip from 4 s to 2 s, so the
  // later clips move by -2 s. A clip that starts before the old end stays put.
  for (EditorTrack& other : tracks) {
    if (other.id() == id || other.layerIndex != lane || other.startTimeInTimeline < oldEnd) continue;
    other.startTimeInTimeline = other.startTimeInTimeline + change.convertScale(timescaleOf(other.startTimeInTimeline));
  }
}

}  // namespace

void insertGap(QList<EditorTrack>& tracks, const MediaTime& at, const MediaTime& gap) {
  QHash<QUuid, QUuid> rightPieceOf;
  // Pieces wait here because appending to the list while the loop runs over it could reallocate
  // it.
  QList<EditorTrack> pieces;
  for (EditorTrack& track : tracks) {
    if (!(at > track.startTimeInTimeline && at < track.endTimeInTimeline())) continue;
    if (track.timeRangeInAsset.duration.timescale() <= 0) continue;
    EditorTrack right = cutTrack(track, gapCutPoint(track, at));
    rightPieceOf.insert(track.id(), right.id());
    pieces.append(std::move(right));
  }
  for (EditorTrack& piece : pieces) {
    // A partner that was not cut has no entry here, so the piece loses its link.
    const auto partnerPiece = piece.linkedTrackID ? rightPieceOf.constFind(*piece.linkedTrackID) : rightPieceOf.constEnd();
    piece.linkedTrackID = partnerPiece != rightPieceOf.constEnd() ? std::optional<QUuid>(*partnerPiece) : std::nullopt;
  }
  tracks.append(pieces);
  // With a gap of 2 s at 5 s, a clip from 3 s to 8 s becomes 3 s to 5 s and 7 s to 10 s.
  for (EditorTrack& track : tracks) {
    if (track.startTimeInTimeline < at) continue;
    track.startTimeInTimeline = track.startTimeInTimeline + gap.convertScale(timescaleOf(track.startTimeInTimeline));
  }
}

bool setStartTime(QList<EditorTrack>& tracks, const QUuid& id, double seconds, bool withPartner) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return false;
  const double start = std::max(seconds, 0.0);
  const auto place = [start](EditorTrack& track) {
    track.startTimeInTimeline = MediaTime::fromSeconds(start, timescaleOf(track.startTimeInTimeline));
  };
  place(tracks[i]);
  if (withPartner && tracks[i].linkedTrackID) {
    const qsizetype p = indexOfTrack(tracks, *tracks[i].linkedTrackID);
    if (p >= 0) place(tracks[p]);
  }
  return true;
}

bool trimTrack(QList<EditorTrack>& tracks, const QUuid& id, double seconds, bool includeLinked, bool ripple,
               const MediaLength& mediaLength) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return false;
  const double length = std::isfinite(seconds) ? std::max(seconds, kShortestTrim) : kShortestTrim;
  trimOne(tracks, i, length, ripple, mediaLength);
  if (includeLinked && tracks[i].linkedTrackID) {
    const qsizetype p = indexOfTrack(tracks, *tracks[i].linkedTrackID);
    // The partner gets the requested length, not the clip's limited one, so each is held to its
    // own media.
    if (p >= 0) trimOne(tracks, p, length, false, mediaLength);
  }
  return true;
}

}  // namespace tovalen::edits
