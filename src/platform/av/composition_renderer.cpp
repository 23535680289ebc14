// The renderer's own part and its video side; the audio side is in composition_renderer_audio.cpp.
#include "platform/av/composition_renderer.h"

#include "platform/av/composition_renderer_sides.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tovalen {

namespace {

// Output frames the compositor may hold at once before its render context runs dry.
constexpr int kOutputFramesInFlight = 4;

// A source time this far past the frame read ahead is reached faster by seeking than by decoding.
const MediaTime kSeekAheadDistance = MediaTime::make(2, 1);

MediaError invalid(const QString& why) { return MediaError::make(MediaError::InvalidArgument, why); }

}  // namespace

MediaResult<AssetTrack> SegmentLane::openReader(const CompositionTrackSegment& source, const MediaTime& sourceTime) {
  segment = nullptr;
  reader.reset();
  const auto asset = Asset::create(source.sourceURL);
  const auto info = asset->probe();
  if (!info) return info.error();
  const auto found = info.value()->trackWithID(source.sourceTrackID);
  if (!found) {
    return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("The file \"%1\" has no track %2.")
                                                         .arg(asset->localPath())
                                                         .arg(source.sourceTrackID));
  }
  auto made = AssetReader::create(asset);
  if (!made) return made.error();
  reader = std::move(made.value());
  reader->setTimeRange(MediaTimeRange::fromStartEnd(sourceTime, source.timeMapping.source.end()));
  return *found;
}

CompositionRenderer::CompositionRenderer(std::shared_ptr<const Composition> composition,
                                         std::shared_ptr<const VideoComposition> videoComposition,
                                         std::shared_ptr<const AudioMix> audioMix, AudioTimePitchAlgorithm pitchAlgorithm)
    : composition_(composition ? std::move(composition) : std::make_shared<const Composition>()),
      videoComposition_(std::move(videoComposition)),
      audioMix_(std::move(audioMix)),
      pitchAlgorithm_(pitchAlgorithm),
      video_(std::make_unique<VideoSide>(*this)),
      audio_(std::make_unique<AudioSide>(*this)) {}

CompositionRenderer::CompositionRenderer(const PlayerItem& item)
    : CompositionRenderer(item.composition(), item.videoComposition(), item.audioMix(), item.audioTimePitchAlgorithm()) {}

CompositionRenderer::~CompositionRenderer() = default;

void CompositionRenderer::setTimeRange(const MediaTimeRange& range) { range_ = range; }

MediaTimeRange CompositionRenderer::timeRange() const {
  const MediaTime start = range_.start.isNumeric() ? range_.start : MediaTime::zero();
  if (range_.isValid() && range_.duration.isNumeric()) return {start, range_.duration};
  return MediaTimeRange::fromStartEnd(start, MediaTime::maximum(start, composition_->duration()));
}

void CompositionRenderer::setAudioSettings(const CompositionAudioSettings& settings) {
  if (settings.sampleRate < 1 || settings.channelCount < 1 || settings.framesPerBuffer < 1) return;
  audioSettings_ = settings;
}

MediaError CompositionRenderer::cancelledError() const {
  return MediaError::make(MediaError::Cancelled, QStringLiteral("The rendering was cancelled."));
}

MediaPull CompositionRenderer::nextVideoFrame() {
  if (cancelled_.load()) return cancelledError();
  VideoSide& v = *video_;
  if (v.failure) return *v.failure;
  if (!v.compositor) return *(v.failure = invalid(QStringLiteral("There is no video composition to render.")));
  const MediaTime step = videoComposition_->frameDuration;
  if (!step.isNumeric() || step <= MediaTime::zero())
    return *(v.failure = invalid(QStringLiteral("The video composition's frame duration is not valid.")));
  const MediaTimeRange range = timeRange();
  const MediaTime t = range.start + step.multiply(v.nextIndex, 1);
  if (t >= range.end()) return MediaSourceEnd{};
  auto frame = v.frameAt(t);
  if (!frame) {
    v.failure = frame.error();
    return frame.error();
  }
  ++v.nextIndex;
  return frame.value();
}

MediaResult<Frame> CompositionRenderer::frameAtTime(const MediaTime& time) {
  if (cancelled_.load()) return cancelledError();
  if (!video_->compositor) return invalid(QStringLiteral("There is no video composition to render."));
  if (!time.isNumeric()) return invalid(QStringLiteral("The time is not valid."));
  return video_->frameAt(time);
}

MediaPull CompositionRenderer::nextAudioBuffer() {
  if (cancelled_.load()) return cancelledError();
  return audio_->next();
}

MediaSource CompositionRenderer::videoSource() {
  return [this] { return nextVideoFrame(); };
}

MediaSource CompositionRenderer::audioSource() {
  return [this] { return nextAudioBuffer(); };
}

void CompositionRenderer::cancel() {
  cancelled_.store(true);
  video_->cancel();
}

CompositionRenderer::VideoSide::VideoSide(const CompositionRenderer& r) : renderer(r) {
  const auto& vc = renderer.videoComposition_;
  if (!vc || !vc->customVideoCompositorClass) return;
  compositor = vc->customVideoCompositorClass();
  context = std::make_shared<VideoCompositionRenderContext>(vc->renderSize, kOutputFramesInFlight);
  if (!compositor) return;
  // The reader delivers RGBA8 or YUV 4:2:0: the first of those the compositor takes.
  for (PixelFormat f : compositor->sourcePixelFormats()) {
    if (f == PixelFormat::RGBA8 || f == PixelFormat::YUV420P) {
      sourceFormat = f;
      break;
    }
  }
}

void CompositionRenderer::VideoSide::cancel() {
  std::shared_ptr<VideoCompositionRequest> pending;
  {
    std::lock_guard lock(inflightMutex);
    pending = inflight;
  }
  if (compositor) compositor->cancelAllPendingVideoCompositionRequests();
  // A compositor that keeps its requests must not keep the renderer waiting either.
  if (pending) pending->finishCancelledRequest();
}

Frame CompositionRenderer::VideoSide::blackFrame() {
  std::optional<Frame> out = context->newPixelBuffer();
  if (!out) {
    const QSize size = context->size();
    out = Frame::allocate(std::max(1, size.width()), std::max(1, size.height()));
  }
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  for (int y = 0; y < out->height(); ++y) {
    uint8_t* row = out->scanLine(y);
    for (int x = 0; x < out->width(); ++x) std::memcpy(row + 4 * x, kBlack, 4);
  }
  return *out;
}

MediaResult<Frame> CompositionRenderer::VideoSide::frameAt(const MediaTime& t) {
  const MediaTime step = renderer.videoComposition_->frameDuration;
  const auto instruction = renderer.videoComposition_->instructionForTime(t);
  Frame frame;
  if (!instruction) {
    try {
      frame = blackFrame();
    } catch (const std::bad_alloc&) {
      return MediaError::make(MediaError::Unknown, QStringLiteral("No output frame could be made."));
    }
  } else {
    std::map<int32_t, Frame> sources;
    if (instruction->requiredSourceTrackIDs) {
      for (int32_t id : *instruction->requiredSourceTrackIDs) {
        auto source = sourceFrame(id, t);
        if (!source) return source.error();
        if (source.value()) sources.emplace(id, *source.value());
      }
    }
    auto request = std::make_shared<VideoCompositionRequest>(t, instruction, std::move(sources), context);
    {
      std::lock_guard lock(inflightMutex);
      if (renderer.cancelled_.load()) return renderer.cancelledError();
      inflight = request;
    }
    compositor->startVideoCompositionRequest(request);
    const auto outcome = request->waitUntilFinished();
    {
      std::lock_guard lock(inflightMutex);
      inflight.reset();
    }
    if (outcome == VideoCompositionRequest::Outcome::Cancelled || renderer.cancelled_.load())
      return renderer.cancelledError();
    if (outcome == VideoCompositionRequest::Outcome::Failed) return request->error();
    frame = request->composedFrame();
    if (frame.isNull()) return MediaError::make(MediaError::Unknown, QStringLiteral("The compositor gave no frame."));
  }
  frame.setPts(t);
  frame.setDuration(step);
  return frame;
}

MediaResult<std::optional<Frame>> CompositionRenderer::VideoSide::sourceFrame(int32_t trackID, const MediaTime& t) {
  auto it = lanes.find(trackID);
  if (it == lanes.end()) {
    const CompositionTrack* track = renderer.composition_->trackWithTrackID(trackID);
    if (!track || track->mediaType() != MediaType::Video) return std::optional<Frame>{};
    it = lanes.emplace(trackID, Lane{}).first;
    it->second.track = track;
  }
  Lane& lane = it->second;
  const CompositionTrackSegment* segment = lane.track->segmentForTrackTime(t);
  if (!segment || segment->isEmpty) return std::optional<Frame>{};
  const MediaTime s = segment->sourceTimeForTargetTime(t);
  // Backwards past the picture held (a source whose first picture comes late is not read again
  // for every time before it), or far ahead: read again from the time.
  const bool back = s < lane.lastSourceTime && (!lane.current || s < lane.current->pts());
  const bool farAhead = lane.next && s > lane.next->pts() + kSeekAheadDistance;
  if (lane.segment != segment || !lane.reader || back || farAhead) {
    if (auto error = open(lane, *segment, s)) return *error;
  }
  lane.lastSourceTime = s;
  while (lane.next && (!lane.current || lane.next->pts() <= s)) {
    lane.current = std::move(lane.next);
    if (auto error = pull(lane, lane.next)) return *error;
  }
  return lane.current;
}

std::optional<MediaError> CompositionRenderer::VideoSide::open(Lane& lane, const CompositionTrackSegment& segment,
                                                                const MediaTime& sourceTime) {
  lane.output = nullptr;
  lane.current.reset();
  lane.next.reset();
  // From the picture showing at the source time to the end of the segment's source.
  const auto track = lane.openReader(segment, sourceTime);
  if (!track) return track.error();
  VideoOutputSettings settings;
  settings.pixelFormat = sourceFormat;
  lane.output = lane.reader->addVideoOutput(track.value(), settings);
  if (!lane.output || !lane.reader->startReading())
    return readingFailure(*lane.reader).value_or(invalid(QStringLiteral("The source track cannot be read.")));
  lane.segment = &segment;
  return pull(lane, lane.next);
}

std::optional<MediaError> CompositionRenderer::VideoSide::pull(Lane& lane, std::optional<Frame>& into) {
  into = lane.output->copyNextFrame();
  if (into) return std::nullopt;
  // The segment's source ran dry: its last picture stays, unless reading failed.
  if (auto readError = readingFailure(*lane.reader)) {
    lane.segment = nullptr;
    return readError;
  }
  return std::nullopt;
}

}  // namespace tovalen
