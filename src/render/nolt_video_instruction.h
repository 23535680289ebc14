// NoltVideoInstruction: what the compositor draws over one time slice of the playback composition.
//
// The engine's composition rebuild cuts the timeline into slices and makes one instruction per
// slice; the list becomes the video composition's instructions and the engine's cached
// instructions. The export, the snapshot and the freeze frame copy them into new ones with their
// own sizes and flags. An instruction never changes after it is made (it is shared with the
// renderers' threads as `shared_ptr<const>`); an edit makes the engine build a new list.
//
// The track lists hold copies of the tracks as they were when the instruction was made. The same
// track can stand in several lists (a text that also carries an effect is in `textTracks` and
// `effectTracks`). Two instructions are the same only when they are the same object.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "model/keyframe.h"
#include "platform/av/video_composition.h"

#include <QHash>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class NoltVideoInstruction : public VideoCompositionInstruction {
 public:
  /// Stores the arguments and derives the rest: `requiredSourceTrackIDs` holds the `trackMap`
  /// value of each of VIDEOTRACKS that has one, in their order (absent when none has);
  /// `keyframeMap` the position keyframes of each video track; `requiresAutoMasking` whether any
  /// video track asks for it. `enablePostProcessing` and `containsTweening` are false and
  /// `passthroughTrackID` is 0.
  NoltVideoInstruction(const MediaTimeRange& timeRange, QList<EditorTrack> videoTracks,
                       QList<EditorTrack> textTracks, QList<EditorTrack> imageTracks,
                       QList<EditorTrack> shapeTracks, QList<EditorTrack> drawingTracks,
                       QList<EditorTrack> effectTracks, QList<EditorTrack> emojiTracks,
                       QHash<QUuid, int32_t> trackMap, bool isPreview, const MediaTime& exportStartTime,
                       const QSizeF& renderSize, const QSizeF& projectRenderSize);

  /// Leaves out of `requiredSourceTrackIDs` every video clip that a clip on a higher lane hides
  /// throughout the slice: no picture of it is ever seen, so none need be decoded. HIDESBELOW
  /// says whether a clip of `videoTracks` fills the frame whole and opaque over the slice's
  /// whole time range (`fillsPreviewFrame` for the live preview).
  void leaveOutHiddenClips(const std::function<bool(const EditorTrack&)>& hidesBelow);

  /// True when the frame leaves the drawings to the editor canvas, which paints them over it: in
  /// the live preview, and wherever the frame is shown beneath the canvas.
  bool leavesDrawingsToCanvas() const { return isPreview || drawingsOnCanvas; }

  /// INSTRUCTIONS as NoltVideoInstructions, or nothing when any of them is of another class.
  static std::optional<std::vector<std::shared_ptr<const NoltVideoInstruction>>> castInstructions(
      const std::vector<std::shared_ptr<const VideoCompositionInstruction>>& instructions);

  QList<EditorTrack> videoTracks;    ///< active clips with a picture, ascending by layerIndex
  QList<EditorTrack> textTracks;     ///< active tracks with a text and no shape
  QList<EditorTrack> imageTracks;    ///< active tracks with an image
  QList<EditorTrack> shapeTracks;    ///< active tracks with a shape
  QList<EditorTrack> drawingTracks;  ///< active tracks with a drawing
  QList<EditorTrack> effectTracks;   ///< active tracks with a procedural effect
  QList<EditorTrack> emojiTracks;    ///< active tracks with an emoji
  bool isPreview = false;            ///< the live editing preview of a timeline with playable video
  bool drawingsOnCanvas = false;     ///< shown beneath the editor canvas, which paints the drawings
  /// Written to a file (an export, a still frame): a picture it shows that cannot be read fails
  /// the frame instead of being left out of it, as playback leaves it.
  bool needsEveryPicture = false;
  MediaTime exportStartTime;         ///< where a ranged export starts (zero for playback)
  QSizeF renderSize;                 ///< pixel size of the output picture
  QSizeF projectRenderSize;          ///< size of the project canvas (1920 x 1080 or 1080 x 1920)
  QHash<QUuid, int32_t> trackMap;    ///< video clip id -> the composition track that carries it
  QHash<QUuid, QList<PositionKeyframe>> keyframeMap;  ///< video clip id -> its position keyframes
  bool requiresAutoMasking = false;  ///< some video clip asks for automatic subject masking
};

/// INSTRUCTION as the frame shown beneath the editor canvas draws it: without the drawings, which
/// the canvas paints over that frame (laid down twice, a translucent stroke would be denser).
/// INSTRUCTION itself where it draws none. Copies made for an export or a still start without it.
std::shared_ptr<const NoltVideoInstruction> beneathCanvas(std::shared_ptr<const NoltVideoInstruction> instruction);

/// INSTRUCTION copied for a frame written to a file (an export, a still frame): the same slice,
/// tracks and track map, SIZE as both render and project size, EXPORTSTART as the export's start,
/// not the live preview, the drawings drawn, and every picture it shows needed.
std::shared_ptr<const NoltVideoInstruction> forOutput(const NoltVideoInstruction& instruction, const QSizeF& size,
                                                      const MediaTime& exportStart);

/// True when CLIP, a video clip of the live preview whose source pictures are SOURCESIZE, fills a
/// RENDERSIZE frame whole and opaque at every time of SPAN: placed full screen (the preview fits
/// the whole source into the frame, so the source must have the frame's shape), no automatic
/// masking, no fade below full opacity in SPAN, and on the timeline throughout SPAN.
bool fillsPreviewFrame(const EditorTrack& clip, const QSize& sourceSize, const QSizeF& renderSize, const MediaTimeRange& span);

}  // namespace tovalen
