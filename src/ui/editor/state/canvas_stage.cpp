/*
 * Turns a snapshot of the editor's state into the stack of layers over the preview. canvasLayers
 * adds the layers of the stage itself, then one for each visible track and overlay kind that
 * match, takes the height of the latter from overlayZ, and sorts. Nothing is kept between calls,
 * so the result depends on the input alone.
 */
#include "ui/editor/state/canvas_stage.h"

#include <algorithm>

namespace tovalen {

// The pointer reaches into TRACKS, so it is good only while that list lives and stays unchanged.
const EditorTrack* findTrack(const QList<EditorTrack>& tracks, const std::optional<QUuid>& id) {
  if (!id) return nullptr;
  for (const EditorTrack& t : tracks) {
    if (t.id() == *id) return &t;
  }
  return nullptr;
}

// The selection is looked up among all tracks, not just the visible ones, so the controls stay
// when the playhead leaves the clip.
bool showsClipControls(const CanvasStageInput& in) {
  if (in.isOutputPreview) return false;
  const EditorTrack* selected = findTrack(in.tracks, in.selectedTrackID);
  return selected && selected->assetURL && !selected->isAudioOnly;
}

// A selected drawing rises only in draw mode, and then above the selected boxes; otherwise it
// keeps 97, below the texts.
int overlayZ(CanvasLayerKind kind, bool selected, bool drawMode) {
  switch (kind) {
    case CanvasLayerKind::imageBox: return selected ? 1000 : 90;
    case CanvasLayerKind::emojiBox: return selected ? 1000 : 93;
    case CanvasLayerKind::shapeBox: return selected ? 1000 : 95;
    case CanvasLayerKind::drawingLayer: return selected && drawMode ? 1050 : 97;
    case CanvasLayerKind::textBox: return selected ? 1000 : 100;
    default: return 0;
  }
}

bool isOverlayBox(CanvasLayerKind kind) {
  return kind == CanvasLayerKind::imageBox || kind == CanvasLayerKind::emojiBox || kind == CanvasLayerKind::shapeBox ||
         kind == CanvasLayerKind::textBox;
}

QList<CanvasLayer> canvasLayers(const CanvasStageInput& in) {
  QList<CanvasLayer> layers;
  const auto add = [&layers](CanvasLayerKind kind, int z) { layers.append(CanvasLayer{kind, z, std::nullopt, false}); };
  add(CanvasLayerKind::playerPicture, 0);
  if (in.hasImageOnlyFrame) add(CanvasLayerKind::imageOnlyFrame, 0);
  const bool clipControls = showsClipControls(in);
  if (clipControls) add(CanvasLayerKind::panScanWindow, 50);
  if (in.isOutputPreview) add(CanvasLayerKind::outputPreviewBadge, 1500);
  if (in.isTrackingModeActive) add(CanvasLayerKind::trackingRegionBox, 2000);
  if (in.keyframeIndicatorVisible) add(CanvasLayerKind::keyframeStar, 3000);
  if (clipControls) add(CanvasLayerKind::layoutPicker, 2000);

  // The five lists, in this order; a track goes into every list whose condition it meets.
  struct List {
    CanvasLayerKind kind;
    bool (*takes)(const EditorTrack&);
  };
  static constexpr List kLists[] = {
      {CanvasLayerKind::imageBox, [](const EditorTrack& t) { return t.imageURL.has_value(); }},
      {CanvasLayerKind::emojiBox, [](const EditorTrack& t) { return t.emojiPayload.has_value(); }},
      {CanvasLayerKind::shapeBox, [](const EditorTrack& t) { return t.shapePayload.has_value(); }},
      {CanvasLayerKind::drawingLayer, [](const EditorTrack& t) { return t.drawingPayload.has_value(); }},
      {CanvasLayerKind::textBox, [](const EditorTrack& t) { return t.textPayload.has_value() && !t.shapePayload; }},
  };
  for (const List& list : kLists) {
    for (const EditorTrack& t : in.visibleTracks) {
      if (!list.takes(t)) continue;
      // Without a selection the empty optional equals no id, so no layer is marked.
      const bool selected = in.selectedTrackID == t.id();
      layers.append({list.kind, overlayZ(list.kind, selected, in.isDrawMode), t.id(), selected});
    }
  }
  // The sort must be stable: the tracking region box and the layout picker share z 2000, and only
  // the order of adding puts the picker on top.
  std::stable_sort(layers.begin(), layers.end(), [](const CanvasLayer& a, const CanvasLayer& b) { return a.z < b.z; });
  return layers;
}

}  // namespace tovalen
