/*
 * Answers which buttons are available by starting each struct with all flags false and raising
 * those the engine's state allows. The single selected id and the multi-selection are read
 * separately, so split and delete can differ.
 */
#include "ui/editor/state/toolbar_rules.h"

#include "engine/nolt_editor_engine.h"
#include "platform/system/undo_manager.h"

namespace tovalen {
namespace {

// The first track carrying the selected identity, if any.
const EditorTrack* selectedTrack(const NoltEditorEngine& engine) {
  const auto id = engine.selectedTrackID();
  if (!id) return nullptr;
  for (const EditorTrack& t : engine.tracks())
    if (t.id() == *id) return &t;
  return nullptr;
}

}  // namespace

TransportEnables transportEnables(const NoltEditorEngine& engine) {
  TransportEnables e;
  e.playPause = e.outputPreview = !engine.tracks().isEmpty();
  // Without an undo manager both flags keep their false default.
  if (const UndoManager* undo = engine.undoManager()) {
    e.undo = undo->canUndo();
    e.redo = undo->canRedo();
  }
  return e;
}

EditGroupEnables editGroupEnables(const NoltEditorEngine& engine) {
  EditGroupEnables e;
  // The id alone is enough here, while join and freeze frame need the track itself.
  e.split = engine.selectedTrackID().has_value();
  const EditorTrack* selected = selectedTrack(engine);
  const bool hasMedia = selected && selected->assetURL.has_value();
  e.join = hasMedia;
  // hasMedia comes first because it also proves that selected is not null.
  e.freezeFrame = hasMedia && !selected->isAudioOnly;
  e.deleteClips = e.rippleDelete = !engine.selectedTrackIDs().isEmpty();
  return e;
}

EffectShortcutEnables effectShortcutEnables(const NoltEditorEngine& engine) {
  EffectShortcutEnables e;
  e.mute = engine.selectedTrackID().has_value();
  e.aspectRatio = !engine.tracks().isEmpty();
  return e;
}

}  // namespace tovalen
