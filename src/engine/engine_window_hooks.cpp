// What the editor window asks of the project files: the auto-save held while the recovery prompt
// waits.
#include "engine/nolt_editor_engine.h"

namespace tovalen {

void NoltEditorEngine::setAutoSaveHeld(bool held) {
  if (autoSaveHeld_ == held) return;
  autoSaveHeld_ = held;
  // Edits made while the prompt waited were not written; they are now (autoSave itself skips a
  // project without unsaved changes).
  if (!held && !autoSaveTask_.isPending()) autoSave();
}

}  // namespace tovalen
