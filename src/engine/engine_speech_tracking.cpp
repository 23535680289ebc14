// Captions from speech and motion tracking: the clip's media analysed on a service's worker, the
// result laid onto the timeline through the clip's mapping as one undo step.
#include "editing/timeline_queries.h"
#include "engine/auto_caption_service.h"
#include "engine/media_names.h"
#include "engine/motion_tracking_service.h"
#include "engine/nolt_editor_engine.h"

#include "platform/system/console_log.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// Timeline seconds, compared after the keyframes are mapped. At rate 2 a 0.8 s hole in the source
// is 0.4 s here and stays in one block; at rate 0.5 a 0.3 s hole becomes 0.6 s and splits it.
constexpr double kTrackingGap = 0.5;
// Seconds. A run of a single keyframe spans 0 s and would otherwise give a block of no length.
constexpr double kShortestBlock = 0.1;

// How a clip shows its media: timeline = clipStart + (source - sourceStart) / rate.
struct ClipMapping {
  // Timeline time; the two below are source times, the end exclusive.
  MediaTime clipStart;
  MediaTime sourceStart;
  MediaTime sourceEnd;
  double rate = 1;

  explicit ClipMapping(const EditorTrack& clip)
      : clipStart(clip.startTimeInTimeline),
        sourceStart(clip.timeRangeInAsset.start),
        sourceEnd(clip.timeRangeInAsset.start + clip.timeRangeInAsset.duration),
        rate(playbackSpeed(clip)) {}

  // With clipStart 10 s, sourceStart 4 s and rate 2, source 7 s lands at 10 + 3 / 2 = 11.5 s. At
  // rate 1 the MediaTime arithmetic is used directly, without a detour through floating-point
  // seconds. Nothing is clamped: callers keep to the clip's range themselves.
  MediaTime timelineTime(const MediaTime& source) const {
    if (rate == 1) return clipStart + (source - sourceStart).convertScale(600);
    return clipStart + MediaTime::fromSeconds((source - sourceStart).seconds() / rate, 600);
  }
  // The inverse of timelineTime: timeline 11.5 s in the same example gives 4 + 1.5 * 2 = 7 s. A
  // change to one formula needs the matching change in the other.
  MediaTime sourceTime(const MediaTime& timeline) const {
    if (rate == 1) return sourceStart + (timeline - clipStart).convertScale(600);
    return sourceStart + MediaTime::fromSeconds((timeline - clipStart).seconds() * rate, 600);
  }
};

// Segment times are source seconds, so both start and length go through the mapping: a 3 s caption
// on a clip at rate 2 shows for 1.5 s.
EditorTrack captionTrack(const CaptionSegment& segment, const ClipMapping& map, int64_t lane) {
  EditorTrack t;
  // A zero or negative duration becomes 2 source seconds, which the rate then scales like any
  // other length.
  const double length = segment.duration > 0 ? segment.duration : 2.0;
  t.timeRangeInAsset = MediaTimeRange(MediaTime::zero(), MediaTime::fromSeconds(length / map.rate, 600));
  t.startTimeInTimeline = map.timelineTime(MediaTime::fromSeconds(segment.startTime, 600));
  t.layerIndex = lane;
  t.textPayload = segment.text;
  t.normalizedTextPosition = QPointF(0.5, 0.85);
  t.fontName = QStringLiteral("Helvetica-Bold");
  t.fontSize = 48;
  t.boxSize = QSizeF(0.8, 0.15);
  t.textColor = RGBColor::white;
  t.backgroundColor = RGBColor{0, 0, 0, 0.5};
  return t;
}

// The run must not be empty and must be in time order, since its first and last keyframes give the
// block's start and length.
EditorTrack trackingBlock(const QList<PositionKeyframe>& run, const QRectF& region, int64_t lane) {
  EditorTrack t;
  t.startTimeInTimeline = run.front().time;
  const double span = (run.back().time - run.front().time).seconds();
  t.timeRangeInAsset = MediaTimeRange(MediaTime::zero(), MediaTime::fromSeconds(std::max(span, kShortestBlock), 600));
  t.layerIndex = lane;
  t.textPayload = QStringLiteral("Object");
  t.normalizedTextPosition = region.center();
  t.boxSize = region.size();
  // The keyframes keep their timeline times; they are not made relative to the block's start.
  t.setPositionKeyframes(run);
  t.fontName = QStringLiteral("Helvetica-Bold");
  t.fontSize = 36;
  t.textColor = RGBColor::white;
  t.backgroundColor = RGBColor{0, 0, 0, 0};
  return t;
}

}  // namespace

// --- Captions ------------------------------------------------------------------------------------

void NoltEditorEngine::generateAutoCaptions(const QUuid& trackID, const QString& locale, Completion done) {
  const auto finish = [done] {
    if (done) done();
  };
  const auto it = std::find_if(tracks_.cbegin(), tracks_.cend(), [&](const EditorTrack& t) { return t.id() == trackID; });
  if (it == tracks_.cend() || !it->assetURL) {
    finish();
    return;
  }
  // The clip as it is now: its captions follow this mapping even if it is edited meanwhile.
  const EditorTrack clip = *it;
  // A service set beforehand is kept; the shared one is taken only when there is none.
  if (!services_.autoCaptions) services_.autoCaptions = AutoCaptionService::shared();
  // Every path of the callback below calls endWork once before finish; after a successful
  // transcription that happens only when the rebuild completes.
  beginWork();
  services_.autoCaptions->transcribe(
      *clip.assetURL, locale, this, [this, clip, finish](AutoCaptionService::Result result) {
        if (!result) {
          ConsoleLog::line(QStringLiteral("⚠️ Auto Caption Error: ") +
                           ConsoleLog::outside(MediaNames({clip}).named(result.error().description)));
          endWork();
          finish();
          return;
        }
        const qsizetype added = addCaptionTracks(result.value(), clip);
        if (added == 0) {
          endWork();
          finish();
          return;
        }
        rebuildComposition([this, added, finish] {
          ConsoleLog::line(QStringLiteral("✅ Engine: Generated ") + QString::number(added) +
                           QStringLiteral(" auto-captions."));
          endWork();
          finish();
        });
      });
}

std::optional<QString> NoltEditorEngine::captionLanguageUnavailableReason(const QString& locale) {
  if (!services_.autoCaptions) services_.autoCaptions = AutoCaptionService::shared();
  return services_.autoCaptions->unavailableReason(locale);
}

// Returns how many captions were added. With 0 the timeline and the undo history are untouched,
// and the caller skips the rebuild.
qsizetype NoltEditorEngine::addCaptionTracks(const std::vector<CaptionSegment>& segments, const EditorTrack& clip) {
  const ClipMapping map(clip);
  std::vector<const CaptionSegment*> shown;
  for (const CaptionSegment& s : segments) {
    // Checked before any MediaTime is made, as a time that is not finite has no place on the
    // timeline.
    if (!std::isfinite(s.startTime) || !std::isfinite(s.duration)) continue;
    const MediaTime start = MediaTime::fromSeconds(s.startTime, 600);
    // The media is transcribed by its URL, not by the trimmed range, so captions from outside the
    // clip are dropped here. For a clip showing source 4 to 10 s, a start at 4 s is kept, while
    // 3.9 s and 10 s are not.
    if (start < map.sourceStart || !(start < map.sourceEnd)) continue;
    shown.push_back(&s);
  }
  if (shown.empty()) return 0;
  // Pushed after the empty check, so a result with nothing to show leaves no undo step, and before
  // the edit, so one undo removes all the captions.
  pushUndo(QStringLiteral("Auto Captions"));
  // Taken once, so all captions of this run share one lane.
  const int64_t lane = nextLayerIndex();
  editTracks([&](QList<EditorTrack>& tracks) {
    tracks.reserve(tracks.size() + qsizetype(shown.size()));
    for (const CaptionSegment* s : shown) tracks.append(captionTrack(*s, map, lane));
  });
  updateMasterDuration();
  return qsizetype(shown.size());
}

// --- Motion tracking -----------------------------------------------------------------------------

void NoltEditorEngine::runMotionTracking(Completion done) {
  const auto finish = [done] {
    if (done) done();
  };
  // The first match in list order wins. The end is exclusive: with the playhead exactly on a cut,
  // the clip that starts there matches, not the one that ends.
  const auto it = std::find_if(tracks_.cbegin(), tracks_.cend(), [&](const EditorTrack& t) {
    return t.assetURL && t.startTimeInTimeline <= currentTime_ && currentTime_ < t.endTimeInTimeline();
  });
  if (it == tracks_.cend()) {
    finish();
    return;
  }
  const EditorTrack clip = *it;
  const ClipMapping map(clip);
  // What is on screen: the source under the playhead, for the length asked (timeline seconds,
  // at most what is left of the clip) turned into source seconds.
  const MediaTime from = map.sourceTime(currentTime_);
  const double available = maxAvailableTrackingDuration();
  // A tracking duration that is not finite means all that is available.
  const double seconds = std::isfinite(trackingDuration_) ? std::min(trackingDuration_, available) : available;
  // Asking for 5 s with 3 s left at rate 2 gives 6 source seconds; a negative length becomes 0.
  MediaTime length = MediaTime::fromSeconds(std::max(seconds, 0.0) * map.rate, 600);
  // Rounding to 1/600 s can carry the range slightly past the trimmed end.
  if (from + length > map.sourceEnd) length = map.sourceEnd - from;
  if (!services_.motionTracking) services_.motionTracking = MotionTrackingService::shared();
  beginWork();
  services_.motionTracking->track(*clip.assetURL, MediaTimeRange(from, length), activeTrackingROI_, this,
                                  [this, clip, finish](MotionTrackingService::Result result) {
                                    if (!result) {
                                      ConsoleLog::line(QStringLiteral("⚠️ Tracking failed: ") +
                                                       ConsoleLog::outside(MediaNames({clip}).named(result.error().description)));
                                    } else {
                                      createTrackingBlocks(result.value(), clip);
                                    }
                                    endWork();
                                    finish();
                                  });
}

// Takes keyframes in source time and in ascending order, maps them to the timeline and cuts them
// into runs, one block for each, all on one lane.
void NoltEditorEngine::createTrackingBlocks(const QList<PositionKeyframe>& keyframes, const EditorTrack& clip) {
  pushUndo(QStringLiteral("AI Motion Track"));
  setIsTrackingModeActive(false);
  const QRectF region = activeTrackingROI_;
  const int64_t lane = nextLayerIndex();
  const ClipMapping map(clip);
  QList<QList<PositionKeyframe>> runs;
  for (const PositionKeyframe& k : keyframes) {
    const PositionKeyframe placed(map.timelineTime(k.time), k.value);
    // The empty test must come first, because runs.back() needs a run. Mapped times 10.0, 10.2 and
    // 11.0 s give two runs, as 0.8 s exceeds the gap, and no block covers the time between them.
    if (runs.isEmpty() || (placed.time - runs.back().back().time).seconds() > kTrackingGap) runs.append(QList<PositionKeyframe>());
    runs.back().append(placed);
  }
  std::optional<QUuid> first;
  editTracks([&](QList<EditorTrack>& tracks) {
    for (const QList<PositionKeyframe>& run : runs) {
      tracks.append(trackingBlock(run, region, lane));
      if (!first) first = tracks.back().id();
    }
  });
  // The first run's block becomes the selection.
  setSelectedTrackID(first);
  updateMasterDuration();
  startRebuild();
  ConsoleLog::line(QStringLiteral("🎯 Engine: Created ") + QString::number(runs.size()) +
                   QStringLiteral(" discontinuous tracking blocks on Layer ") + QString::number(lane));
}

}  // namespace tovalen
