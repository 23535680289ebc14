// Where clips sit and how long they play: blank space opened across every lane, a clip's start
// set to a number of seconds, and a clip's length trimmed at its right edge, as plain functions
// over the track list. Each keeps a linked partner in step where its caller asks for it.
#pragma once

#include "model/editor_track.h"
#include "core/media_time.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

namespace tovalen::edits {

/// Shortest source length a trim leaves, seconds.
inline constexpr double kShortestTrim = 0.1;

/// The length of the media a track plays from, when it has media and the length is known.
using MediaLength = std::function<std::optional<MediaTime>(const EditorTrack& track)>;

/// Opens GAP of blank space at AT: every clip strictly crossing AT is cut there (the right piece
/// starts at AT, pieces of a cut linked pair are linked to each other, other right pieces have no
/// partner; the pieces are appended in the order made), then every clip starting at or after AT
/// moves later by GAP. GAP must be finite and not negative.
void insertGap(QList<EditorTrack>& tracks, const MediaTime& at, const MediaTime& gap);

/// Sets the start of the first track with ID to SECONDS (finite; 0 when below 0) at the timescale
/// of its start, and its partner's to the same seconds when WITHPARTNER. False when no track has ID.
bool setStartTime(QList<EditorTrack>& tracks, const QUuid& id, double seconds, bool withPartner);

/// Sets the source length of the first track with ID to SECONDS (at least kShortestTrim; a value
/// that is not finite counts as that) at the timescale of its source length, never past the end
/// of its media as MEDIALENGTH knows it. With RIPPLE the other clips of its lane that started at
/// or after its old end move by the change of its timeline length; with INCLUDELINKED its
/// partner is trimmed to the same SECONDS, without ripple. False when no track has ID.
bool trimTrack(QList<EditorTrack>& tracks, const QUuid& id, double seconds, bool includeLinked, bool ripple,
               const MediaLength& mediaLength);

}  // namespace tovalen::edits
