// Selecting several tracks at once (a lane, a rubber band): the primary and the set in one change.
#include "engine/nolt_editor_engine.h"

namespace tovalen {

void NoltEditorEngine::setSelection(std::optional<QUuid> primary, QSet<QUuid> set) {
  const bool primaryChanged = selectedTrackID_ != primary;
  const bool setChanged = selectedTrackIDs_ != set;
  selectedTrackID_ = std::move(primary);
  selectedTrackIDs_ = std::move(set);
  if (primaryChanged) emit selectedTrackIDChanged();
  if (setChanged) emit selectedTrackIDsChanged();
}

}  // namespace tovalen
