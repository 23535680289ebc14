#include "render/nolt_video_instruction.h"

#include <utility>

namespace tovalen {

NoltVideoInstruction::NoltVideoInstruction(const MediaTimeRange& timeRange_, QList<EditorTrack> videoTracks_,
                                           QList<EditorTrack> textTracks_, QList<EditorTrack> imageTracks_,
                                           QList<EditorTrack> shapeTracks_, QList<EditorTrack> drawingTracks_,
                                           QList<EditorTrack> effectTracks_, QList<EditorTrack> emojiTracks_,
                                           QHash<QUuid, int32_t> trackMap_, bool isPreview_,
                                           const MediaTime& exportStartTime_, const QSizeF& renderSize_,
                                           const QSizeF& projectRenderSize_)
    : videoTracks(std::move(videoTracks_)),
      textTracks(std::move(textTracks_)),
      imageTracks(std::move(imageTracks_)),
      shapeTracks(std::move(shapeTracks_)),
      drawingTracks(std::move(drawingTracks_)),
      effectTracks(std::move(effectTracks_)),
      emojiTracks(std::move(emojiTracks_)),
      isPreview(isPreview_),
      exportStartTime(exportStartTime_),
      renderSize(renderSize_),
      projectRenderSize(projectRenderSize_),
      trackMap(std::move(trackMap_)) {
  timeRange = timeRange_;
  enablePostProcessing = false;
  containsTweening = false;
  passthroughTrackID = 0;
  std::vector<int32_t> required;
  for (const EditorTrack& t : videoTracks) {
    const auto it = trackMap.constFind(t.id());
    if (it != trackMap.constEnd()) required.push_back(it.value());
    keyframeMap.insert(t.id(), t.positionKeyframes());
    if (t.requiresAutoMasking) requiresAutoMasking = true;
  }
  // No video clip with a composition track: absent, not an empty list.
  if (!required.empty()) requiredSourceTrackIDs = std::move(required);
}

std::optional<std::vector<std::shared_ptr<const NoltVideoInstruction>>> NoltVideoInstruction::castInstructions(
    const std::vector<std::shared_ptr<const VideoCompositionInstruction>>& instructions) {
  std::vector<std::shared_ptr<const NoltVideoInstruction>> out;
  out.reserve(instructions.size());
  for (const auto& i : instructions) {
    auto nolt = std::dynamic_pointer_cast<const NoltVideoInstruction>(i);
    if (!nolt) return std::nullopt;
    out.push_back(std::move(nolt));
  }
  return out;
}

}  // namespace tovalen
