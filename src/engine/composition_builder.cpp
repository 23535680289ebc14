#include "engine/composition_builder.h"

#include "editing/composition_layout.h"
#include "editing/timeline_queries.h"
#include "model/json_coding.h"
#include "platform/av/player_item.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovalen {

namespace {

// "<value>/<timescale> (<seconds>s)", as the insertion's diagnostic block shows a time.
QString timeWithSeconds(const MediaTime& t) {
  return QString::number(t.value()) + QLatin1Char('/') + QString::number(t.timescale()) + QStringLiteral(" (") +
         formatDouble(t.seconds()) + QStringLiteral("s)");
}

void logInsertion(const EditorTrack& clip, const MediaTimeRange& bounds, const MediaTimeRange& valid,
                  const MediaTime& at, const CompositionTrack& lane) {
  const QString opening = clip.isAudioOnly ? QStringLiteral("🟩 PRE-INSERT AUDIO (") : QStringLiteral("🟦 PRE-INSERT VIDEO (");
  ConsoleLog::line(opening + uuidText(clip.id()) + QStringLiteral("):\n - Asset Bounds: Start ") +
                   formatDouble(bounds.start.seconds()) + QStringLiteral("s | Dur ") +
                   formatDouble(bounds.duration.seconds()) + QStringLiteral("s\n - validRange: Start ") +
                   timeWithSeconds(valid.start) + QStringLiteral(" | Dur ") + timeWithSeconds(valid.duration) +
                   QStringLiteral("\n - insertionTime: ") + timeWithSeconds(at) +
                   QStringLiteral("\n - cTrack lastEnd: ") + formatDouble(lane.endTime().seconds()) + QLatin1Char('s'));
}

bool changesSpeed(float rate) { return rate != 1.0f && rate > 0.0f; }

// Puts the picture at SOURCE's tick TICK of TRACK on LANE from AT for LENGTH: the tick stretched
// over LENGTH, which a lane's reader shows as the picture showing then (a clip's first or last
// picture held). False, and nothing placed, when the track has no such tick.
bool holdPicture(MutableCompositionTrack& lane, const Asset& source, const AssetTrack& track, bool standsIn,
                 const MediaTimeRange& tick, const MediaTime& at, const MediaTime& length) {
  if (lane.insertTimeRange(tick, source, track, at, standsIn)) return false;
  lane.scaleTimeRange({at, tick.duration}, length);
  return true;
}

}  // namespace

void addClipEnvelope(AudioMixInputParameters& params, const EditorTrack& clip, const MediaTime& start,
                     const MediaTime& end, const MediaTime& length, int32_t timescale) {
  const float v = clip.volume;
  if (v == 1.0f && !(clip.fadeInDuration > 0) && !(clip.fadeOutDuration > 0)) return;
  // A fade takes at most half of the clip, so the two never cross.
  const double half = length.seconds() * 0.5;
  const double fadeIn = half < clip.fadeInDuration ? half : clip.fadeInDuration;
  const double fadeOut = half < clip.fadeOutDuration ? half : clip.fadeOutDuration;
  const MediaTime fadeInLength = MediaTime::fromSeconds(fadeIn, timescale);
  const MediaTime fadeOutLength = MediaTime::fromSeconds(fadeOut, timescale);
  const MediaTime steadyStart = start + fadeInLength;
  const MediaTime steadyEnd = end - fadeOutLength;
  if ((steadyEnd - steadyStart).seconds() > 0) params.setVolumeRamp(v, v, MediaTimeRange::fromStartEnd(steadyStart, steadyEnd));
  if (fadeIn > 0) params.setVolumeRamp(0.0f, v, MediaTimeRange{start, fadeInLength});
  if (fadeOut > 0) params.setVolumeRamp(v, 0.0f, MediaTimeRange{steadyEnd, fadeOutLength});
}

CompositionBuilder::CompositionBuilder(bool portraitAtStart) : portraitAtStart_(portraitAtStart) {}

MutableCompositionTrack* CompositionBuilder::laneFor(const EditorTrack& clip, std::vector<int32_t>& lanes, MediaType type) {
  std::vector<MediaTime> ends;
  ends.reserve(lanes.size());
  for (int32_t id : lanes) ends.push_back(composition_.trackWithTrackID(id)->endTime());
  if (const std::optional<size_t> free = firstFreeLane(ends, clip.startTimeInTimeline))
    return composition_.mutableTrackWithTrackID(lanes[*free]);
  // Every lane is busy at the clip's start: a lane of its own, so that no clip is laid over
  // another one (which would move that one's later part and hide one of the two).
  MutableCompositionTrack* lane = composition_.addMutableTrack(type);
  if (lane) lanes.push_back(lane->trackID());
  return lane;
}

std::optional<int32_t> CompositionBuilder::placeClip(const EditorTrack& clip, const Asset& source, const AssetTrack& track,
                                                     const MediaTime& soundPacket, bool standsIn) {
  const bool audio = clip.isAudioOnly;
  // Cut first, so that a clip that plays nothing of its source opens no lane. A picture that ends
  // less than a frame (or a packet of the file's sound) before its clip is held to the clip's
  // end: the sound of most files runs on by a few milliseconds, and the frames after their last
  // picture would show nothing.
  const MediaTimeRange valid = clampToBounds(clip.timeRangeInAsset, track.timeRange);
  const bool plays = valid.duration.seconds() > 0;
  const PictureReach reach = audio ? PictureReach{} : pictureReach(pictureDuration(track), soundPacket);
  const MediaTime held = audio ? MediaTime::zero() : heldLastPicture(clip.timeRangeInAsset, track.timeRange, reach.end);
  if (!plays && !(held > MediaTime::zero())) return std::nullopt;
  MutableCompositionTrack* lane =
      audio ? laneFor(clip, audioLanes_, MediaType::Audio) : laneFor(clip, videoLanes_, MediaType::Video);
  if (!lane) {
    if (!audio) {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: No video lane available for track ") + uuidText(clip.id()) +
                       QStringLiteral(" — skipping."));
    }
    return std::nullopt;
  }
  // A track that starts after the requested start (a file whose picture or sound starts later
  // than the other) goes in that much after the clip's start, so that the clip keeps the file's
  // timing; the lane is empty before it, but for a picture that starts less than its reach
  // after the clip, which shows from the clip's start.
  const MediaTime lead = leadIn(clip.timeRangeInAsset, valid, clip.playbackRate);
  if (audio) return placeSound(clip, *lane, source, track, standsIn, valid, lead);
  return placePictures(clip, *lane, source, track, standsIn, valid, lead, heldFirstPicture(lead, reach.start), held);
}

std::optional<int32_t> CompositionBuilder::placeSound(const EditorTrack& clip, MutableCompositionTrack& lane,
                                                      const Asset& source, const AssetTrack& track, bool standsIn,
                                                      const MediaTimeRange& valid, const MediaTime& lead) {
  // The sound goes in at its source's ticks (its samples), its clip's start converted to them.
  const LaneInsertion insertion = laneInsertion(clip.startTimeInTimeline, lane.endTime(), valid.duration.timescale(), lead);
  const MediaTime clipStart = insertion.clipStart;
  const MediaTime at = insertion.at;
  if (insertion.gap) lane.insertEmptyTimeRange(*insertion.gap);
  logInsertion(clip, track.timeRange, valid, at, lane);
  if (const std::optional<MediaError> refusal = lane.insertTimeRange(valid, source, track, at, standsIn)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: CoreMedia rejected audio insertion for ") + uuidText(clip.id()) +
                     QStringLiteral(" - ") + refusal->description);
    return std::nullopt;
  }
  if (changesSpeed(clip.playbackRate))
    lane.scaleTimeRange(MediaTimeRange{at, valid.duration}, valid.duration.scaledBySpeed(clip.playbackRate));
  const MediaTime length = clip.durationInTimeline();
  const int32_t laneID = lane.trackID();
  // The sound's range keeps the source length, unscaled: at another speed it only adds a
  // boundary where nothing changes. The clip's fades are the clip's, from its start.
  placedRanges_.insert(clip.id(), MediaTimeRange{at, valid.duration});
  AudioMixInputParameters& params = mixParameters_.try_emplace(laneID, laneID).first->second;
  addClipEnvelope(params, clip, clipStart, clipStart + length, length, clipStart.timescale());
  return laneID;
}

std::optional<int32_t> CompositionBuilder::placePictures(const EditorTrack& clip, MutableCompositionTrack& lane,
                                                         const Asset& source, const AssetTrack& track, bool standsIn,
                                                         const MediaTimeRange& valid, const MediaTime& lead,
                                                         const MediaTime& heldFirst, const MediaTime& heldLast) {
  // The pictures go in at the clip's own times on the timeline, its start butted against the
  // lane's end within 1e-6 s: its start and end converted to the source's ticks (a millisecond
  // in a Matroska file, 1/2997 s in a film's AVI) would leave its lane empty, or the clip before
  // on it, for a sliver at a cut, where an output frame can fall. The source's range is mapped
  // onto those times, at the clip's speed.
  const MediaTime laneEnd = lane.endTime();
  const MediaTime clipStart =
      std::fabs((clip.startTimeInTimeline - laneEnd).seconds()) <= kLaneTolerance ? laneEnd : clip.startTimeInTimeline;
  const MediaTime length = clip.durationInTimeline();
  const MediaTime clipEnd = clipStart + length;
  const bool plays = valid.duration.seconds() > 0;
  const MediaTime at = clipStart + lead;
  // Where the track's pictures end on the timeline: the clip's end where they reach it.
  const int32_t ts = valid.duration.timescale();
  const MediaTime requestedStart = clip.timeRangeInAsset.start.convertScale(ts);
  const MediaTime requestedEnd = requestedStart + clip.timeRangeInAsset.duration.convertScale(ts);
  const MediaTime picturesEnd =
      !plays ? clipStart
      : valid.end() < requestedEnd ? clipStart + (valid.end() - requestedStart).scaledBySpeed(clip.playbackRate)
                                   : clipEnd;
  // Before the first picture: that picture held, or nothing.
  const MediaTime tick = MediaTime::make(1, track.timeRange.duration.timescale());
  const bool first = plays && heldFirst > MediaTime::zero() &&
                     holdPicture(lane, source, track, standsIn, {track.timeRange.start, tick}, clipStart, at - clipStart);
  if (!first && at > laneEnd) lane.insertEmptyTimeRange(MediaTimeRange::fromStartEnd(laneEnd, at));
  // The log states the insertion in the source's ticks, as the sound's.
  logInsertion(clip, track.timeRange, valid, at.convertScale(ts), lane);
  if (const std::optional<MediaError> refusal = plays ? lane.insertTimeRange(valid, source, track, at, standsIn) : std::nullopt) {
    if (!placeByHand(clip, lane, source, track, standsIn, valid, clipStart, at, *refusal)) return std::nullopt;
    placedPictures_.insert(clip.id(), PlacedPictures{track.displaySize(), MediaTimeRange{at, valid.duration}});
    return lane.trackID();
  }
  // What the lane shows of the source: what it plays, at the clip's speed over its place on the
  // timeline, then its last picture held to the clip's end.
  if (plays && picturesEnd > at) lane.scaleTimeRange(MediaTimeRange{at, valid.duration}, picturesEnd - at);
  MediaTime shownEnd = plays ? picturesEnd : clipStart;
  if (heldLast > MediaTime::zero() && clipEnd > shownEnd &&
      holdPicture(lane, source, track, standsIn, {track.timeRange.end() - tick, tick}, shownEnd, clipEnd - shownEnd))
    shownEnd = clipEnd;
  const MediaTime shownStart = plays && !first ? at : clipStart;
  if (!(shownEnd > shownStart)) return std::nullopt;
  // The clip is drawn over its whole length; its lane holds pictures where its track has them.
  const int32_t laneID = lane.trackID();
  placedPictures_.insert(clip.id(), PlacedPictures{track.displaySize(), MediaTimeRange::fromStartEnd(shownStart, shownEnd)});
  videoLaneIDs_.insert(clip.id(), laneID);
  placedRanges_.insert(clip.id(), MediaTimeRange{clipStart, length});
  return laneID;
}

bool CompositionBuilder::placeByHand(const EditorTrack& clip, MutableCompositionTrack& lane, const Asset& source,
                                     const AssetTrack& track, bool standsIn, const MediaTimeRange& valid,
                                     const MediaTime& clipStart, const MediaTime& at, const MediaError& refusal) {
  std::vector<CompositionTrackSegment> segments = lane.segments();
  const MediaTime laneEnd = lane.endTime().convertScale(valid.duration.timescale());
  if (laneEnd.seconds() < at.seconds() - kLaneTolerance)
    segments.push_back(CompositionTrackSegment::emptySegment(MediaTimeRange::fromStartEnd(laneEnd, at)));
  segments.emplace_back(source.url(), track.trackID, valid, MediaTimeRange{at, valid.duration}).standsIn = standsIn;
  if (const std::optional<MediaError> error = lane.setSegments(std::move(segments))) {
    // The lane refuses a list that does not run on from zero (a clip placed before zero): the
    // clip is left out rather than reported as placed.
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Direct segment fallback failed for ") + uuidText(clip.id()) +
                     QStringLiteral(" (") + error->description + QStringLiteral(") — skipping."));
    return false;
  }
  videoLaneIDs_.insert(clip.id(), lane.trackID());
  placedRanges_.insert(clip.id(), MediaTimeRange::fromStartEnd(clipStart, at + valid.duration));
  ConsoleLog::line(QStringLiteral("🔧 Engine: Direct segment fallback for ") + uuidText(clip.id()) +
                   QStringLiteral(" (insertTimeRange rejected: ") + refusal.description + QLatin1Char(')'));
  return true;
}

CompositionBuilder::Result CompositionBuilder::finish(const HandOver& state, const MakeItem& makeItem) {
  beginFinish(state);
  while (!finishSome(std::numeric_limits<int>::max())) {
  }
  return endFinish(makeItem);
}

void CompositionBuilder::beginFinish(const HandOver& state) {
  // A clip goes in at its source's ticks (a sound's samples, the nearest to its range): its lane
  // may run on by a fraction of a tick past the clip's end (a film trailer's sound from its proxy,
  // at 48 kHz, by 10 us). Nothing plays past the last clip's end, so that the item ends there and
  // a playhead at that end (the End key's) shows the last frame, not a sliver of the item after
  // the clip.
  const MediaTime end = timelineEnd(state.tracks);
  for (const CompositionTrack* placed : composition_.tracks()) {
    if (placed->endTime() > end)
      composition_.mutableTrackWithTrackID(placed->trackID())->removeTimeRange(MediaTimeRange::fromStartEnd(end, placed->endTime()));
  }
  // Silence as long as the timeline goes in at the end; the lanes' ends stay where they are. The
  // timeline's length is its last clip's end rounded to 1/600 s: the silence lasts to that end
  // itself, so that a playhead at the last clip's end stands at the item's end, where the last
  // frame shows, not before a sliver of nothing after the clip.
  MediaTime length = state.timelineLength;
  if (end.convertScale(kTimelineTimescale) == length) length = end;
  const MediaTime total = MediaTime::maximum(length, composition_.duration());
  const bool imageOnly = isImageOnlyTimeline(state.tracks);
  finishing_.reset(new Finishing{state, total, imageOnly, !state.outputPreview && !imageOnly,
                                 canvasSize(portraitAtStart_), canvasSize(state.portrait),
                                 TimelineSlicer(state.tracks, placedRanges_, videoLaneIDs_, total), {}});
  finishing_->instructions.reserve(finishing_->slicer.remainingAtMost());
}

bool CompositionBuilder::finishSome(int budget) {
  Finishing& f = *finishing_;
  for (int spent = 0; spent < budget;) {
    std::optional<TimelineSlice> slice = f.slicer.next();
    if (!slice) return true;
    spent += 1 + int(slice->videoTracks.size() + slice->textTracks.size() + slice->imageTracks.size() +
                     slice->shapeTracks.size() + slice->drawingTracks.size() + slice->effectTracks.size() +
                     slice->emojiTracks.size());
    auto made = std::make_shared<NoltVideoInstruction>(
        slice->timeRange, std::move(slice->videoTracks), std::move(slice->textTracks), std::move(slice->imageTracks),
        std::move(slice->shapeTracks), std::move(slice->drawingTracks), std::move(slice->effectTracks),
        std::move(slice->emojiTracks), std::move(slice->trackMap), f.isPreview, MediaTime::zero(), f.renderSize,
        f.projectRenderSize);
    if (f.isPreview) {
      // Clips stacked under one that fills the preview are never seen: their files stay closed.
      const MediaTimeRange span = slice->timeRange;
      const QSizeF renderSize = f.renderSize;
      made->leaveOutHiddenClips([&](const EditorTrack& clip) {
        const auto placed = placedPictures_.constFind(clip.id());
        return placed != placedPictures_.constEnd() && placed->span.start <= span.start && span.end() <= placed->span.end() &&
               fillsPreviewFrame(clip, placed->size, renderSize, span);
      });
    }
    f.instructions.push_back(CachedInstruction{slice->timeRange, std::move(made)});
  }
  return f.slicer.remainingAtMost() == 0;
}

CompositionBuilder::Result CompositionBuilder::endFinish(const MakeItem& makeItem) {
  const std::unique_ptr<Finishing> f = std::move(finishing_);
  // Silence as long as the timeline, so that a timeline of overlays (or one whose clips end
  // early) plays for its whole length.
  if (f->total > MediaTime::zero()) {
    if (MutableCompositionTrack* silent = composition_.addMutableTrack(MediaType::Audio))
      silent->insertEmptyTimeRange(MediaTimeRange{MediaTime::zero(), f->total});
  }
  Result result;
  result.instructions = std::move(f->instructions);
  result.item = makeItem(composition_);
  PlayerItem& item = *result.item;
  // A timeline of pictures the engine draws itself gets no video composition.
  if (!f->imageOnly) {
    VideoComposition video;
    video.customVideoCompositorClass = [] { return std::make_shared<NoltVideoCompositor>(); };
    video.renderSize = f->renderSize.toSize();
    video.frameDuration = MediaTime::make(1, f->state.fps >= 1 ? f->state.fps : 30);
    video.instructions.reserve(result.instructions.size());
    // The player's pictures lie beneath the editor canvas, which paints the drawings over them,
    // in the output preview too: the player's slices leave them out. The export and the stills
    // copy the slices afresh, drawings and all, and the engine's own list keeps them.
    for (const CachedInstruction& c : result.instructions) video.instructions.push_back(beneathCanvas(c.instruction));
    item.setVideoComposition(std::move(video));
  }
  const bool speedChanges = std::any_of(f->state.tracks.cbegin(), f->state.tracks.cend(),
                                        [](const EditorTrack& t) { return t.playbackRate != 1.0f; });
  if (speedChanges) item.setAudioTimePitchAlgorithm(AudioTimePitchAlgorithm::Spectral);
  if (!mixParameters_.empty()) {
    std::vector<AudioMixInputParameters> parameters;
    for (const auto& [laneID, params] : mixParameters_) parameters.push_back(params);
    AudioMix mix;
    mix.setInputParameters(std::move(parameters));
    item.setAudioMix(std::move(mix));
  }
  return result;
}

}  // namespace tovalen
