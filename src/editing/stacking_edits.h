// The stacking order of clips and their places in a layout, as plain functions over the track
// list: one lane up or down, to the front or the back, a trade of lanes with an overlapping clip,
// the layouts of the clips under the playhead, and what is visible at a time.
//
// A higher lane is drawn in front. These edits move clips, never whole lanes, and never follow a
// clip's link; after every change of lanes the lanes in use are numbered 0, 1, 2 ... again. The
// places of a split or four-way layout go by lane, so trading lanes trades places.
#pragma once

#include "model/editor_track.h"
#include "core/media_time.h"

#include <QList>
#include <QSet>
#include <QUuid>

namespace tovalen::edits {

/// True when A and B overlap in time: each starts strictly before the other ends.
bool overlapsInTime(const EditorTrack& a, const EditorTrack& b);

/// Moves each track of IDS one lane down (not below 0) or up, then renumbers the lanes.
void moveLayer(QList<EditorTrack>& tracks, const QSet<QUuid>& ids, bool moveDown);

/// Puts the tracks of IDS above every other track, keeping their order and shared lanes, then
/// renumbers the lanes.
void bringToFront(QList<EditorTrack>& tracks, const QSet<QUuid>& ids);

/// Puts the tracks of IDS below every other track, keeping their order and shared lanes, then
/// renumbers the lanes.
void sendToBack(QList<EditorTrack>& tracks, const QSet<QUuid>& ids);

/// Index of the first track in list order that overlaps TRACKS[TARGET] in time, is not audio
/// only and lies on a higher lane (FORWARD) or a lower one; -1 when none does.
qsizetype stackingPartner(const QList<EditorTrack>& tracks, qsizetype target, bool forward);

/// Index of the first track other than TRACKS[TARGET] that has LAYOUT and overlaps it in time;
/// -1 when none does.
qsizetype layoutPartner(const QList<EditorTrack>& tracks, qsizetype target, LayoutPreference layout);

/// Trades the lanes of TRACKS[A] and TRACKS[B], then renumbers the lanes.
void swapLanes(QList<EditorTrack>& tracks, qsizetype a, qsizetype b);

/// The visible tracks under TIME (start at or before it, end after it), of every kind, as copies
/// sorted by lane, back to front; one lane in list order.
QList<EditorTrack> visibleTracksAtTime(const QList<EditorTrack>& tracks, const MediaTime& time);

/// Most clips a grid arranges.
inline constexpr qsizetype kGridCells = 4;

/// Gives LAYOUT to the first kGridCells of the visible tracks under PLAYHEAD that are not audio
/// only, back to front.
void apply4WayGrid(QList<EditorTrack>& tracks, const MediaTime& playhead, LayoutPreference layout);

}  // namespace tovalen::edits
