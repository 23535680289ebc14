// "Insert as Slideshow" of the story sheet's generate step: the scene images as a timed list for
// the engine's AI-story import, anchored on the text lane the sheet was opened for.
//
// - One timing per scene with an image, in scene order, spanning the scene. A gap before an
//   image is given to the image before it (an overlap is kept); a scene without an image sets the
//   end of the image before it to its own end; scenes before the first image are covered by
//   nothing.
// - The anchor is the start of the earliest text clip of the source lane; without a lane, or when
//   the lane holds no text clip, there is none and the import uses the playhead.
// - The import starts on a later turn of the event loop and does not refer to the sheet.
#pragma once

#include "ai/scene_prompt.h"
#include "core/media_time.h"
#include "editing/timed_import_edits.h"
#include "model/editor_track.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tovalen {

class NoltEditorEngine;

/// The timings of SCENES with the images of IMAGES (scene id to file path).
QList<SceneTiming> storySlideshowTimings(const QList<ai::ScenePrompt>& scenes, const QHash<QUuid, QString>& images);
/// The start of the earliest text clip of LANE among TRACKS; nothing without a lane or a clip.
std::optional<MediaTime> storySlideshowAnchor(const QList<EditorTrack>& tracks, std::optional<int64_t> lane);
/// Builds the timings and the anchor now and starts ENGINE's AI-story import with CROSSFADE on a
/// later turn; false (nothing started, nothing printed) when no scene has an image.
bool insertStorySlideshow(NoltEditorEngine& engine, const QList<ai::ScenePrompt>& scenes,
                          const QHash<QUuid, QString>& images, std::optional<int64_t> sourceLane, double crossfade);

}  // namespace tovalen
