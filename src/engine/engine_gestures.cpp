// In-place writes of one track and the edit gestures: one undo step for a drag or for a press
// that edits several clips, live writes after it and one rebuild at its end.
#include "editing/property_edits.h"
#include "editing/timeline_queries.h"
#include "engine/nolt_editor_engine.h"

namespace tovalen {

bool NoltEditorEngine::updateTrack(const QUuid& trackID, const std::function<void(EditorTrack&)>& fn) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0) return false;
  fn(tracks_[i]);
  emit tracksChanged();
  return true;
}

void NoltEditorEngine::beginEditGesture(const QString& actionName) {
  endEditGesture();
  editGesture_ = EditGesture{actionName, false, false, UndoMark{}};
}

void NoltEditorEngine::recordEditGesture() {
  if (editGesture_->recorded) return;
  editGesture_->mark = pushUndoMarked(editGesture_->actionName);
  editGesture_->recorded = true;
}

bool NoltEditorEngine::gestureUpdateTrack(const QUuid& trackID, const std::function<void(EditorTrack&)>& fn) {
  if (indexOfTrack(tracks_, trackID) < 0) return false;
  gestureEditTracks([&](QList<EditorTrack>& tracks) { edits::editTrack(tracks, trackID, fn); });
  return true;
}

void NoltEditorEngine::gestureEditTracks(const TrackEdit& edit) {
  if (!editGesture_) {  // a live write on its own: no step, one rebuild
    editTracks(edit);
    updateMasterDuration();
    startRebuild();
    return;
  }
  recordEditGesture();
  editGesture_->wrote = true;
  editTracks(edit);
  updateMasterDuration();
}

void NoltEditorEngine::endEditGesture() {
  if (!editGesture_) return;
  const bool wrote = editGesture_->wrote;
  editGesture_.reset();
  if (wrote) {
    updateMasterDuration();
    startRebuild();
  }
}

void NoltEditorEngine::cancelEditGesture() {
  if (editGesture_ && editGesture_->recorded && undoManager_->newestUndoStep() == editGesture_->mark.step) {
    const UndoMark mark = editGesture_->mark;
    editGesture_.reset();
    takeBackUndoStep(mark);  // restores the tracks and starts the rebuild
    return;
  }
  endEditGesture();
}

}  // namespace tovalen
