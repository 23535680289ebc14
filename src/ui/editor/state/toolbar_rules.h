// When the top bar's buttons are available, read from the engine: the transport group, the edit
// group (the three wide tiers' row and the narrow tier's own buttons) and the narrow tier's
// effect shortcuts. Pure functions of the engine's state, so every tier's buttons agree.
#pragma once

namespace tovalen {

class NoltEditorEngine;

struct TransportEnables {
  bool playPause = false;      ///< the timeline has tracks
  bool outputPreview = false;  ///< the timeline has tracks
  bool undo = false;           ///< the undo manager can undo
  bool redo = false;           ///< the undo manager can redo
};

struct EditGroupEnables {
  bool split = false;         ///< a clip is selected (even one no track carries any more)
  bool freezeFrame = false;   ///< the selected clip is a track with a media file that shows pictures
  bool join = false;          ///< the selected clip is a track with a media file
  bool deleteClips = false;   ///< the multi-selection is not empty
  bool rippleDelete = false;  ///< the multi-selection is not empty
};

struct EffectShortcutEnables {
  bool mute = false;         ///< a clip is selected
  bool aspectRatio = false;  ///< the timeline has tracks
};

TransportEnables transportEnables(const NoltEditorEngine& engine);
EditGroupEnables editGroupEnables(const NoltEditorEngine& engine);
EffectShortcutEnables effectShortcutEnables(const NoltEditorEngine& engine);

}  // namespace tovalen
