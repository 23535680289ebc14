/*
 * Turns scenes and their image files into timings and queues the engine's import of them. Timings
 * and anchor are worked out at the call and held by the queued function, so later changes to the
 * scenes or tracks do not alter them.
 */
#include "ui/story_sheet/story_slideshow.h"

#include "engine/nolt_editor_engine.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tovalen {

QList<SceneTiming> storySlideshowTimings(const QList<ai::ScenePrompt>& scenes, const QHash<QUuid, QString>& images) {
  QList<SceneTiming> timings;
  for (const ai::ScenePrompt& scene : scenes) {
    const auto image = images.constFind(scene.id);
    if (image != images.cend()) {
      // With images for scenes at 0 to 4 and 6 to 9, the first is stretched to 6; had it ended at
      // 7, it would keep 7.
      if (!timings.isEmpty() && timings.back().endTime < scene.startTime) timings.back().endTime = scene.startTime;
      timings.append({QUrl::fromLocalFile(*image), scene.startTime, scene.endTime});
    } else if (!timings.isEmpty()) {
      timings.back().endTime = scene.endTime;
    }
  }
  return timings;
}

std::optional<MediaTime> storySlideshowAnchor(const QList<EditorTrack>& tracks, std::optional<int64_t> lane) {
  if (!lane) return std::nullopt;
  std::optional<MediaTime> earliest;
  for (const EditorTrack& track : tracks) {
    if (track.layerIndex != *lane || !track.textPayload) continue;
    if (!earliest || track.startTimeInTimeline < *earliest) earliest = track.startTimeInTimeline;
  }
  return earliest;
}

bool insertStorySlideshow(NoltEditorEngine& engine, const QList<ai::ScenePrompt>& scenes,
                          const QHash<QUuid, QString>& images, std::optional<int64_t> sourceLane, double crossfade) {
  QList<SceneTiming> timings = storySlideshowTimings(scenes, images);
  if (timings.isEmpty()) return false;
  const std::optional<MediaTime> anchor = storySlideshowAnchor(engine.tracks(), sourceLane);
  QPointer<NoltEditorEngine> target(&engine);
  // The engine is the timer's context object, so the import is dropped if the engine is destroyed
  // before the timer fires.
  QTimer::singleShot(0, &engine, [target, timings = std::move(timings), anchor, crossfade] {
    if (target) target->importAIStoryImages(timings, anchor, crossfade);
  });
  return true;
}

}  // namespace tovalen
