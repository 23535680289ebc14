// The document the user edits: tracks, markers and selection, undo snapshots and their restore,
// the timeline length, and the one road of every undoable edit.
#include "engine/nolt_editor_engine.h"

#include "editing/timeline_queries.h"

#include <QPointer>

#include <chrono>

namespace tovalen {

using namespace std::chrono_literals;

namespace {
constexpr auto kAutoSaveDelay = 3000ms;
}

// Emits without comparing the old and new lists, and leaves the selection and the timeline length
// alone; restoreUndoSnapshot sets those itself afterwards.
void NoltEditorEngine::setTracks(QList<EditorTrack> v) {
  tracks_ = std::move(v);
  emit tracksChanged();
}

// Runs the edit in place on the live list. It records no undo step and does not recompute the
// length, so callers do both around it, as applyTrackEdit does.
void NoltEditorEngine::editTracks(const TrackEdit& edit) {
  edit(tracks_);
  emit tracksChanged();
}

void NoltEditorEngine::setMarkers(QList<TimelineMarker> v) {
  markers_ = std::move(v);
  emit markersChanged();
}

// Also replaces the multiple selection, with just this track or with nothing for nullopt. The
// reverse does not hold: setSelectedTrackIDs leaves the single ID as it was.
void NoltEditorEngine::setSelectedTrackID(std::optional<QUuid> v) {
  store(selectedTrackID_, v, &NoltEditorEngine::selectedTrackIDChanged);
  setSelectedTrackIDs(v ? QSet<QUuid>{*v} : QSet<QUuid>{});
}

void NoltEditorEngine::setSelectedTrackIDs(QSet<QUuid> v) { store(selectedTrackIDs_, std::move(v), &NoltEditorEngine::selectedTrackIDsChanged); }
void NoltEditorEngine::setMasterDuration(const MediaTime& v) { store(masterDuration_, v, &NoltEditorEngine::masterDurationChanged); }
void NoltEditorEngine::setHasUnsavedChanges(bool v) { store(hasUnsavedChanges_, v, &NoltEditorEngine::hasUnsavedChangesChanged); }

bool NoltEditorEngine::isAutoSavePending() const { return autoSaveTask_.isPending(); }

// Must run before the edit, because the step holds the state as it is at this call.
void NoltEditorEngine::pushUndo(const QString& actionName) {
  if (!hasUnsavedChanges_) setHasUnsavedChanges(true);
  // QList shares its storage with the engine's list until the next write: no copy here.
  const QList<EditorTrack> tracks = tracks_;
  const std::optional<QUuid> selected = selectedTrackID_;
  const MediaTime duration = masterDuration_;
  QPointer<NoltEditorEngine> self(this);
  // The step may outlive the engine; the guarded pointer then turns it into a no-op.
  undoManager_->registerUndo([self, actionName, tracks, selected, duration] {
    if (self) self->restoreUndoSnapshot(actionName, tracks, selected, duration);
  });
  undoManager_->setActionName(actionName);
  scheduleAutoSave();
}

NoltEditorEngine::UndoMark NoltEditorEngine::pushUndoMarked(const QString& actionName) {
  // Read before pushUndo, which sets the flag to true.
  const bool wasUnsaved = hasUnsavedChanges_;
  pushUndo(actionName);
  return UndoMark{undoManager_->newestUndoStep(), wasUnsaved};
}

bool NoltEditorEngine::takeBackUndoStep(const UndoMark& mark) {
  if (!undoManager_->revert(mark.step)) return false;
  // Must follow the revert: restoring the snapshot goes through pushUndo, which raises the flag
  // again. For a document without unsaved changes before the step, wasUnsaved is false and the
  // flag ends false.
  setHasUnsavedChanges(mark.wasUnsaved);
  return true;
}

void NoltEditorEngine::scheduleAutoSave() {
  autoSaveTask_.start(kAutoSaveDelay, [this] { autoSave(); });
  emit autoSaveTaskChanged();
}

void NoltEditorEngine::restoreUndoSnapshot(const QString& actionName, const QList<EditorTrack>& tracks,
                                           const std::optional<QUuid>& selectedTrackID,
                                           const MediaTime& masterDuration) {
  // Captures the state about to be replaced, so that the restore can itself be reversed.
  pushUndo(actionName);
  // A gesture still open records its step again at its next write, after this one.
  if (editGesture_) editGesture_->recorded = false;
  setTracks(tracks);
  setSelectedTrackID(selectedTrackID);
  setMasterDuration(masterDuration);
  // The length computed from the restored tracks overrides the one in the snapshot.
  updateMasterDuration();
  startTask([this](Completion done) {
    refreshAudioMix();
    rebuildComposition(std::move(done));
  });
}

void NoltEditorEngine::updateMasterDuration() { setMasterDuration(timelineLength(tracks_)); }

void NoltEditorEngine::applyTrackEdit(const QString& actionName, const TrackEdit& edit) {
  pushUndo(actionName);
  editTracks(edit);
  // Needs the edited tracks, so it comes after the edit.
  updateMasterDuration();
  startRebuild();
}

}  // namespace tovalen
