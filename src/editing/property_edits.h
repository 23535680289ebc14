// Edits that set one property of a clip, of a clip and its linked partner, or of every clip of a
// lane, as plain functions over the track list: the audio link, the speed, a lane's visibility and
// mute, the volume and fades, and position keyframes. None of them moves a clip or changes its
// lane; only the speed changes how long a clip lasts on the timeline.
//
// A track is found by the first element of the list with its id; a partner by the first element
// with the id its link names. A partner that is not there is passed over.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"

#include <QList>
#include <QPointF>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace tovalen::edits {

/// Runs FN on the first track of TRACKS whose id is ID; false when there is none.
bool editTrack(QList<EditorTrack>& tracks, const QUuid& id, const std::function<void(EditorTrack&)>& fn);

/// Runs FN on the first track with ID and, when WITHPARTNER and that track has a link, on the
/// first track with the linked id; false when no track has ID.
bool editTrackAndPartner(QList<EditorTrack>& tracks, const QUuid& id, bool withPartner,
                         const std::function<void(EditorTrack&)>& fn);

/// Unlinks the first track with ID and the first track its link named (whatever that one's own
/// link pointed to); false when no track has ID.
bool detachAudio(QList<EditorTrack>& tracks, const QUuid& id);

/// RATE limited to 0.1 ... 8 in single precision (the smaller of RATE and 8, then the larger of
/// that and 0.1f); a rate that is not a number gives 8.
float clampedPlaybackRate(float rate);

/// Gives the first track with ID and its partner the speed clampedPlaybackRate(RATE).
void changeSpeed(QList<EditorTrack>& tracks, const QUuid& id, float rate);

/// Shows or hides every track on LANE: the opposite of the first one's visibility, hidden when
/// the lane is empty (which then changes nothing).
void toggleLaneVisibility(QList<EditorTrack>& tracks, int64_t lane);

/// Mutes every track on LANE when any of them is audible (volume above 0), else sets each to
/// full volume. Partners on other lanes keep their volume.
void toggleLaneMute(QList<EditorTrack>& tracks, int64_t lane);

/// Sets the volume of the first track with ID, and of its partner too when WITHPARTNER.
void setVolume(QList<EditorTrack>& tracks, const QUuid& id, float volume, bool withPartner);

/// Sets the fades of the first track with ID that are given (an absent one keeps its value), and
/// of its partner too when WITHPARTNER.
void setFades(QList<EditorTrack>& tracks, const QUuid& id, std::optional<double> fadeIn,
              std::optional<double> fadeOut, bool withPartner);

/// Keys closer than this (in seconds, strictly) to a new position keyframe are replaced by it.
inline constexpr double kKeyframeReplaceDistance = 0.01;

/// Adds a position keyframe at TIME (kept at its own timescale) with POSITION clamped to
/// -1 ... 1 on both axes, replacing every key less than kKeyframeReplaceDistance away; the list
/// stays sorted. The crop-scale keys are not touched.
void addPositionKeyframe(EditorTrack& track, const MediaTime& time, QPointF position);

}  // namespace tovalen::edits
