#include "engine/short_version.h"

#include <QFileInfo>

#include <cmath>

namespace tovalen {

namespace {
constexpr double kTitleFontFactor = 0.85;
constexpr double kTitleBoxWidth = 0.92;
constexpr double kImageMatchTolerance = 1.0;

// How long a stored clip plays on the timeline: its source length at its speed, as the editor
// reads it back (a rate that is 1, 0 or below leaves the length as it is).
double timelineDuration(const TrackManifest& t) {
  if (t.playbackRate != 1.0f && t.playbackRate > 0.0f) return t.timeRangeDuration * double(1.0f / t.playbackRate);
  return t.timeRangeDuration;
}
}  // namespace

NoltProjectManifest makeShortVersion(NoltProjectManifest copy, const QList<SmartCropService::CropSegment>& segments,
                                     double transitionDuration) {
  // One draw per segment by its place in the whole list, whichever clips it ends up on.
  const QList<SmartCropService::SegmentKeyframes> entries = SmartCropService::generateKeyframes(segments);
  copy.isPortraitMode = true;
  for (TrackManifest& t : copy.tracks) {
    if (t.sourceURL && !t.isAudioOnly) {
      const double start = t.startTimeInTimeline, end = start + timelineDuration(t);
      QList<SmartCropService::SegmentKeyframes> covering;
      for (const auto& e : entries) {
        if (e.startTime < end && e.endTime > start) covering.append(e);
      }
      auto [positions, scales] = SmartCropService::mergeKeyframes(covering, transitionDuration);
      t.cropScale = 1.0f;
      t.positionKeyframes = std::move(positions);
      t.cropScaleKeyframes = std::move(scales);
    } else if (t.imageURL) {
      if (!t.cropScale || !(*t.cropScale > 1.0f)) t.cropScale = 1.0f;
      t.imageFitMode = ImageFitMode::fill;
      const double s = t.startTimeInTimeline, e = s + t.timeRangeDuration;
      for (const auto& entry : entries) {
        if (std::abs(entry.startTime - s) < kImageMatchTolerance || (s <= entry.startTime && entry.startTime < e)) {
          t.positionKeyframes = entry.positionKeyframes;
          t.cropScaleKeyframes = entry.cropScaleKeyframes;
          break;
        }
      }
    } else if (t.textPayload) {
      if (t.fontSize && *t.fontSize > 0) t.fontSize = std::round(*t.fontSize * kTitleFontFactor);
      t.boxSizeWidth = kTitleBoxWidth;
    }
  }
  return copy;
}

QString shortVersionFileName(const std::optional<QUrl>& projectURL) {
  QString base = QStringLiteral("MyProject");
  if (projectURL) {
    const QString path = projectURL->isLocalFile() ? projectURL->toLocalFile() : projectURL->path();
    const QString name = QFileInfo(path).completeBaseName();
    if (!name.isEmpty()) base = name;
  }
  return base + QStringLiteral("_short.nolt");
}

}  // namespace tovalen
