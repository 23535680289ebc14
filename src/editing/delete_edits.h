// Taking clips off the timeline, with or without closing the gaps they leave, and renumbering the
// lanes afterwards, as plain functions over the track list.
//
// A clip that shows a picture goes together with every track linked to it; an audio-only clip
// goes alone and its partner stays, detached. After every delete the lanes in use are numbered
// 0, 1, 2 ... again in their old order.
#pragma once

#include "model/editor_track.h"
#include "core/media_time.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace tovalen::edits {

/// True when P's link names T, or T's link names P.
bool isLinkedPartner(const EditorTrack& p, const EditorTrack& t);

/// Removes the first track with ID and what goes with it, then renumbers the lanes. Returns the
/// ids removed; empty (and nothing changed) when no track has ID.
QSet<QUuid> deleteTrack(QList<EditorTrack>& tracks, const QUuid& id);

/// What a ripple delete of one clip removed and where the clip began.
struct RippleDelete {
  QSet<QUuid> removed;
  MediaTime anchor;
};

/// Removes the first track with ID as deleteTrack does, and moves the clips of every lane it
/// removed something from that start at or after the clip's start earlier by the clip's timeline
/// length (never below 0); then renumbers the lanes. Nothing when no track has ID.
std::optional<RippleDelete> rippleDeleteTrack(QList<EditorTrack>& tracks, const QUuid& id);

/// Removes SELECTION's tracks and what goes with each (a partner that is itself selected keeps
/// its link), then renumbers the lanes. Returns the ids removed.
QSet<QUuid> deleteClips(QList<EditorTrack>& tracks, const QSet<QUuid>& selection);

/// As deleteClips, and closes every gap: per lane, from the earliest removed clip on, the clips
/// at or after it move earlier by its timeline length. Returns the ids removed.
QSet<QUuid> rippleDeleteClips(QList<EditorTrack>& tracks, const QSet<QUuid>& selection);

/// Renumbers the lanes in use to 0, 1, 2 ... in ascending order of their old numbers.
void compactLayerIndices(QList<EditorTrack>& tracks);

}  // namespace tovalen::edits
