// Copies of a track on a new lane on top of all others, as plain functions over the track list.
//
// A copy keeps everything the track shows and plays (payloads, look, lookup table, crop and its
// keyframes, animation, privacy masks, speed, page flip, the audio track it plays): only its id,
// its lane and its link are its own. The copy of a text is nudged towards the lower right so that
// it does not hide its original.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tovalen::edits {

/// How far a text copy is moved along both axes of the canvas, in canvas fractions.
inline constexpr double kTextCopyNudge = 0.05;
/// The largest coordinate a nudged text copy takes.
inline constexpr double kLargestNudgedCoordinate = 0.9;

/// A copy appended to the timeline: its id and its lane.
struct Duplicate {
  QUuid id;
  int64_t layerIndex = 0;
};

/// Appends a copy of the first track with ID on a new top lane, nudged by kTextCopyNudge (at
/// most kLargestNudgedCoordinate) and keeping its link. Nothing when no track has ID or it has no
/// text.
std::optional<Duplicate> duplicateText(QList<EditorTrack>& tracks, const QUuid& id);

/// Appends a copy of the first track with ID, of any kind, on a new top lane at the same time and
/// place, without a link. Nothing when no track has ID.
std::optional<Duplicate> duplicateClip(QList<EditorTrack>& tracks, const QUuid& id);

}  // namespace tovalen::edits
