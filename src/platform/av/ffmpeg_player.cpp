#include "platform/av/ffmpeg_player.h"

#include "platform/av/playback_pipeline.h"
#include "platform/av/video_lane_reader.h"
#include "platform/system/process_memory.h"
#include "platform/system/quit_sequence.h"
#include "platform/system/worker.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// How often the picture follows the sound's clock while playing.
constexpr auto kTickInterval = std::chrono::milliseconds(5);
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;

}  // namespace

FFmpegPlayer::FFmpegPlayer(std::shared_ptr<Clock> clock, std::unique_ptr<AudioOutput> output, QObject* parent)
    : Player(parent), clock_(std::move(clock)), output_(std::move(output)) {
  // The compositor draws with Qt on the workers: they must be gone before the application tears
  // its painting down, whoever owns this player then. Background work is cancelled before this
  // waits for the pool.
  QuitSequence::add(QuitSequence::Step::wait, this, [this] { windDown(); });
}

void FFmpegPlayer::windDown() {
  rate_ = 0.0f;
  clock_->cancelTimer(std::exchange(ticker_, 0));
  output_->stop();
  soundStarted_ = false;
  std::shared_ptr<PlaybackPipeline> pipeline;
  {
    std::lock_guard lock(mutex_);
    pipeline = std::move(pipeline_);
  }
  pipeline.reset();
  readers_.reset();
  // Pipelines dropped earlier are wound down in the background.
  backgroundPool()->waitForDone();
}

void FFmpegPlayer::releaseReaders() {
  // Closing their decoders joins threads: not on the main thread.
  if (readers_) startInPool(nullptr, [readers = std::move(readers_)]() mutable {
      readers.reset();
      releaseFreedMemory();
    });
}

FFmpegPlayer::~FFmpegPlayer() {
  clock_->cancelTimer(ticker_);
  output_->stop();
  std::shared_ptr<PlaybackPipeline> pipeline;
  {
    std::lock_guard lock(mutex_);
    pipeline = std::move(pipeline_);
  }
  pipeline.reset();  // joins its workers here: nothing of this player outlives it
}

std::shared_ptr<PlayerItem> FFmpegPlayer::currentItem() const {
  std::lock_guard lock(mutex_);
  return item_;
}

MediaTime FFmpegPlayer::itemDuration() const {
  const auto item = currentItem();
  if (!item) return MediaTime::zero();
  if (item->composition()) return item->composition()->duration();
  const MediaTime d = item->duration();
  return d.isNumeric() ? d : MediaTime::zero();
}

MediaTime FFmpegPlayer::clampToItem(const MediaTime& t) const {
  if (!t.isNumeric() || t < MediaTime::zero()) return MediaTime::zero();
  return MediaTime::minimum(t, itemDuration());
}

MediaTime FFmpegPlayer::currentTime() const {
  if (!pipeline_) return heldPosition_;
  MediaTime t = pipeline_->start();
  if (soundStarted_) {
    const auto perMille = static_cast<int64_t>(std::llround(pipeline_->rate() * 1000.0));
    t = t + MediaTime::make(output_->playedFrames(), kSampleRate).multiply(perMille, 1000);
  }
  return clampToItem(t);
}

void FFmpegPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  retirePipeline();
  {
    std::lock_guard lock(mutex_);
    item_ = item;
  }
  heldPosition_ = MediaTime::zero();
  compositor_.reset();
  releaseReaders();
  if (!item) {
    show(Frame());
  } else if (item->composition()) {
    const auto vc = item->videoComposition();
    if (vc && vc->customVideoCompositorClass) compositor_ = vc->customVideoCompositorClass();
    readers_ = std::make_shared<LaneReaderShelf>();
    startPipeline(MediaTime::zero());
  }
  // A seek waiting for the old item's frame ends with it when nothing will play now.
  if (!pipeline_) {
    if (SeekCompletion pending = std::exchange(pendingSeek_, nullptr)) postToMainThread([pending] { pending(false); });
  }
  updateTicker();
}

void FFmpegPlayer::setRate(float rate) {
  if (!(rate > 0.0f)) rate = 0.0f;
  const MediaTime now = currentTime();
  rate_ = rate;
  if (rate == 0.0f) {
    if (soundStarted_) output_->pause();
  } else if (const auto item = currentItem(); item && item->composition()) {
    if (!pipeline_ || pipeline_->rate() != double(rate)) {
      startPipeline(now);
    } else if (soundStarted_) {
      output_->resume();
    } else {
      startSoundWhenReady();
    }
  }
  lastNotified_ = clock_->now();
  updateTicker();
  notifyTimeObservers(currentTime());
}

void FFmpegPlayer::seek(const MediaTime& target, const MediaTime&, const MediaTime&, SeekCompletion completion) {
  // Every seek lands exactly on its target, which is within any tolerance.
  if (SeekCompletion superseded = std::exchange(pendingSeek_, nullptr)) {
    postToMainThread([superseded] { superseded(false); });
  }
  if (const auto item = currentItem(); !item || !item->composition()) {
    heldPosition_ = clampToItem(target);
    QPointer<FFmpegPlayer> self(this);
    postToMainThread([self, completion] {
      if (completion) completion(true);
      if (self) self->notifyTimeObservers(self->currentTime());
    });
    return;
  }
  pendingSeek_ = completion ? std::move(completion) : SeekCompletion([](bool) {});
  startPipeline(clampToItem(target));
  updateTicker();
}

void FFmpegPlayer::startPipeline(const MediaTime& from) {
  retirePipeline();
  const uint64_t generation = ++generation_;
  firstShown_ = false;
  QPointer<FFmpegPlayer> self(this);
  PlaybackPipelineSettings settings;
  settings.item = currentItem();
  if (!settings.item) return;
  settings.compositor = compositor_;
  settings.readers = readers_;
  settings.start = from;
  // A paused player prepares for playing at normal speed, held at the frame asked for: a run of
  // seeks (scrubbing) decodes the frames it shows and nothing after them.
  settings.rate = rate_ > 0.0f ? double(rate_) : 1.0;
  settings.held = !(rate_ > 0.0f);
  settings.sampleRate = kSampleRate;
  settings.channels = kChannels;
  settings.wake = [self, generation] {
    postToMainThread([self, generation] {
      if (self) self->onWake(generation);
    });
  };
  auto pipeline = std::make_shared<PlaybackPipeline>(std::move(settings));
  std::lock_guard lock(mutex_);
  pipeline_ = std::move(pipeline);
}

void FFmpegPlayer::retirePipeline() {
  output_->stop();
  soundStarted_ = false;
  std::shared_ptr<PlaybackPipeline> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(pipeline_);
  }
  if (!old) return;
  heldPosition_ = clampToItem(old->start());
  old->cancel();
  // Joining its workers can take a frame's decoding: the main thread does not wait for that.
  startInPool(nullptr, [old = std::move(old)]() mutable {
    old.reset();
    releaseFreedMemory();
  });
}

void FFmpegPlayer::onWake(uint64_t generation) {
  if (generation != generation_ || !pipeline_) return;
  if (auto failure = pipeline_->failure()) return failItem(*failure);
  if (!pipeline_->isPrimed()) return;
  showFirstFrame();
  if (const auto item = currentItem(); item && item->status() == PlayerItemStatus::Unknown)
    setItemStatus(*item, PlayerItemStatus::ReadyToPlay);
  if (SeekCompletion done = std::exchange(pendingSeek_, nullptr)) {
    done(true);
    notifyTimeObservers(currentTime());
  }
  if (rate_ > 0.0f) startSoundWhenReady();
  updateTicker();
}

void FFmpegPlayer::showFirstFrame() {
  if (firstShown_ || !pipeline_ || !pipeline_->isPrimed()) return;
  // The first frame of this stretch shows at once, at its start.
  firstShown_ = true;
  if (!pipeline_->hasVideo()) {
    show(Frame());
  } else if (auto first = pipeline_->peekFrame()) {
    pipeline_->popFrame();
    show(std::move(*first));
  }
}

void FFmpegPlayer::startSoundWhenReady() {
  if (soundStarted_ || !pipeline_ || pendingSeek_ || !pipeline_->isPrimed()) return;
  showFirstFrame();
  pipeline_->play();
  // The clock starts with frames in hand: the decoders of a fresh stretch warm up slower than
  // they then run, and frames due before they are ready would be dropped.
  if (!pipeline_->isFilled()) return;
  output_->play(pipeline_->audio());
  soundStarted_ = true;
  lastNotified_ = clock_->now();
}

void FFmpegPlayer::show(Frame frame) {
  if (frame.isNull() && shown_.isNull()) return;
  shown_ = std::move(frame);
  emit frameChanged();
}

void FFmpegPlayer::present(const MediaTime& upTo) {
  std::optional<Frame> latest;
  int64_t taken = 0;
  while (auto next = pipeline_->peekFrame()) {
    if (next->pts() > upTo) break;
    latest = std::move(next);
    pipeline_->popFrame();
    ++taken;
  }
  if (!latest) return;
  dropped_ += taken - 1;
  show(std::move(*latest));
}

void FFmpegPlayer::updateTicker() {
  const bool run = rate_ > 0.0f && pipeline_ != nullptr;
  if (!run) {
    clock_->cancelTimer(std::exchange(ticker_, 0));
    return;
  }
  if (ticker_ != 0) return;
  QPointer<FFmpegPlayer> self(this);
  ticker_ = clock_->startTimer(kTickInterval, [self] {
    if (!self) return;
    self->ticker_ = 0;
    self->tick();
    self->updateTicker();
  });
}

void FFmpegPlayer::tick() {
  if (!pipeline_ || rate_ <= 0.0f) return;
  if (auto failure = pipeline_->failure()) return failItem(*failure);
  startSoundWhenReady();
  if (!soundStarted_) return;
  const MediaTime now = currentTime();
  present(now);
  const MediaTime interval = shortestObserverInterval();
  const auto every = interval.isValid() ? std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(interval.seconds()))
                                        : Clock::Duration(std::chrono::milliseconds(33));
  if (clock_->now() - lastNotified_ >= every) {
    // On the interval's own beat, not the ticker's: the ticker's steps would stretch it.
    lastNotified_ = clock_->now() - lastNotified_ >= 2 * every ? clock_->now() : lastNotified_ + every;
    notifyTimeObservers(now);
  }
  // An observer may have paused, sought or dropped the item meanwhile.
  if (pipeline_ && rate_ > 0.0f && soundStarted_ && pipeline_->audio()->drained() && pipeline_->videoEnded()) reachEnd();
}

void FFmpegPlayer::reachEnd() {
  const auto item = currentItem();
  const uint64_t serial = item ? item->serial() : 0;
  retirePipeline();
  heldPosition_ = itemDuration();
  rate_ = 0.0f;
  updateTicker();
  notifyTimeObservers(heldPosition_);
  if (serial != 0) emit didPlayToEnd(serial);
}

void FFmpegPlayer::failItem(const MediaError& error) {
  const MediaTime at = currentTime();
  retirePipeline();
  heldPosition_ = at;
  rate_ = 0.0f;
  updateTicker();
  const auto item = currentItem();
  if (item) setItemStatus(*item, PlayerItemStatus::Failed, error.description);
  // The stop is told before a seek that waited for the item ends: what that seek's caller does
  // next (playing on, perhaps) comes after it.
  const SeekCompletion done = std::exchange(pendingSeek_, nullptr);
  if (item) emit failedToPlayToEnd(item->serial());
  if (done) done(false);
}

bool FFmpegPlayer::waitUntilBuffered(Clock::Duration ahead, std::chrono::milliseconds timeout) const {
  if (!pipeline_) return true;
  if (!soundStarted_ && !pipeline_->waitUntilFilled(timeout)) return false;
  // A paused player holds its frame and nothing more.
  if (pipeline_->isHeld()) return true;
  const double seconds = std::chrono::duration<double>(ahead).count();
  const auto frames = static_cast<int64_t>(std::ceil(seconds * kSampleRate));
  if (!pipeline_->audio()->waitForFrames(frames, timeout)) return false;
  const MediaTime until = currentTime() + MediaTime::fromSeconds(seconds * pipeline_->rate(), kSampleRate);
  return pipeline_->waitForFrameAt(until, timeout);
}

void FFmpegPlayer::stopAndRelease() {
  std::shared_ptr<PlaybackPipeline> pipeline;
  {
    std::lock_guard lock(mutex_);
    item_.reset();
    pipeline = pipeline_;
  }
  if (pipeline) pipeline->cancel();
  // The rest belongs to the main thread; a released player is never started again.
  QPointer<FFmpegPlayer> self(this);
  postToMainThread([this, self] {
    if (!self) return;
    rate_ = 0.0f;
    retirePipeline();
    clock_->cancelTimer(std::exchange(ticker_, 0));
    clearTimeObservers();
    compositor_.reset();
    releaseReaders();
    // Every seek gets its completion, also on a player that is going away.
    if (SeekCompletion pending = std::exchange(pendingSeek_, nullptr)) pending(false);
  });
}

}  // namespace tovalen
