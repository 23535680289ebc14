/*
 * Changes single properties of tracks in place. Speed, volume and fades are small callbacks handed
 * to editTrackAndPartner, which runs them on the clip and then, through editTrack, on its partner.
 * The lane toggles instead scan the whole list twice, first to decide one value and then to write
 * it to the lane.
 */
#include "editing/property_edits.h"

#include "editing/timeline_queries.h"

#include <algorithm>
#include <cmath>

namespace tovalen::edits {

bool editTrack(QList<EditorTrack>& tracks, const QUuid& id, const std::function<void(EditorTrack&)>& fn) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return false;
  fn(tracks[i]);
  return true;
}

bool editTrackAndPartner(QList<EditorTrack>& tracks, const QUuid& id, bool withPartner,
                         const std::function<void(EditorTrack&)>& fn) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return false;
  fn(tracks[i]);
  // Read after the callback has run, so a callback that changes the link also changes which
  // partner is edited. A missing partner doesn't alter the result.
  const std::optional<QUuid> partner = std::as_const(tracks)[i].linkedTrackID;
  if (withPartner && partner) editTrack(tracks, *partner, fn);
  return true;
}

bool detachAudio(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return false;
  // Takes the link and clears it in one step; the old id is still needed to find the other side.
  const std::optional<QUuid> partner = std::exchange(tracks[i].linkedTrackID, std::nullopt);
  if (partner) editTrack(tracks, *partner, [](EditorTrack& t) { t.linkedTrackID.reset(); });
  return true;
}

float clampedPlaybackRate(float rate) {
  // Must come first: std::min and std::max, with the arguments in this order, would hand NaN
  // through unchanged.
  if (std::isnan(rate)) return 8.0f;
  return std::max(std::min(rate, 8.0f), 0.1f);
}

void changeSpeed(QList<EditorTrack>& tracks, const QUuid& id, float rate) {
  const float clamped = clampedPlaybackRate(rate);
  editTrackAndPartner(tracks, id, true, [clamped](EditorTrack& t) { t.playbackRate = clamped; });
}

void toggleLaneVisibility(QList<EditorTrack>& tracks, int64_t lane) {
  const auto first = std::find_if(tracks.cbegin(), tracks.cend(), [lane](const EditorTrack& t) { return t.layerIndex == lane; });
  if (first == tracks.cend()) return;
  // Fixed before the loop, so a mixed lane ends up uniform: if the first track is visible and the
  // second hidden, both become hidden.
  const bool visible = !first->isVisible;
  for (EditorTrack& t : tracks) {
    if (t.layerIndex == lane) t.isVisible = visible;
  }
}

void toggleLaneMute(QList<EditorTrack>& tracks, int64_t lane) {
  const bool audible = std::any_of(tracks.cbegin(), tracks.cend(),
                                   [lane](const EditorTrack& t) { return t.layerIndex == lane && t.volume > 0; });
  // Earlier volumes are not remembered: a clip at 0.4 goes to 0 and, on the next toggle, to 1.
  const float volume = audible ? 0.0f : 1.0f;
  for (EditorTrack& t : tracks) {
    if (t.layerIndex == lane) t.volume = volume;
  }
}

void setVolume(QList<EditorTrack>& tracks, const QUuid& id, float volume, bool withPartner) {
  editTrackAndPartner(tracks, id, withPartner, [volume](EditorTrack& t) { t.volume = volume; });
}

void setFades(QList<EditorTrack>& tracks, const QUuid& id, std::optional<double> fadeIn, std::optional<double> fadeOut,
              bool withPartner) {
  editTrackAndPartner(tracks, id, withPartner, [fadeIn, fadeOut](EditorTrack& t) {
    // A given 0 counts as a value and is written; only an absent one is skipped.
    if (fadeIn) t.fadeInDuration = *fadeIn;
    if (fadeOut) t.fadeOutDuration = *fadeOut;
  });
}

void addPositionKeyframe(EditorTrack& track, const MediaTime& time, QPointF position) {
  const double at = time.seconds();
  const QPointF clamped(std::max(-1.0, std::min(position.x(), 1.0)), std::max(-1.0, std::min(position.y(), 1.0)));
  track.editPositionKeyframes([&](QList<PositionKeyframe>& keys) {
    // Old keys go before the new one is added, or it would remove itself. For a key at 1 s, one at
    // 1.005 s is dropped and one at 1.02 s stays.
    keys.removeIf([at](const PositionKeyframe& k) { return std::abs(k.time.seconds() - at) < kKeyframeReplaceDistance; });
    keys.append(PositionKeyframe(time, clamped));
  });
}

}  // namespace tovalen::edits
