// The actions of the top bar's create and effects groups, their popovers and the Page Flip card.
#include "editing/transition_edits.h"
#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"

#include <algorithm>

namespace tovalen {

void EditorViewState::addTextAtPlayhead() { engine_.addText(QStringLiteral("New Title"), engine_.currentTime()); }

void EditorViewState::takeSnapshotAtPlayhead() { engine_.takeSnapshot(engine_.currentTime()); }

void EditorViewState::addShapeAtPlayhead(ShapeType kind) {
  engine_.addShape(kind, engine_.currentTime());
  setShowingShapePicker(false);
}

void EditorViewState::toggleDrawMode() {
  // Comes before the track check, so draw mode can be left even when no tracks remain.
  if (isDrawMode_) {
    setIsDrawMode(false);
    return;
  }
  if (engine_.tracks().isEmpty()) return;
  const QList<EditorTrack>& tracks = engine_.tracks();
  // The first track with a drawing payload is reused, so turning the mode on again adds no second
  // layer while one exists.
  const auto drawing = std::find_if(tracks.begin(), tracks.end(), [](const EditorTrack& t) { return t.drawingPayload.has_value(); });
  if (drawing != tracks.end()) {
    engine_.setSelectedTrackID(drawing->id());
  } else {
    // The engine selects the new layer before its rebuild.
    engine_.addDrawingLayer(engine_.currentTime());
  }
  setIsDrawMode(true);
}

void EditorViewState::toggleAutoMasking() {
  const auto id = engine_.selectedTrackID();
  if (!id) return;
  const EditorTrack* selected = selectedToolTrack(engine_);
  if (!selected) return;
  // Read once up front, so the update writes a fixed value. The order after it matters too: the
  // undo entry goes in before the track changes, and the rebuild comes last so that it works with
  // the new flag.
  const bool was = selected->requiresAutoMasking;
  engine_.pushUndo(QStringLiteral("Update AI Masking"));
  engine_.updateTrack(*id, [was](EditorTrack& t) { t.requiresAutoMasking = !was; });
  engine_.rebuildComposition();
}

void EditorViewState::toggleTrackingMode() {
  const bool on = !engine_.isTrackingModeActive();
  engine_.setIsTrackingModeActive(on);
  // Each switch-on resets the region to a square of 0.2 centred on 0.5 (0.4 + 0.2 / 2); switching
  // off leaves it as it was.
  if (on) engine_.setActiveTrackingROI(QRectF(0.4, 0.4, 0.2, 0.2));
}

void EditorViewState::toggleMuteSelected() {
  if (const auto id = engine_.selectedTrackID()) engine_.toggleMute(*id);
}

void EditorViewState::swapAspectRatio() { engine_.toggleAspectRatio(); }

bool EditorViewState::applyTransitionToFollowingClip(TransitionKind kind, double seconds) {
  const auto from = engine_.selectedTrackID();
  // The selection is dereferenced below without its own check, so this relies on followingClip
  // finding nothing when no clip is selected.
  const auto to = followingClip(engine_.tracks(), from);
  if (!to) return false;
  // Any kind other than a cross dissolve is applied as a dip to black.
  if (kind == TransitionKind::crossDissolve) {
    engine_.applyCrossDissolve(*from, *to, seconds);
  } else {
    engine_.applyDipToBlack(*from, *to, seconds);
  }
  return true;
}

void EditorViewState::applyTransitionAndClose(TransitionKind kind, double seconds) {
  // The result is ignored, so the popover closes even if there was no following clip to join.
  applyTransitionToFollowingClip(kind, seconds);
  setShowingTransitionPopover(false);
}

void EditorViewState::applyListedStyle(TrackStyle style) {
  if (const auto id = engine_.selectedTrackID()) engine_.changeStyle(*id, style);
  setShowingStylePopover(false);
}

void EditorViewState::applyPageFlip(ImageTransition transition, const EditorTrack& clip, bool wholeLane) {
  const double duration = pageFlipDuration(clip);
  // The lane form needs only the clip's layer index. The single form needs a next image clip and
  // does nothing without one; both use the duration worked out from the given clip.
  if (wholeLane) {
    engine_.applyPageFlipTransitionToLane(transition, clip.layerIndex, duration);
    return;
  }
  if (const auto next = edits::nextImageClip(engine_.tracks(), clip))
    engine_.applyPageFlipTransition(transition, clip.id(), *next, duration);
}

}  // namespace tovalen
