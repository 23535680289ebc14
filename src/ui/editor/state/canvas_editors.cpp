// The canvas editors' rules: the pan-and-scan window, the freehand drawing capture and the
// tracking region box.
#include "ui/editor/state/editor_view_state.h"

#include "editing/timeline_queries.h"
#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "ui/editor/state/canvas_stage.h"
#include "ui/editor/state/pan_scan_window.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// The least width and height a resize leaves the region, as a fraction of the canvas: on a canvas
// 800 points wide that is 8 points.
constexpr double kMinRegionSide = 0.01;

// Turns canvas points into a fraction of SIZE: 50 points on a side of 200 give 0.25. A side of
// zero or less gives 0, so a drag on an empty canvas moves nothing instead of dividing by zero.
double perPoint(double points, double size) { return size > 0 ? points / size : 0.0; }

}  // namespace

// --- Pan and scan ----------------------------------------------------------------------------------

QPointF EditorViewState::panPosition() const {
  // During a drag its own value wins over the keyframes, so the window follows the pointer before
  // anything is written to the engine.
  if (tempPanPos_) return *tempPanPos_;
  const EditorTrack* t = findTrack(engine_.tracks(), engine_.selectedTrackID());
  if (!t || t->positionKeyframes().isEmpty()) return {0, 0};
  return t->interpolatedPosition(engine_.currentTime());
}

double EditorViewState::panScale() const {
  if (tempPanScale_) return *tempPanScale_;
  const EditorTrack* t = findTrack(engine_.tracks(), engine_.selectedTrackID());
  return t ? double(t->cropScale) : 1.0;
}

// The first call of a drag latches the selected track and the starting position. Later calls apply
// the translation to that start, not to the last result, so it has to be measured from the
// beginning of the drag.
void EditorViewState::dragPanWindowChanged(const QSizeF& travel, const QPointF& translation) {
  if (!activePanScanDragID_) setActivePanScanDragID(engine_.selectedTrackID());
  if (!dragInitialPanPos_) setDragInitialPanPos(panPosition());
  PanScanWindow w;
  w.travel = travel;
  setTempPanPos(w.dragged(*dragInitialPanPos_, translation));
}

// Latches the same track field as dragPanWindowChanged, so a move and a zoom can be committed
// together to one track.
void EditorViewState::dragPanZoomChanged(double translationX) {
  if (!activePanScanDragID_) setActivePanScanDragID(engine_.selectedTrackID());
  if (!dragInitialPanScale_) setDragInitialPanScale(float(panScale()));
  setTempPanScale(float(PanScanWindow::zoomed(*dragInitialPanScale_, translationX)));
}

void EditorViewState::commitPanScanEdit() {
  // Copies, because the setters below empty the fields while the writes still need the values. The
  // target is the track latched at the first move, which need not be the selected one any more.
  const std::optional<QUuid> target = activePanScanDragID_;
  const std::optional<QPointF> pan = tempPanPos_;
  const std::optional<float> scale = tempPanScale_;
  // The drag's values go first: the writes below rebuild the stage, which reads them.
  setTempPanPos(std::nullopt);
  setTempPanScale(std::nullopt);
  setDragInitialPanPos(std::nullopt);
  setDragInitialPanScale(std::nullopt);
  setActivePanScanDragID(std::nullopt);
  if (!target) return;
  if (pan && engine_.addKeyframe(*target, engine_.currentTime(), *pan, true)) {
    setKeyframeIndicatorVisible(true);
    // Without the cancel, the timer of an earlier keyframe would hide the star too soon after this
    // one.
    clock_->cancelTimer(keyframeStarTimer_);
    std::weak_ptr<bool> alive = alive_;
    keyframeStarTimer_ = clock_->startTimer(kKeyframeStarTime, [this, alive] {
      if (!alive.lock()) return;
      keyframeStarTimer_ = 0;
      setKeyframeIndicatorVisible(false);
    });
  }
  if (scale) {
    const EditorTrack* t = findTrack(engine_.tracks(), target);
    // A zoom that ends on the stored scale, or a track that is gone by now, changes nothing and
    // leaves no undo step.
    if (t && t->cropScale != *scale) {
      engine_.pushUndo(QStringLiteral("Update Crop Scale"));
      engine_.updateCropScale(*target, true, *scale);
    }
  }
}

// --- Freehand drawing --------------------------------------------------------------------------------

RGBColor EditorViewState::strokeColor(DrawingTool tool, const RGBColor& color) {
  RGBColor c = color;
  // One component that is infinite or not a number replaces the whole colour, not just that
  // channel; a marker's opacity is still applied afterwards.
  if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a)) c = RGBColor{1, 0, 0, 1};
  if (tool == DrawingTool::marker) c.a *= kMarkerOpacity;
  return c;
}

void EditorViewState::captureStrokePoint(const QPointF& location, const QSizeF& picture) {
  // A point off the picture is pulled to its edge: x 450 on a picture 400 wide is stored as 1.
  const QPointF p(unitClamp(perPoint(location.x(), picture.width())), unitClamp(perPoint(location.y(), picture.height())));
  if (!currentStroke_) {
    // Tool, colour and width are fixed by the first point; changing them in mid-stroke does not
    // affect this stroke.
    DrawingStroke stroke(activeDrawTool_, strokeColor(activeDrawTool_, activeDrawColor_), activeDrawLineWidth_);
    stroke.addPoint(p);
    setCurrentStroke(stroke);
    return;
  }
  // In place: the stroke's point list is not copied for every point.
  currentStroke_->addPoint(p);
  // addPoint goes past setCurrentStroke, so the signal has to be sent here.
  emit currentStrokeChanged();
}

void EditorViewState::commitStroke(const QUuid& trackID) {
  if (!currentStroke_) return;
  // The field is emptied before the engine is called, so whatever reads the state during
  // drawStroke finds no stroke in progress.
  const DrawingStroke stroke = std::move(*currentStroke_);
  currentStroke_.reset();
  engine_.drawStroke(trackID, stroke);
  emit currentStrokeChanged();
}

// --- The tracking region -----------------------------------------------------------------------------

QRectF EditorViewState::shownTrackingRegion() const {
  return isDraggingROI_ && tempROI_ ? *tempROI_ : engine_.activeTrackingROI();
}

QRectF EditorViewState::trackingRegionDragStart() {
  if (!isDraggingROI_) {
    setIsDraggingROI(true);
    setTempROI(engine_.activeTrackingROI());
  }
  // The engine keeps the region the drag began with until the end.
  return engine_.activeTrackingROI();
}

// Each step starts from the region as it was when the drag began. A region at x 0.7 and 0.2 wide,
// moved by 0.3, would land at 1.0 and is held to 0.8.
void EditorViewState::moveTrackingRegion(const QPointF& translation, const QSizeF& canvas) {
  const QRectF s = trackingRegionDragStart();
  const double dx = perPoint(translation.x(), canvas.width());
  const double dy = perPoint(translation.y(), canvas.height());
  // The far edge first, 0 last: a region larger than the canvas keeps its origin at 0.
  const double x = std::max(std::min(s.x() + dx, 1 - s.width()), 0.0);
  const double y = std::max(std::min(s.y() + dy, 1 - s.height()), 0.0);
  setTempROI(QRectF(x, y, s.width(), s.height()));
}

// The origin stays and the far corner follows the pointer. A width of 0.3 at x 0.6, dragged by
// 0.2, would be 0.5 and is held to 0.4.
void EditorViewState::resizeTrackingRegion(const QPointF& translation, const QSizeF& canvas) {
  const QRectF s = trackingRegionDragStart();
  const double dx = perPoint(translation.x(), canvas.width());
  const double dy = perPoint(translation.y(), canvas.height());
  // The edge first, the smallest side last.
  const double w = std::max(std::min(s.width() + dx, 1 - s.x()), kMinRegionSide);
  const double h = std::max(std::min(s.height() + dy, 1 - s.y()), kMinRegionSide);
  setTempROI(QRectF(s.x(), s.y(), w, h));
}

void EditorViewState::commitTrackingRegion() {
  const std::optional<QRectF> region = tempROI_;
  // The engine gets the region before the drag state is cleared; the other way round,
  // shownTrackingRegion would fall back to the old region in between.
  if (region) engine_.setActiveTrackingROI(*region);
  setIsDraggingROI(false);
  setTempROI(std::nullopt);
}

}  // namespace tovalen
