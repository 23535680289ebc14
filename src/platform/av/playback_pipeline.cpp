#include "platform/av/playback_pipeline.h"

#include "platform/av/audio_time_stretch.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/picture_budget.h"
#include "platform/av/video_lane_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <new>

namespace tovalen {

namespace {

// The frames ready ahead are what carries playback through a moment without the cores (a busy
// machine, a heavy key frame): up to half a second composed, a quarter of a second of it in hand
// before the clock starts, and a few pictures decoded per track.
constexpr size_t kDecodeAhead = 8;        // pictures each track decoder reads ahead, at most
constexpr int64_t kDecodeAheadBytes = int64_t(192) << 20;  // and their bytes (one always fits)
constexpr double kComposedSeconds = 0.5;  // output time the composed queue holds
constexpr double kStartSeconds = 0.25;    // output time composed before playing starts
// The composed queue never holds more than this much memory (a 4K render size keeps fewer).
constexpr int64_t kComposedBytes = int64_t(256) << 20;
constexpr size_t kRequestsInFlight = 2;
// Output frames alive at once besides the composed queue: the requests in flight, the frame on
// screen and the one a view still paints, with room to spare.
constexpr int kOutputFramesBesidesQueue = 8;
constexpr double kRingSeconds = 0.25;  // sound mixed ahead of the output

}  // namespace

struct PlaybackPipeline::TrackDecoder {
  explicit TrackDecoder(const CompositionTrack& t) : track(&t), trackIDs{t.trackID()} {}
  const CompositionTrack* track;
  // The tracks it decodes for: TRACK and every other whose segments are the same, which would
  // only decode the same pictures again (a clip stacked over copies of itself, a layout's cells).
  std::vector<int32_t> trackIDs;
  std::unique_ptr<VideoLaneReader> reader;  // the decoder thread's, while it runs
  std::deque<std::optional<Frame>> ready;  // one entry per output time, in order; guarded by mutex_
  std::thread thread;

  // Whether a picture of BYTES may join `ready` (under mutex_).
  bool hasRoomFor(int64_t bytes) const {
    int64_t queued = 0;
    for (const std::optional<Frame>& picture : ready) queued += picture ? picture->byteCount() : 0;
    return PictureQueueBound{kDecodeAhead, kDecodeAheadBytes}.admits(ready.size(), queued, bytes);
  }
};

// Two threads that start compositor requests, so a compositor that draws on the calling thread
// still has two frames in the works.
struct PlaybackPipeline::RenderWorkers {
  explicit RenderWorkers(std::shared_ptr<VideoCompositing> c) : compositor(std::move(c)) {
    for (size_t i = 0; i < kRequestsInFlight; ++i) threads.emplace_back([this] { run(); });
  }
  ~RenderWorkers() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
  }
  void start(std::shared_ptr<VideoCompositionRequest> request) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(request));
    }
    changed.notify_one();
  }
  void run() {
    for (;;) {
      std::shared_ptr<VideoCompositionRequest> request;
      bool stopping = false;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || !jobs.empty(); });
        if (jobs.empty()) return;
        request = std::move(jobs.front());
        jobs.pop_front();
        stopping = stop;
      }
      if (stopping) {
        request->finishCancelledRequest();
        continue;
      }
      compositor->startVideoCompositionRequest(std::move(request));
    }
  }

  std::shared_ptr<VideoCompositing> compositor;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<VideoCompositionRequest>> jobs;
  bool stop = false;
  std::vector<std::thread> threads;
};

PlaybackPipeline::PlaybackPipeline(PlaybackPipelineSettings settings) : settings_(std::move(settings)) {
  const PlayerItem& item = *settings_.item;
  composition_ = item.composition() ? item.composition() : std::make_shared<const Composition>();
  videoComposition_ = item.videoComposition();
  duration_ = composition_->duration();
  held_ = settings_.held;
  ring_ = std::make_shared<AudioRing>(settings_.sampleRate, settings_.channels,
                                      static_cast<int64_t>(kRingSeconds * settings_.sampleRate));
  hasVideo_ = settings_.compositor && videoComposition_ && videoComposition_->frameDuration.isNumeric() &&
              videoComposition_->frameDuration > MediaTime::zero() && duration_ > MediaTime::zero();
  if (hasVideo_) {
    const auto perMille = static_cast<int64_t>(std::llround(settings_.rate * 1000.0));
    step_ = videoComposition_->frameDuration.multiply(std::max<int64_t>(perMille, 1), 1000);
    // The frames from the start to the end; a start at or past the end shows the last frame.
    const double span = (duration_ - settings_.start).seconds() / step_.seconds();
    frameCount_ = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::max(span, 0.0))));
    while (frameCount_ > 1 && timeOf(frameCount_ - 1) >= duration_) --frameCount_;
    while (timeOf(frameCount_) < duration_) ++frameCount_;
    sourceFormat_ = sourceFormatFor(*settings_.compositor);
    const double frameSeconds = videoComposition_->frameDuration.seconds();
    const QSize size = videoComposition_->renderSize;
    const int64_t frameBytes = std::max<int64_t>(1, int64_t(std::max(size.width(), 1)) * std::max(size.height(), 1) * 4);
    composedAhead_ = size_t(std::clamp<int64_t>(std::llround(kComposedSeconds / frameSeconds), 2, std::max<int64_t>(2, kComposedBytes / frameBytes)));
    startAhead_ = std::clamp<size_t>(size_t(std::llround(kStartSeconds / frameSeconds)), 1, composedAhead_);
    context_ = std::make_shared<VideoCompositionRenderContext>(size, int(composedAhead_) + kOutputFramesBesidesQueue);
    // The frames are shown: drawn in their clip's own YUV where the compositor can, converted once.
    context_->setDrawsInYuvForDisplay(true);
    for (const CompositionTrack* track : composition_->tracksWithMediaType(MediaType::Video)) {
      const auto same = std::find_if(decoders_.begin(), decoders_.end(),
                                     [track](const auto& d) { return showSamePictures(*d->track, *track); });
      if (same != decoders_.end()) {
        (*same)->trackIDs.push_back(track->trackID());
      } else {
        decoders_.push_back(std::make_unique<TrackDecoder>(*track));
      }
    }
    // Lanes no instruction needs (hidden under others all along) never open their files: only
    // the others share the machine.
    std::set<int32_t> required;
    for (const auto& instruction : videoComposition_->instructions)
      if (instruction && instruction->requiredSourceTrackIDs)
        required.insert(instruction->requiredSourceTrackIDs->begin(), instruction->requiredSourceTrackIDs->end());
    decodingLanes_ = size_t(std::count_if(decoders_.begin(), decoders_.end(), [&required](const auto& d) {
      return std::any_of(d->trackIDs.begin(), d->trackIDs.end(), [&required](int32_t id) { return required.count(id) > 0; });
    }));
    render_ = std::make_unique<RenderWorkers>(settings_.compositor);
    for (auto& decoder : decoders_) decoder->thread = std::thread([this, d = decoder.get()] { decodeTrack(*d); });
    composer_ = std::thread([this] { compose(); });
  } else {
    composedAll_ = true;
    primed_ = true;
  }
  if (!held_) mixer_ = std::thread([this] { mixSound(); });
  // Without pictures there is nothing to wait for.
  if (!hasVideo_) notify();
}

PlaybackPipeline::~PlaybackPipeline() {
  cancel();
  for (auto& decoder : decoders_) {
    if (decoder->thread.joinable()) decoder->thread.join();
  }
  if (composer_.joinable()) composer_.join();
  if (mixer_.joinable()) mixer_.join();
  render_.reset();
}

void PlaybackPipeline::cancel() {
  std::vector<std::shared_ptr<VideoCompositionRequest>> inflight;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true)) return;
    inflight = inflight_;
  }
  changed_.notify_all();
  if (settings_.readers) settings_.readers->wakeWaiting();
  ring_->close();
  if (settings_.compositor && hasVideo_) settings_.compositor->cancelAllPendingVideoCompositionRequests();
  // A compositor that keeps its requests must not keep the composing thread waiting either.
  for (const auto& request : inflight) request->finishCancelledRequest();
}

MediaTime PlaybackPipeline::timeOf(int64_t k) const {
  return shownFrameTime(settings_.start, duration_, videoComposition_->frameDuration) + step_.multiply(k, 1);
}

void PlaybackPipeline::decodeTrack(TrackDecoder& decoder) {
  if (settings_.readers) {
    decoder.reader = settings_.readers->take(*decoder.track, sourceFormat_, videoComposition_->frameDuration, cancelled_,
                                             laneShare(decodingLanes_));
    if (!decoder.reader) return;  // cancelled while the stretch before still read
  } else {
    decoder.reader = std::make_unique<VideoLaneReader>(*decoder.track, sourceFormat_, videoComposition_->frameDuration,
                                                       laneShare(decodingLanes_));
  }
  // The reader goes back to the shelf however this ends; one that failed is not kept.
  bool failed = false;
  struct GiveBack {
    PlaybackPipeline* pipeline;
    TrackDecoder& decoder;
    const bool& failed;
    ~GiveBack() {
      if (pipeline->settings_.readers)
        pipeline->settings_.readers->giveBack(*decoder.track, failed ? nullptr : std::move(decoder.reader));
    }
  } giveBack{this, decoder, failed};
  const auto needed = [&decoder](const std::vector<int32_t>& required) {
    return std::any_of(decoder.trackIDs.begin(), decoder.trackIDs.end(), [&required](int32_t id) {
      return std::find(required.begin(), required.end(), id) != required.end();
    });
  };
  // A held stretch wants the picture at its start alone until play(): the decoder reads ahead
  // only once it plays, so a run of seeks decodes the pictures shown and no others.
  bool readingAhead = false;
  {
    std::lock_guard lock(mutex_);
    readingAhead = !held_;
  }
  decoder.reader->setReadingAhead(readingAhead);
  for (int64_t k = 0; k < frameCount_; ++k) {
    if (k == 1) {
      // A held stretch has its frame: the next ones wait for play().
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return cancelled_.load() || !held_; });
      if (!readingAhead && !cancelled_.load()) {
        lock.unlock();
        decoder.reader->setReadingAhead(readingAhead = true);
      }
    }
    if (cancelled_.load()) return;
    const MediaTime t = timeOf(k);
    const auto instruction = videoComposition_->instructionForTime(t);
    const std::optional<std::vector<int32_t>>* required = instruction ? &instruction->requiredSourceTrackIDs : nullptr;
    std::optional<Frame> picture;
    if (required && *required && needed(**required)) {
      auto got = decoder.reader->frameAt(t, &cancelled_);
      if (!got) {
        failed = true;
        return fail(got.error());
      }
      if (cancelled_.load()) return;
      picture = std::move(got.value());
    }
    const int64_t bytes = picture ? picture->byteCount() : 0;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_.load() || decoder.hasRoomFor(bytes); });
    if (cancelled_.load()) return;
    decoder.ready.push_back(std::move(picture));
    changed_.notify_all();
  }
}

void PlaybackPipeline::compose() {
  struct Pending {
    MediaTime time;
    std::shared_ptr<VideoCompositionRequest> request;  // null: the frame is ready
    Frame ready;
  };
  std::deque<Pending> pending;
  int64_t next = 0;
  for (;;) {
    while (pending.size() < kRequestsInFlight && next < frameCount_) {
      if (next > 0) {
        // A held stretch composes its first frame, then waits for play().
        std::unique_lock lock(mutex_);
        if (held_ && !pending.empty()) break;
        changed_.wait(lock, [&] { return cancelled_.load() || !held_; });
        if (cancelled_.load()) return;
      }
      Pending p{timeOf(next++), nullptr, Frame()};
      const auto instruction = videoComposition_->instructionForTime(p.time);
      std::map<int32_t, Frame> sources;
      {
        std::unique_lock lock(mutex_);
        for (auto& decoder : decoders_) {
          changed_.wait(lock, [&] { return cancelled_.load() || !decoder->ready.empty(); });
          if (cancelled_.load()) return;
          if (std::optional<Frame>& picture = decoder->ready.front()) {
            // Tracks that share a decoder share its picture's pixels, each as the time asks for it.
            for (int32_t id : decoder->trackIDs) {
              const auto& required = instruction->requiredSourceTrackIDs;
              if (decoder->trackIDs.size() == 1 || (required && std::find(required->begin(), required->end(), id) != required->end()))
                sources.emplace(id, *picture);
            }
          }
          decoder->ready.pop_front();
        }
        changed_.notify_all();
      }
      if (!instruction) {
        try {
          p.ready = opaqueBlackFrame(*context_);
        } catch (const std::bad_alloc&) {
          return fail(MediaError::make(MediaError::Unknown, QStringLiteral("No output frame could be made.")));
        }
      } else {
        p.request = std::make_shared<VideoCompositionRequest>(p.time, instruction, std::move(sources), context_);
        {
          std::lock_guard lock(mutex_);
          if (cancelled_.load()) return;
          inflight_.push_back(p.request);
        }
        render_->start(p.request);
      }
      pending.push_back(std::move(p));
    }
    if (pending.empty()) break;
    Pending p = std::move(pending.front());
    pending.pop_front();
    Frame frame = p.ready;
    if (p.request) {
      const auto outcome = p.request->waitUntilFinished();
      {
        std::lock_guard lock(mutex_);
        inflight_.erase(std::find(inflight_.begin(), inflight_.end(), p.request));
      }
      if (outcome == VideoCompositionRequest::Outcome::Cancelled || cancelled_.load()) return;
      if (outcome == VideoCompositionRequest::Outcome::Failed) return fail(p.request->error());
      frame = p.request->composedFrame();
      if (frame.isNull()) return fail(MediaError::make(MediaError::Unknown, QStringLiteral("The compositor gave no frame.")));
    }
    frame.setPts(p.time);
    frame.setDuration(step_);
    if (!pushFrame(std::move(frame))) return;
  }
  {
    std::lock_guard lock(mutex_);
    composedAll_ = true;
    primed_ = true;
  }
  changed_.notify_all();
  notify();
}

bool PlaybackPipeline::pushFrame(Frame frame) {
  bool first = false;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_.load() || frames_.size() < composedAhead_; });
    if (cancelled_.load()) return false;
    newest_ = frame.pts();
    frames_.push_back(std::move(frame));
    first = !std::exchange(primed_, true);
  }
  changed_.notify_all();
  if (first) notify();
  return true;
}

void PlaybackPipeline::mixSound() {
  const PlayerItem& item = *settings_.item;
  std::shared_ptr<const AudioMix> mix = item.audioMix();
  CompositionRenderer renderer(composition_, nullptr, mix);
  renderer.setTimeRange(MediaTimeRange::fromStartEnd(settings_.start, MediaTime::maximum(settings_.start, duration_)));
  renderer.setAudioSettings({settings_.sampleRate, settings_.channels, 1024});
  std::unique_ptr<AudioTimeStretch> stretch;
  if (settings_.rate != 1.0) {
    auto made = AudioTimeStretch::create(settings_.rate, settings_.sampleRate, settings_.channels);
    if (!made) return fail(made.error());
    stretch = std::move(made.value());
  }
  std::vector<float> stretched;
  for (;;) {
    if (cancelled_.load()) return;
    // The mix as it stands now: a new one set on the playing item is heard from this buffer on.
    if (auto now = item.audioMix(); now != mix) {
      mix = now;
      renderer.setAudioMix(mix);
    }
    MediaPull next = renderer.nextAudioBuffer();
    if (auto* error = std::get_if<MediaError>(&next)) return fail(*error);
    const auto* buffer = std::get_if<AudioBuffer>(&next);
    const float* samples = nullptr;
    int64_t frames = 0;
    if (buffer && buffer->frameCount > 0) {
      samples = reinterpret_cast<const float*>(buffer->planes.front().constData());
      frames = buffer->frameCount;
    }
    if (stretch) {
      stretched.clear();
      // Zero frames tell the stretcher the sound ended, so it gives out what it still holds.
      if (auto error = stretch->push(samples, static_cast<int>(frames))) return fail(*error);
      if (auto error = stretch->pull(stretched)) return fail(*error);
      samples = stretched.data();
      frames = static_cast<int64_t>(stretched.size()) / settings_.channels;
    }
    if (frames > 0 && !ring_->write(samples, frames)) return;
    if (!buffer) break;
  }
  ring_->finish();
}

void PlaybackPipeline::fail(const MediaError& error) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.load() || failure_) return;
    failure_ = error;
  }
  changed_.notify_all();
  notify();
}

void PlaybackPipeline::notify() {
  if (settings_.wake) settings_.wake();
}

std::optional<Frame> PlaybackPipeline::peekFrame() const {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  return frames_.front();
}

void PlaybackPipeline::popFrame() {
  {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return;
    frames_.pop_front();
  }
  changed_.notify_all();
}

void PlaybackPipeline::play() {
  {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
  }
  changed_.notify_all();
  mixer_ = std::thread([this] { mixSound(); });
}

bool PlaybackPipeline::isHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool PlaybackPipeline::videoEnded() const {
  std::lock_guard lock(mutex_);
  return composedAll_ && frames_.empty();
}

bool PlaybackPipeline::isPrimed() const {
  std::lock_guard lock(mutex_);
  return primed_;
}

bool PlaybackPipeline::isFilled() const {
  std::lock_guard lock(mutex_);
  return composedAll_ || failure_ || (held_ ? primed_ : frames_.size() >= startAhead_);
}

bool PlaybackPipeline::waitUntilFilled(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return cancelled_.load() || failure_ || composedAll_ || (held_ ? primed_ : frames_.size() >= startAhead_);
  });
}

MediaTime PlaybackPipeline::newestFrameTime() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

bool PlaybackPipeline::waitForFrameAt(const MediaTime& t, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return cancelled_.load() || failure_ || composedAll_ || frames_.size() >= composedAhead_ || (held_ && primed_) ||
           (newest_.isValid() && newest_ >= t);
  });
}

std::optional<MediaError> PlaybackPipeline::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace tovalen
