// What the preview canvas stacks over the picture at one moment, computed from the engine's
// state alone: which layers exist, for which tracks, and in which order they lie.
//
// Layers are ordered by z, then by the order they were added (a later one of equal z lies
// above): the player's picture, the image-only frame, the pan-and-scan window, the output badge,
// the tracking region box, the keyframe star, the layout picker, then the per-track layers of the
// five overlay lists (images, emoji, shapes, drawings, texts), each list in the order of the
// visible tracks (back lane first). The selected track's box lies at z 1000 above every other.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QUuid>

#include <cmath>
#include <optional>

namespace tovalen {

enum class CanvasLayerKind {
  playerPicture,
  imageOnlyFrame,
  panScanWindow,
  outputPreviewBadge,
  trackingRegionBox,
  keyframeStar,
  layoutPicker,
  imageBox,
  emojiBox,
  shapeBox,
  drawingLayer,
  textBox,
};

struct CanvasLayer {
  CanvasLayerKind kind;
  int z = 0;
  std::optional<QUuid> trackID;  ///< the track of a per-track layer
  bool selected = false;         ///< a per-track layer of the selected track
};

/// What the stage reads.
struct CanvasStageInput {
  QList<EditorTrack> tracks;         ///< every track (the selected clip is looked up here)
  QList<EditorTrack> visibleTracks;  ///< the visible tracks at the playhead, back lane first
  std::optional<QUuid> selectedTrackID;
  bool isOutputPreview = false;
  bool isTrackingModeActive = false;
  bool hasImageOnlyFrame = false;
  bool keyframeIndicatorVisible = false;
  bool isDrawMode = false;
};

/// The first of TRACKS whose id is ID; null without one.
const EditorTrack* findTrack(const QList<EditorTrack>& tracks, const std::optional<QUuid>& id);

/// Whether the selected clip gets the pan-and-scan window and the layout picker: the output
/// preview is off and the selected track exists, has media and is not sound only.
bool showsClipControls(const CanvasStageInput& in);

/// The layers of IN, bottom first.
QList<CanvasLayer> canvasLayers(const CanvasStageInput& in);

/// The z of a per-track layer of KIND (selected or not).
int overlayZ(CanvasLayerKind kind, bool selected, bool drawMode = false);

/// Whether KIND is one of the overlay boxes (image, emoji, shape, text).
bool isOverlayBox(CanvasLayerKind kind);

/// V held to 0...1, as the canvas's normalized positions and sides are; not a number gives 0.
inline double unitClamp(double v) {
  if (std::isnan(v) || v < 0) return 0;
  return v > 1 ? 1 : v;
}

}  // namespace tovalen
