#include "render/nolt_video_instruction.h"

#include <algorithm>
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

void NoltVideoInstruction::leaveOutHiddenClips(const std::function<bool(const EditorTrack&)>& hidesBelow) {
  if (!requiredSourceTrackIDs) return;
  // The clips are listed by ascending lane; on one lane the compositor's order decides, so only
  // a strictly higher lane hides.
  std::optional<int> hiddenBelow;
  for (auto t = videoTracks.crbegin(); t != videoTracks.crend(); ++t) {
    if (hiddenBelow && t->layerIndex < *hiddenBelow) {
      const auto it = trackMap.constFind(t->id());
      if (it == trackMap.constEnd()) continue;
      std::vector<int32_t>& required = *requiredSourceTrackIDs;
      // A composition track is listed once per clip it carries in the slice.
      if (const auto at = std::find(required.begin(), required.end(), it.value()); at != required.end()) required.erase(at);
      continue;
    }
    if (!hiddenBelow && trackMap.contains(t->id()) && hidesBelow(*t)) hiddenBelow = t->layerIndex;
  }
}

bool fillsPreviewFrame(const EditorTrack& clip, const QSize& sourceSize, const QSizeF& renderSize, const MediaTimeRange& span) {
  if (clip.layoutPreference != LayoutPreference::fullScreen || clip.requiresAutoMasking || sourceSize.isEmpty() ||
      renderSize.isEmpty())
    return false;
  if (!(clip.startTimeInTimeline <= span.start) || !(span.end() <= clip.endTimeInTimeline())) return false;
  // looks::fadeOpacity: the fade-in below full opacity while less than its length has passed,
  // the fade-out while less than its length is left.
  if (clip.fadeInDuration > 0 && (span.start - clip.startTimeInTimeline).seconds() < clip.fadeInDuration) return false;
  if (clip.fadeOutDuration > 0 && (clip.endTimeInTimeline() - span.end()).seconds() < clip.fadeOutDuration) return false;
  // Fitted and centred as the preview places it: the scale that fits one side must fill the other.
  const double w = sourceSize.width(), h = sourceSize.height();
  const double k = std::min(renderSize.width() / w, renderSize.height() / h);
  constexpr double kRounding = 1e-6;  // the side that fits is the frame's up to rounding
  return k * w >= renderSize.width() - kRounding && k * h >= renderSize.height() - kRounding;
}

std::shared_ptr<const NoltVideoInstruction> beneathCanvas(std::shared_ptr<const NoltVideoInstruction> instruction) {
  if (!instruction || instruction->drawingTracks.isEmpty() || instruction->leavesDrawingsToCanvas()) return instruction;
  auto shown = std::make_shared<NoltVideoInstruction>(*instruction);
  shown->drawingsOnCanvas = true;
  return shown;
}

std::shared_ptr<const NoltVideoInstruction> forOutput(const NoltVideoInstruction& i, const QSizeF& size,
                                                      const MediaTime& exportStart) {
  auto out = std::make_shared<NoltVideoInstruction>(i.timeRange, i.videoTracks, i.textTracks, i.imageTracks, i.shapeTracks,
                                                    i.drawingTracks, i.effectTracks, i.emojiTracks, i.trackMap,
                                                    /*isPreview=*/false, exportStart, size, size);
  out->needsEveryPicture = true;
  return out;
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
