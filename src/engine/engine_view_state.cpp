// The view's own state on the engine: motion tracking, the canvas aspect and frame rate,
// snapping, the output preview and the image kept for pasting.
#include "engine/nolt_editor_engine.h"

#include "editing/timeline_queries.h"

namespace tovalen {

void NoltEditorEngine::setIsTrackingModeActive(bool v) { store(isTrackingModeActive_, v, &NoltEditorEngine::isTrackingModeActiveChanged); }
void NoltEditorEngine::setActiveTrackingROI(const QRectF& v) { store(activeTrackingROI_, v, &NoltEditorEngine::activeTrackingROIChanged); }
void NoltEditorEngine::setTrackingDuration(double v) { store(trackingDuration_, v, &NoltEditorEngine::trackingDurationChanged); }
void NoltEditorEngine::setIsPortraitMode(bool v) { store(isPortraitMode_, v, &NoltEditorEngine::isPortraitModeChanged); }
void NoltEditorEngine::setProjectFPS(int32_t v) { store(projectFPS_, v, &NoltEditorEngine::projectFPSChanged); }
void NoltEditorEngine::setIsSnapEnabled(bool v) { store(isSnapEnabled_, v, &NoltEditorEngine::isSnapEnabledChanged); }
void NoltEditorEngine::setCopiedImageURL(std::optional<QUrl> v) { store(copiedImageURL_, std::move(v), &NoltEditorEngine::copiedImageURLChanged); }

double NoltEditorEngine::maxAvailableTrackingDuration() const {
  return availableTrackingDuration(tracks_, currentTime_);
}

void NoltEditorEngine::toggleOutputPreview() {
  isOutputPreview_ = !isOutputPreview_;
  emit isOutputPreviewChanged();
  startRebuild();
}

}  // namespace tovalen
