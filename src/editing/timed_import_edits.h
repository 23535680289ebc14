// The tracks of the timed imports, as plain functions over tracks: subtitle cues as caption text
// clips, still images as a cross-fading slideshow or at the times of story scenes, the Ken Burns
// motions of image clips, and the text clips of a lane read back as cues.
#pragma once

#include "model/editor_track.h"
#include "model/enum_traits.h"
#include "model/subtitle_parser.h"
#include "core/media_time.h"

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QUrl>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tovalen {

/// A slow zoom or pan over a still picture, by the clip's crop scale and keyframes.
enum class KenBurnsPreset { none, zoomIn, zoomOut, panLeft, panRight, panUp, panDown, drift };

template <>
struct EnumTraits<KenBurnsPreset> {
  static constexpr std::array<std::pair<KenBurnsPreset, std::string_view>, 8> cases{{
      {KenBurnsPreset::none, "None"},
      {KenBurnsPreset::zoomIn, "Zoom In"},
      {KenBurnsPreset::zoomOut, "Zoom Out"},
      {KenBurnsPreset::panLeft, "Pan Left"},
      {KenBurnsPreset::panRight, "Pan Right"},
      {KenBurnsPreset::panUp, "Pan Up"},
      {KenBurnsPreset::panDown, "Pan Down"},
      {KenBurnsPreset::drift, "Drift"},
  }};
};

/// The preset's raw value, which is also its label ("Zoom In").
inline QString rawValue(KenBurnsPreset v) { return rawValueString(v); }

/// One image of a timed import: its file and its span in seconds on the story's own time line.
struct SceneTiming {
  QUrl url;
  double startTime = 0;
  double endTime = 0;
};

namespace edits {

/// Gives TRACK the motion of PRESET from START to END (the editor's Ken Burns menu): the crop
/// scale, the crop-scale and the position keyframes, only the fields the preset sets.
void applyKenBurns(EditorTrack& track, KenBurnsPreset preset, const MediaTime& start, const MediaTime& end);
/// As applyKenBurns, with the story import's motions (the vertical pans run the other way, and
/// the drift is smaller); the crop scale is always set.
void applyStoryKenBurns(EditorTrack& track, KenBurnsPreset preset, const MediaTime& start, const MediaTime& end);

/// Where the caption clip of CUE, shifted by OFFSET, lies on the timeline: at least 0.1 s long,
/// never before zero.
MediaTimeRange subtitleClipRange(const SubtitleCue& cue, const MediaTime& offset);
/// The caption clip of CUE on LANE, over subtitleClipRange.
EditorTrack newSubtitleTrack(const SubtitleCue& cue, const MediaTime& offset, int64_t lane);

/// An image clip of a timed import: URL from START for DURATION on LANE, with the given fades.
EditorTrack newStoryImageTrack(const QUrl& url, const MediaTime& start, const MediaTime& duration, int64_t lane,
                               double fadeIn, double fadeOut);

/// Where the slideshow's image I of COUNT starts and how long it runs, each image PER seconds and
/// every one but the last lengthened by OVERLAP; with the fades (in, out) of a cross-fade.
struct SlideshowSlot {
  MediaTime start;
  MediaTime duration;
  double fadeIn = 0;
  double fadeOut = 0;
  /// Where the slot lies on the timeline.
  MediaTimeRange range() const { return MediaTimeRange{start, duration}; }
};
SlideshowSlot slideshowSlot(qsizetype index, qsizetype count, double per, double overlap);
/// The slot of story scene SCENE, image INDEX of COUNT, when the first scene starts at FIRST
/// seconds of the story and lands at BASE seconds of the timeline: at least 0.5 s, never before
/// zero, every one but the last lengthened by CROSSFADE and faded in and out by it, the first
/// not faded in.
SlideshowSlot storySlot(const SceneTiming& scene, qsizetype index, qsizetype count, double first, double base,
                        double crossFade);

/// The slice entries of clips over RANGES (the timed imports' measure, timed_import_limit.h):
/// for each clip, the number of stretches that the starts and ends of all RANGES cut it into,
/// at least one.
qsizetype sliceEntries(const std::vector<MediaTimeRange>& ranges);

/// The fit mode and box of a story image of IMAGESIZE (pixels; none when unreadable) on CANVAS.
std::pair<ImageFitMode, QSizeF> storyImageFit(std::optional<QSize> imageSize, QSizeF canvas);

/// The text clips of LANE as cues, in start order (stable), times in seconds on the timeline.
QList<SubtitleCue> textLaneCues(const QList<EditorTrack>& tracks, int64_t lane);

}  // namespace edits
}  // namespace tovalen
