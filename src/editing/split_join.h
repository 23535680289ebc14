// Cutting a clip in two and healing a cut: the split at the playhead and the join with the next
// clip, as plain functions over the track list.
//
// A piece cut from a clip keeps everything the clip shows and plays (payloads, look, lookup
// table, crop, animation, privacy masks, speed, the audio track it plays); only its id, source
// range, start and link are its own. A distance on the timeline becomes a distance in the source
// through the clip's speed, so the right piece plays on from the frame where the left one stops,
// and a page flip stays at the clip's outgoing end, on the right piece.
//
// A join is the inverse: it only merges a clip with one that truly continues it (same lane, same
// source and contents, same speed, starting where it ends both on the timeline and in the
// source), so that joining never replaces one clip's picture with another's.
#pragma once

#include "model/editor_track.h"
#include "core/media_time.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tovalen::edits {

/// Closest two edges may be and still count as meeting (and a playhead as on an edge), seconds.
inline constexpr double kEdgeTolerance = 0.000001;
/// Shortest source length either piece of a split may have, seconds.
inline constexpr double kShortestSplitPiece = 0.05;

/// PLAYHEAD on the nearest frame of FPS (30 when below 1), at timescale 600.
MediaTime snapToFrameGrid(const MediaTime& playhead, int32_t fps);

/// True when PLAYHEAD lies inside TRACK's span by more than kEdgeTolerance at both edges.
bool isStrictlyInside(const EditorTrack& track, const MediaTime& playhead);

/// Where a split at TIME cuts TRACK: on the frame grid of FPS (30 below 1) at timescale 90000
/// for a track that shows a picture; at the timescale of its source length (48000 when that has
/// none) for an audio-only track.
MediaTime splitCutTime(const EditorTrack& track, const MediaTime& time, int32_t fps);

/// Where a cut at CUT (a timeline time) falls in a clip.
struct CutPoint {
  MediaTime sourceOffset;  ///< source length of the left piece (at CUT's timescale)
  MediaTime rest;          ///< source length of the right piece
  MediaTime rightStart;    ///< timeline start of the right piece
};

/// The cut of TRACK at CUT for a split (right start at timescale 600000), or nothing when either
/// piece would play less than kShortestSplitPiece of its source.
std::optional<CutPoint> splitPoint(const EditorTrack& track, const MediaTime& cut);

/// The cut of TRACK at AT at the timescale of its source length (a gap insertion): the timeline
/// offset clamped into the clip, the right piece starting at AT.
CutPoint gapCutPoint(const EditorTrack& track, const MediaTime& at);

/// Cuts TRACK at POINT: TRACK keeps the source before it (and gives up a page flip it carried);
/// the returned right piece has a fresh id, TRACK's link, and every other field of TRACK.
EditorTrack cutTrack(EditorTrack& track, const CutPoint& point);

/// Splits the first track with ID at TIME (placed by splitCutTime) and appends the right piece;
/// a linked partner is split at the same time and the two right pieces are linked to each
/// other. Returns the right piece's id, or nothing when the track is missing or the cut refused.
std::optional<QUuid> splitTrack(QList<EditorTrack>& tracks, const QUuid& id, const MediaTime& time, int32_t fps);

/// True when CANDIDATE continues FIRST: same lane, it starts where FIRST ends (kEdgeTolerance),
/// same source file, image, text and payloads, same kind and audio track, same speed, and its
/// source starts where FIRST's ends (kEdgeTolerance).
bool isContiguous(const EditorTrack& candidate, const EditorTrack& first);

/// Index of the first track other than TRACKS[INDEX] that continues it, or -1.
qsizetype followerIndex(const QList<EditorTrack>& tracks, qsizetype index);

/// One join: the clip that now runs over both, and the one that was removed.
struct Join {
  QUuid kept;
  QUuid removed;
};

/// Joins the first track with ID and its follower (its source length becomes the sum of both),
/// removing the follower. Nothing when it has no follower.
std::optional<Join> joinWithFollower(QList<EditorTrack>& tracks, const QUuid& id);

/// Joins the first track with ID and its follower (its source length becomes the sum of both),
/// removing the follower; when both had a partner, the partner is joined with its own follower
/// the same way. Returns the joins made, the clip's first; empty when it has no follower.
QList<Join> joinTracks(QList<EditorTrack>& tracks, const QUuid& id);

}  // namespace tovalen::edits
