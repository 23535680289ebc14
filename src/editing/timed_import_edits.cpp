/*
 * Turns subtitle cues and timed images into clips, and works out the numbers those clips need.
 * Slot functions compute start, length and fades from seconds, and track builders fill a new
 * EditorTrack without adding it to a list. The Ken Burns functions change an existing track by
 * replacing its crop-scale and position keyframes. In the other direction, textLaneCues reads the
 * text clips of a lane back as cues. Times made from seconds use one timescale of 600.
 */
#include "editing/timed_import_edits.h"

#include <algorithm>
#include <cmath>

namespace tovalen::edits {

namespace {

constexpr int32_t kTimescale = 600;

MediaTime at600(double seconds) { return MediaTime::fromSeconds(seconds, kTimescale); }

QList<CropScaleKeyframe> zoom(const MediaTime& start, const MediaTime& end, float from, float to) {
  return {CropScaleKeyframe(start, from), CropScaleKeyframe(end, to)};
}

QList<PositionKeyframe> pan(const MediaTime& start, const MediaTime& end, QPointF from, QPointF to) {
  return {PositionKeyframe(start, from), PositionKeyframe(end, to)};
}

}  // namespace

void applyKenBurns(EditorTrack& track, KenBurnsPreset preset, const MediaTime& start, const MediaTime& end) {
  switch (preset) {
    case KenBurnsPreset::none:
      track.cropScale = 1;
      track.setCropScaleKeyframes({});
      track.setPositionKeyframes({});
      // Only this menu version also puts the position back to the centre; applyStoryKenBurns
      // leaves it where the builder or the user set it.
      track.normalizedTextPosition = QPointF(0.5, 0.5);
      return;
    case KenBurnsPreset::zoomIn:
    case KenBurnsPreset::zoomOut:
      // The keyframes carry the zoom and cropScale keeps its old value, which is why
      // applyStoryKenBurns sets it before calling here.
      track.setCropScaleKeyframes(preset == KenBurnsPreset::zoomIn ? zoom(start, end, 1.0f, 1.2f)
                                                                   : zoom(start, end, 1.2f, 1.0f));
      // Cleared so that an earlier pan or drift does not go on running under the new zoom.
      track.setPositionKeyframes({});
      return;
    case KenBurnsPreset::panLeft:
    case KenBurnsPreset::panRight:
    case KenBurnsPreset::panUp:
    case KenBurnsPreset::panDown: {
      // The pans hold one fixed scale, so keyframes from an earlier zoom are removed.
      track.cropScale = 1.15f;
      track.setCropScaleKeyframes({});
      const QPointF a = preset == KenBurnsPreset::panLeft    ? QPointF(0.3, 0)
                        : preset == KenBurnsPreset::panRight ? QPointF(-0.3, 0)
                        : preset == KenBurnsPreset::panUp    ? QPointF(0, -0.3)
                                                             : QPointF(0, 0.3);
      // The motion ends as far from zero as it began, on the opposite side: panLeft runs x from
      // 0.3 to -0.3.
      track.setPositionKeyframes(pan(start, end, a, -a));
      return;
    }
    case KenBurnsPreset::drift:
      track.setCropScaleKeyframes(zoom(start, end, 1.0f, 1.12f));
      track.setPositionKeyframes(pan(start, end, QPointF(-0.15, 0.1), QPointF(0.15, -0.1)));
      return;
  }
}

void applyStoryKenBurns(EditorTrack& track, KenBurnsPreset preset, const MediaTime& start, const MediaTime& end) {
  switch (preset) {
    case KenBurnsPreset::none:
      track.cropScale = 1;
      track.setCropScaleKeyframes({});
      track.setPositionKeyframes({});
      return;
    case KenBurnsPreset::panUp:
    case KenBurnsPreset::panDown:
      track.cropScale = 1.15f;
      track.setCropScaleKeyframes({});
      track.setPositionKeyframes(preset == KenBurnsPreset::panUp ? pan(start, end, QPointF(0, 0.3), QPointF(0, -0.3))
                                                                 : pan(start, end, QPointF(0, -0.3), QPointF(0, 0.3)));
      return;
    case KenBurnsPreset::drift:
      track.cropScale = 1;
      track.setCropScaleKeyframes(zoom(start, end, 1.05f, 1.15f));
      track.setPositionKeyframes(pan(start, end, QPointF(-0.1, -0.05), QPointF(0.1, 0.05)));
      return;
    case KenBurnsPreset::zoomIn:
    case KenBurnsPreset::zoomOut:
      // Set here because the zoom branch of applyKenBurns does not touch the crop scale; the
      // horizontal pans below need no such line, as that function sets 1.15 for them.
      track.cropScale = 1;
      applyKenBurns(track, preset, start, end);
      return;
    case KenBurnsPreset::panLeft:
    case KenBurnsPreset::panRight:
      applyKenBurns(track, preset, start, end);
      return;
  }
}

MediaTimeRange subtitleClipRange(const SubtitleCue& cue, const MediaTime& offset) {
  const double span = cue.endTime - cue.startTime;
  // Zero, negative, tiny or not-a-number lengths give the shortest caption.
  const double length = span >= 0.1 ? span : 0.1;
  // Only the start is clamped, the length is not shortened: a cue from 1 s to 3.5 s shifted by -2
  // s would start at -1 s, so it starts at 0 and still runs 2.5 s.
  const MediaTime start = at600(cue.startTime) + offset;
  return MediaTimeRange(start < MediaTime::zero() ? MediaTime::zero() : start, at600(length));
}

EditorTrack newSubtitleTrack(const SubtitleCue& cue, const MediaTime& offset, int64_t lane) {
  EditorTrack t;
  const MediaTimeRange range = subtitleClipRange(cue, offset);
  t.startTimeInTimeline = range.start;
  // The source range starts at zero wherever the caption lies; its place on the timeline is held
  // by startTimeInTimeline alone.
  t.timeRangeInAsset = MediaTimeRange(MediaTime::zero(), range.duration);
  t.layerIndex = lane;
  t.textPayload = cue.text;
  t.normalizedTextPosition = QPointF(0.5, 0.85);
  t.fontSize = 48;
  t.boxSize = QSizeF(0.8, 0.15);
  t.textColor = RGBColor::white;
  t.backgroundColor = RGBColor{0, 0, 0, 0.5};
  return t;
}

EditorTrack newStoryImageTrack(const QUrl& url, const MediaTime& start, const MediaTime& duration, int64_t lane,
                               double fadeIn, double fadeOut) {
  EditorTrack t;
  t.imageURL = url;
  t.timeRangeInAsset = MediaTimeRange(MediaTime::zero(), duration);
  t.startTimeInTimeline = start;
  t.layerIndex = lane;
  t.fadeInDuration = fadeIn;
  t.fadeOutDuration = fadeOut;
  t.boxSize = QSizeF(1, 1);
  t.textColor = RGBColor::white;
  t.backgroundColor = RGBColor::clear;
  return t;
}

SlideshowSlot slideshowSlot(qsizetype index, qsizetype count, double per, double overlap) {
  // Three images of 4 s with an overlap of 1 s start at 0, 4 and 8 s and run 5, 5 and 4 s. The
  // first thus fades out from 4 to 5 s, just while the second fades in. A single image is both
  // first and last and gets no fades.
  const bool last = index == count - 1;
  SlideshowSlot s;
  s.start = at600(per * double(index));
  s.duration = at600(last ? per : per + overlap);
  s.fadeIn = index == 0 ? 0 : overlap;
  s.fadeOut = last ? 0 : overlap;
  return s;
}

SlideshowSlot storySlot(const SceneTiming& scene, qsizetype index, qsizetype count, double first, double base,
                        double crossFade) {
  const bool last = index == count - 1;
  const double overlap = last ? 0 : crossFade;
  SlideshowSlot s;
  // With the first scene at 10 s and a base of 2 s, a scene starting at 13 s lands at 5 s. A
  // result before the timeline's start is moved to zero.
  s.start = at600(std::max(0.0, base + (scene.startTime - first)));
  // The minimum applies before the overlap is added: a scene of 0.2 s with a cross-fade of 0.5 s
  // runs 1 s, unless it is the last, which runs 0.5 s.
  s.duration = at600(std::max(scene.endTime - scene.startTime, 0.5) + overlap);
  s.fadeIn = index == 0 ? 0 : crossFade;
  s.fadeOut = overlap;
  return s;
}

// Collects the edges of all ranges as sorted cut positions and counts, for each range, the steps
// between its own two edges. For 0 to 10 s and 4 to 6 s the cuts are 0, 4, 6 and 10, so the first
// range counts 3, the second 1, and the result is 4.
qsizetype sliceEntries(const std::vector<MediaTimeRange>& ranges) {
  std::vector<std::pair<double, double>> spans;
  spans.reserve(ranges.size());
  std::vector<double> cuts;
  cuts.reserve(2 * ranges.size());
  for (const MediaTimeRange& r : ranges) {
    spans.emplace_back(r.start.seconds(), r.end().seconds());
    cuts.push_back(spans.back().first);
    cuts.push_back(spans.back().second);
  }
  std::sort(cuts.begin(), cuts.end());
  // unique drops only neighbouring duplicates and therefore needs the sort above. Edges shared by
  // several clips then count as one cut.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  qsizetype entries = 0;
  for (const auto& [start, end] : spans) {
    const auto from = std::lower_bound(cuts.cbegin(), cuts.cend(), start);
    const auto to = std::lower_bound(cuts.cbegin(), cuts.cend(), end);
    // Both edges are in the list, so the distance between them is the number of stretches; a range
    // of zero length gives 0 and is raised to 1.
    entries += std::max<qsizetype>(1, to - from);
  }
  return entries;
}

std::pair<ImageFitMode, QSizeF> storyImageFit(std::optional<QSize> imageSize, QSizeF canvas) {
  // A missing or empty size is answered here with the full box, before the size is used in any
  // calculation.
  if (!imageSize || imageSize->width() <= 0 || imageSize->height() <= 0) return {ImageFitMode::fit, QSizeF(1, 1)};
  const QSizeF size(*imageSize);
  const ImageFitMode mode = defaultMode(size, canvas);
  return {mode, normalizedSize(mode, size, canvas)};
}

QList<SubtitleCue> textLaneCues(const QList<EditorTrack>& tracks, int64_t lane) {
  // Pointers spare copying whole tracks for the sort; they stay valid because the list is not
  // changed in this function.
  QList<const EditorTrack*> texts;
  for (const EditorTrack& t : tracks) {
    if (t.layerIndex == lane && t.textPayload) texts.append(&t);
  }
  std::stable_sort(texts.begin(), texts.end(), [](const EditorTrack* a, const EditorTrack* b) {
    return a->startTimeInTimeline < b->startTimeInTimeline;
  });
  QList<SubtitleCue> cues;
  cues.reserve(texts.size());
  for (const EditorTrack* t : texts) {
    // The filter above makes the text present. The end comes from endTimeInTimeline, so it is a
    // timeline time like the start, not a source time.
    cues.append(SubtitleCue{*t->textPayload, t->startTimeInTimeline.seconds(), t->endTimeInTimeline().seconds()});
  }
  return cues;
}

}  // namespace tovalen::edits
