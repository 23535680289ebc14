// Placing clips on lanes and moving them along the timeline, as plain functions over the track
// list: a single-clip drop, a multi-clip drop, shifting the selection (optionally rippling its
// lanes) and closing the space in front of clips. Moves that land on the frame grid put every
// start on a whole frame of the project's rate; no start ever falls below zero.
#pragma once

#include "model/editor_track.h"
#include "core/media_time.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <cstdint>

namespace tovalen::edits {

/// The lane for a new track: one past the highest lane in use, 0 without tracks.
int64_t nextLayerIndex(const QList<EditorTrack>& tracks);

/// SECONDS (0 when below 0 or not a number) rounded half away from zero to a whole frame of FPS
/// (1 when FPS is not above 1), as frames over FPS.
MediaTime frameGridStart(double seconds, int32_t fps);

/// Puts the first track with ID on LANE at START (0 when below 0) and, with WITHPARTNER, its
/// partner on LANE + 1 at the same start. False when no track has ID.
bool moveTrack(QList<EditorTrack>& tracks, const QUuid& id, int64_t lane, const MediaTime& start, bool withPartner);

/// A multi-clip drop: each track of DRAGSTARTS (id to its start when the drag began) gets that
/// start plus OFFSET seconds on the frame grid; partners of SELECTION's tracks that DRAGSTARTS
/// lacks move too, from where they are.
void moveClips(QList<EditorTrack>& tracks, const QHash<QUuid, MediaTime>& dragStarts, double offset,
               const QSet<QUuid>& selection, int32_t fps);

/// Moves SELECTION's tracks and their partners by OFFSET seconds onto the frame grid; with
/// RIPPLE also every track of a selected track's lane that starts at or after that lane's first
/// selected start (kEdgeTolerance).
void shiftClips(QList<EditorTrack>& tracks, const QSet<QUuid>& selection, bool ripple, double offset, int32_t fps);

/// From the earliest to the latest, moves each track of IDS to the end of the clip before it on
/// its lane (the other clip with the latest earlier start, the first in list order on a tie), and
/// its partner to the same start; a clip with nothing before it stays.
void snapToPrevious(QList<EditorTrack>& tracks, const QSet<QUuid>& ids);

}  // namespace tovalen::edits
