// The property edits of clips and lanes: the audio link, the lookup table, the speed, a lane's
// visibility and mute, a clip's volume and mute, the fades, the look, the crop scale and the
// position keyframes. The edits themselves are plain functions in src/editing (property_edits.h);
// each member here finds its track, records its undo step and ends as its kind of edit ends: a
// rebuild, or for the live volume and fade edits a refresh of the audio mix in place.
#include "engine/nolt_editor_engine.h"

#include "editing/property_edits.h"
#include "editing/timeline_queries.h"
#include "model/json_coding.h"
#include "platform/system/bookmark.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"

#include <QPointer>

#include <cmath>

namespace tovalen {

namespace {

const QString kLUTPanelMessage = QStringLiteral("Select a .cube LUT file");
const QString kLUTExtension = QStringLiteral("cube");

// A document cannot store a number that is not finite: a save would fail from then on.
bool refuseNonFinite(double value, const QString& what) {
  if (std::isfinite(value)) return false;
  ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid ") + what + QStringLiteral(": ") + formatDouble(value));
  return true;
}

}  // namespace

void NoltEditorEngine::startMixRefresh() {
  startTask([this](Completion done) {
    refreshAudioMix();
    done();
  });
}

bool NoltEditorEngine::applyToTrack(const QUuid& trackID, const QString& actionName,
                                    const std::function<void(EditorTrack&)>& fn) {
  if (indexOfTrack(tracks_, trackID) < 0) return false;
  applyTrackEdit(actionName, [&](QList<EditorTrack>& tracks) { edits::editTrack(tracks, trackID, fn); });
  return true;
}

void NoltEditorEngine::detachAudio(const QUuid& trackID) {
  if (indexOfTrack(tracks_, trackID) < 0) return;
  applyTrackEdit(QStringLiteral("Detach Audio"), [&](QList<EditorTrack>& tracks) { edits::detachAudio(tracks, trackID); });
}

void NoltEditorEngine::applyLUT(const QUuid& trackID, const std::optional<QUrl>& url) {
  if (indexOfTrack(tracks_, trackID) < 0) return;
  const QString action = url ? QStringLiteral("Apply LUT") : QStringLiteral("Remove LUT");
  // The access lasts for the life of the process: a replaced or removed table keeps it too.
  if (url && url->isLocalFile()) Bookmark::startAccessing(url->toLocalFile());
  applyToTrack(trackID, action, [&url](EditorTrack& t) { t.lutURL = url; });
}

void NoltEditorEngine::importLUT(const QUuid& trackID) {
  QPointer<NoltEditorEngine> self(this);
  services_.fileChooser->chooseOpenFile(kLUTPanelMessage, {kLUTExtension}, [self, trackID](std::optional<QString> path) {
    if (self && path) self->applyLUT(trackID, QUrl::fromLocalFile(*path));
  });
}

void NoltEditorEngine::changeSpeed(const QUuid& trackID, float rate) {
  if (indexOfTrack(tracks_, trackID) < 0) return;
  applyTrackEdit(QStringLiteral("Speed Change"),
                 [&](QList<EditorTrack>& tracks) { edits::changeSpeed(tracks, trackID, rate); });
}

void NoltEditorEngine::toggleLayerVisibility(int64_t lane) {
  applyTrackEdit(QStringLiteral("Toggle Layer Visibility"),
                 [lane](QList<EditorTrack>& tracks) { edits::toggleLaneVisibility(tracks, lane); });
}

void NoltEditorEngine::toggleLayerMute(int64_t lane) {
  // One write for the lane; no partner on another lane follows and no mix refresh runs per clip.
  applyTrackEdit(QStringLiteral("Toggle Layer Mute"),
                 [lane](QList<EditorTrack>& tracks) { edits::toggleLaneMute(tracks, lane); });
}

void NoltEditorEngine::setTrackVolume(const QUuid& trackID, bool updateLinked, float volume) {
  if (indexOfTrack(tracks_, trackID) < 0 || refuseNonFinite(volume, QStringLiteral("volume"))) return;
  editTracks([&](QList<EditorTrack>& tracks) { edits::setVolume(tracks, trackID, volume, updateLinked); });
  if (updateLinked) startMixRefresh();
}

void NoltEditorEngine::toggleMute(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0) return;
  pushUndo(QStringLiteral("Toggle Mute"));
  const float volume = std::as_const(tracks_)[i].volume == 0 ? 1.0f : 0.0f;
  setTrackVolume(trackID, true, volume);
  ConsoleLog::line(QStringLiteral("🔊 Engine: ") + (volume == 0 ? QStringLiteral("Muted") : QStringLiteral("Unmuted")) +
                   QStringLiteral(" track ") + uuidText(trackID));
  startRebuild();
}

void NoltEditorEngine::updateFades(const QUuid& trackID, std::optional<double> fadeIn, std::optional<double> fadeOut,
                                   bool updateLinked) {
  if (indexOfTrack(tracks_, trackID) < 0) return;
  if ((fadeIn && refuseNonFinite(*fadeIn, QStringLiteral("fade-in"))) ||
      (fadeOut && refuseNonFinite(*fadeOut, QStringLiteral("fade-out"))))
    return;
  editTracks([&](QList<EditorTrack>& tracks) { edits::setFades(tracks, trackID, fadeIn, fadeOut, updateLinked); });
  if (updateLinked) startMixRefresh();
}

void NoltEditorEngine::changeStyle(const QUuid& trackID, TrackStyle style) {
  if (!applyToTrack(trackID, QStringLiteral("Change Style"), [style](EditorTrack& t) { t.style = style; })) return;
  ConsoleLog::line(QStringLiteral("🎨 Engine: Applied style ") + rawValue(style) + QStringLiteral(" to track ") +
                   uuidText(trackID));
}

void NoltEditorEngine::updateCropScale(const QUuid& trackID, bool rebuild, float scale) {
  if (indexOfTrack(tracks_, trackID) < 0 || refuseNonFinite(scale, QStringLiteral("crop scale"))) return;
  editTracks([&](QList<EditorTrack>& tracks) {
    edits::editTrack(tracks, trackID, [scale](EditorTrack& t) { t.cropScale = scale; });
  });
  if (rebuild) startRebuild();
}

void NoltEditorEngine::addKeyframe(const MediaTime& time, QPointF position, bool recordUndo) {
  if (selectedTrackID_) addKeyframe(*selectedTrackID_, time, position, recordUndo);
}

bool NoltEditorEngine::addKeyframe(const QUuid& trackID, const MediaTime& time, QPointF position, bool recordUndo) {
  if (indexOfTrack(tracks_, trackID) < 0) return false;
  if (!time.isNumeric()) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid keyframe time: ") + formatDouble(time.seconds()));
    return false;
  }
  if (refuseNonFinite(position.x(), QStringLiteral("keyframe position")) ||
      refuseNonFinite(position.y(), QStringLiteral("keyframe position")))
    return false;
  const auto key = [&](EditorTrack& t) { edits::addPositionKeyframe(t, time, position); };
  if (recordUndo) return applyToTrack(trackID, QStringLiteral("Add Keyframe"), key);
  editTracks([&](QList<EditorTrack>& tracks) { edits::editTrack(tracks, trackID, key); });
  return true;
}

void NoltEditorEngine::clearKeyframes(const QUuid& trackID) {
  if (!applyToTrack(trackID, QStringLiteral("Clear Keyframes"), [](EditorTrack& t) { t.setPositionKeyframes({}); })) return;
  ConsoleLog::line(QStringLiteral("📐 Engine: Cleared all keyframes for track ") + uuidText(trackID));
}

}  // namespace tovalen
