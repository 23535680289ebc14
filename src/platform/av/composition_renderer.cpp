// The renderer's own part and its video side; the audio side is in composition_renderer_audio.cpp.
#include "platform/av/composition_renderer.h"

#include "platform/av/composition_renderer_sides.h"
#include "platform/system/number_format.h"

#include <QFileInfo>

#include <algorithm>
#include <new>

namespace tovalen {

namespace {

// Output frames the compositor may hold at once before its render context runs dry.
constexpr int kOutputFramesInFlight = 4;

MediaError invalid(const QString& why) { return MediaError::make(MediaError::InvalidArgument, why); }

// Why a frame at T lacks the picture of COMPOSITION's track TRACKID, whose reader gave none: its
// source plays there, so the frame would show what lies behind it. Nothing where the track is
// empty at T (a source whose picture starts after its sound).
std::optional<MediaError> noPictureAt(const Composition& composition, int32_t trackID, const MediaTime& t) {
  const CompositionTrack* track = composition.trackWithTrackID(trackID);
  const CompositionTrackSegment* segment = track ? track->segmentForTrackTime(t) : nullptr;
  // An unknown track, a time outside its segments and an empty segment all mean that no picture
  // was due, so its absence is not an error.
  if (!segment || segment->isEmpty) return std::nullopt;
  return MediaError::make(MediaError::DecodeFailed, QStringLiteral("\"%1\" gives no picture at %2 s.")
                                                        .arg(QFileInfo(segment->sourceURL.toLocalFile()).fileName(),
                                                             formatDouble(t.seconds())));
}

}  // namespace

// A null composition is replaced by an empty one, so later code uses composition_ without a null
// check. VideoSide's constructor reads videoComposition_ through the reference it is given, so
// that member must be initialised before video_.
CompositionRenderer::CompositionRenderer(std::shared_ptr<const Composition> composition,
                                         std::shared_ptr<const VideoComposition> videoComposition,
                                         std::shared_ptr<const AudioMix> audioMix)
    : composition_(composition ? std::move(composition) : std::make_shared<const Composition>()),
      videoComposition_(std::move(videoComposition)),
      audioMix_(std::move(audioMix)),
      video_(std::make_unique<VideoSide>(*this)),
      audio_(std::make_unique<AudioSide>(*this)) {}

CompositionRenderer::CompositionRenderer(const PlayerItem& item)
    : CompositionRenderer(item.composition(), item.videoComposition(), item.audioMix()) {}

CompositionRenderer::~CompositionRenderer() = default;

void CompositionRenderer::setTimeRange(const MediaTimeRange& range) { range_ = range; }

MediaTimeRange CompositionRenderer::timeRange() const {
  const MediaTime start = range_.start.isNumeric() ? range_.start : MediaTime::zero();
  if (range_.isValid() && range_.duration.isNumeric()) return {start, range_.duration};
  // Without a usable duration the range runs to the end of the composition. Taking the maximum
  // keeps it from running backwards: a start of 12 s in a 10 s composition gives an empty range at
  // 12 s.
  return MediaTimeRange::fromStartEnd(start, MediaTime::maximum(start, composition_->duration()));
}

void CompositionRenderer::setAudioSettings(const CompositionAudioSettings& settings) {
  // One value below 1 rejects the whole set, and the earlier settings stay in force.
  if (settings.sampleRate < 1 || settings.channelCount < 1 || settings.framesPerBuffer < 1) return;
  audioSettings_ = settings;
}

void CompositionRenderer::setPassesWholeSourceFrames(bool passes) {
  passesWholeSourceFrames_ = passes;
  // The context exists only when the video composition names a compositor class. The flag kept
  // above is also what lets frameAt try the whole-frame path, so the two are set together.
  if (video_->context) video_->context->setAcceptsYuvFrames(passes);
}

void CompositionRenderer::setAudioMix(std::shared_ptr<const AudioMix> mix) {
  audioMix_ = std::move(mix);
  // Once started, the audio side works from its own pointer to the mix, so a new mix has to be
  // handed to it as well.
  if (audio_->started) audio_->mix = audioMix_;
}

MediaError CompositionRenderer::cancelledError() const {
  return MediaError::make(MediaError::Cancelled, QStringLiteral("The rendering was cancelled."));
}

MediaPull CompositionRenderer::nextVideoFrame() {
  if (cancelled_.load()) return cancelledError();
  VideoSide& v = *video_;
  // The first failure is kept and returned on every later pull. Cancellation is tested before it
  // and is not stored here.
  if (v.failure) return *v.failure;
  // A compositor is made only from a non-null video composition, so videoComposition_ can be
  // dereferenced after this check.
  if (!v.compositor) return *(v.failure = invalid(QStringLiteral("There is no video composition to render.")));
  const MediaTime step = videoComposition_->frameDuration;
  if (!step.isNumeric() || step <= MediaTime::zero())
    return *(v.failure = invalid(QStringLiteral("The video composition's frame duration is not valid.")));
  const MediaTimeRange range = timeRange();
  // Each time is computed from the frame's index instead of being added up, so rounding cannot
  // build up. With a step of 0.4 s over a 1 s range the frames fall at 0, 0.4 and 0.8 s; 1.2 s is
  // past the end.
  const MediaTime t = range.start + step.multiply(v.nextIndex, 1);
  if (t >= range.end()) return MediaSourceEnd{};
  auto frame = v.frameAt(t);
  if (!frame) {
    v.failure = frame.error();
    return frame.error();
  }
  // The index moves on only after a frame was made.
  ++v.nextIndex;
  return frame.value();
}

MediaResult<Frame> CompositionRenderer::frameAtTime(const MediaTime& time) {
  if (cancelled_.load()) return cancelledError();
  if (!video_->compositor) return invalid(QStringLiteral("There is no video composition to render."));
  if (!time.isNumeric()) return invalid(QStringLiteral("The time is not valid."));
  // Unlike nextVideoFrame, this neither advances the frame index nor records a failure, and it
  // asks for an error when a source that should show a picture gives none.
  return video_->frameAt(time, true);
}

MediaPull CompositionRenderer::nextAudioBuffer() {
  if (cancelled_.load()) return cancelledError();
  return audio_->next();
}

MediaSource CompositionRenderer::videoSource() {
  // The closure holds a plain pointer, so the renderer must outlive it. Sources made here share
  // one frame index, so pulling from one advances the others.
  return [this] { return nextVideoFrame(); };
}

MediaSource CompositionRenderer::audioSource() {
  return [this] { return nextAudioBuffer(); };
}

void CompositionRenderer::cancel() {
  // The flag must be set before the video side looks for a request. frameAt tests it under the
  // lock with which it publishes its request, so either that test sees the flag or
  // VideoSide::cancel sees the request.
  cancelled_.store(true);
  video_->cancel();
}

CompositionRenderer::VideoSide::VideoSide(const CompositionRenderer& r) : renderer(r) {
  const auto& vc = renderer.videoComposition_;
  if (!vc || !vc->customVideoCompositorClass) return;
  compositor = vc->customVideoCompositorClass();
  context = std::make_shared<VideoCompositionRenderContext>(vc->renderSize, kOutputFramesInFlight);
  if (compositor) sourceFormat = sourceFormatFor(*compositor);
}

void CompositionRenderer::VideoSide::cancel() {
  std::shared_ptr<VideoCompositionRequest> pending;
  {
    std::lock_guard lock(inflightMutex);
    // The copy keeps the request alive after the lock is released, even if frameAt drops its own
    // pointer in the meantime.
    pending = inflight;
  }
  if (compositor) compositor->cancelAllPendingVideoCompositionRequests();
  // A compositor that keeps its requests must not keep the renderer waiting either.
  if (pending) pending->finishCancelledRequest();
}

MediaResult<Frame> CompositionRenderer::VideoSide::frameAt(const MediaTime& t, bool everyPicture) {
  const MediaTime step = renderer.videoComposition_->frameDuration;
  const auto instruction = renderer.videoComposition_->instructionForTime(t);
  Frame frame;
  if (!instruction) {
    try {
      frame = opaqueBlackFrame(*context);
    } catch (const std::bad_alloc&) {
      return MediaError::make(MediaError::Unknown, QStringLiteral("No output frame could be made."));
    }
  } else {
    if (renderer.passesWholeSourceFrames_) {
      // Tries to hand a source picture straight through. If the compositor names no track, or the
      // picture is missing, does not fit or is not finished, control falls through to normal
      // composing, which may ask sourceFrame for the same track and time again. Only a reading
      // error ends the call here.
      if (const std::optional<int32_t> id = compositor->wholeFrameSourceTrack(*instruction, t)) {
        auto source = sourceFrame(*id, t);
        if (!source) return source.error();
        if (source.value()) {
          std::optional<Frame> whole = wholeFrame(*source.value());
          if (whole) whole = compositor->finishWholeFrame(*instruction, t, *whole);
          if (whole && !whole->isNull()) {
            whole->setPts(t);
            whole->setDuration(step);
            return *whole;
          }
        }
      }
    }
    std::map<int32_t, Frame> sources;
    if (instruction->requiredSourceTrackIDs) {
      // A track without a picture at T is left out of the map, so the compositor gets no entry for
      // that ID. It becomes an error only when everyPicture is set and the track has media there.
      for (int32_t id : *instruction->requiredSourceTrackIDs) {
        auto source = sourceFrame(id, t);
        if (!source) return source.error();
        if (source.value()) {
          sources.emplace(id, *source.value());
        } else if (everyPicture) {
          if (std::optional<MediaError> missing = noPictureAt(*renderer.composition_, id, t)) return *missing;
        }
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
      // Dropped once finished, so that a later cancel does not act on an old request.
      inflight.reset();
    }
    // Cancellation is tested before failure, so a request that failed while the rendering was
    // being cancelled is reported as cancelled.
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

std::optional<Frame> CompositionRenderer::VideoSide::wholeFrame(const Frame& source) {
  const QSize size = context->size();
  // Only YUV420P pictures can pass whole; the others go through the compositor.
  if (source.isNull() || source.format() != PixelFormat::YUV420P || size.isEmpty()) return std::nullopt;
  if (source.size() == size) return source;
  // Covering the frame is a plain scale only when the shapes are the same.
  if (int64_t(source.width()) * size.height() != int64_t(source.height()) * size.width()) return std::nullopt;
  // Equal shapes were proved by cross-multiplying, which avoids rounding: 1920x1080 into 1280x720
  // gives 1382400 on both sides, while 1440x1080 gives 1036800 against 1382400. The 64-bit
  // products keep large sizes from overflowing.
  Frame scaled = scaler.scaled(source, size);
  if (scaled.isNull()) return std::nullopt;
  return scaled;
}

// There are three outcomes: an error when reading fails, an empty optional when there is no
// picture to show, or the frame. An unknown or non-video track counts as no picture.
MediaResult<std::optional<Frame>> CompositionRenderer::VideoSide::sourceFrame(int32_t trackID, const MediaTime& t) {
  if (const auto alias = sameAs.find(trackID); alias != sameAs.end()) trackID = alias->second;
  auto it = lanes.find(trackID);
  if (it == lanes.end()) {
    const CompositionTrack* track = renderer.composition_->trackWithTrackID(trackID);
    if (!track || track->mediaType() != MediaType::Video) return std::optional<Frame>{};
    // A track that shows what an open one shows (a clip over copies of itself) reads through it.
    it = std::find_if(lanes.begin(), lanes.end(), [track](const auto& lane) { return showSamePictures(lane.second.track(), *track); });
    if (it != lanes.end()) {
      // The alias names a track that has a lane of its own, and such a track is never an alias
      // itself, so the single lookup at the top is enough.
      sameAs.emplace(trackID, it->first);
    } else {
      // The share is based on all video tracks of the composition, not just the lanes open so far,
      // because lanes open one by one as their tracks are first needed.
      const size_t tracks = renderer.composition_->tracksWithMediaType(MediaType::Video).size();
      it = lanes.try_emplace(trackID, *track, sourceFormat, renderer.videoComposition_->frameDuration, laneShare(tracks)).first;
    }
  }
  return it->second.frameAt(t);
}

}  // namespace tovalen
