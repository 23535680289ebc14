// The 9:16 short version of a project: a portrait copy of its document whose video and image
// clips follow the subject found by smart crop, with narrower, smaller titles.
//
// Every video clip gets the pan and zoom keyframes of the crop segments that overlap its own span
// on the timeline (keyframe times are timeline times), joined into one list each, and a crop scale
// of 1; an image clip is set to fill (never zoomed out below 1) and takes the keyframes of the
// first segment that starts within 1 s of it or inside it; a title's font shrinks to 85 %
// (rounded half away from zero) and its box to 0.92 of the width; everything else is kept.
#pragma once

#include "engine/smart_crop_service.h"
#include "model/project_document.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tovalen {

/// SNAPSHOT (the open project's document) turned into its short version for SEGMENTS, joined with
/// TRANSITIONDURATION seconds of hold.
NoltProjectManifest makeShortVersion(NoltProjectManifest snapshot, const QList<SmartCropService::CropSegment>& segments,
                                     double transitionDuration);

/// The name the save panel proposes: the project file's base name, or "MyProject", followed by
/// "_short.nolt".
QString shortVersionFileName(const std::optional<QUrl>& projectURL);

}  // namespace tovalen
