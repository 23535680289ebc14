// The engine's transport: the player's time and end observers, seeking, frame steps,
// play/pause and the J/K/L shuttle.
#include "engine/nolt_editor_engine.h"

#include "platform/av/player.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace tovalen {

using namespace std::chrono_literals;

namespace {
constexpr auto kFrameStepFollow = 32ms;
constexpr double kRewindWithin = 0.15;  // seconds before the end from which play starts at zero
}  // namespace

void NoltEditorEngine::setCurrentTime(const MediaTime& v) { store(currentTime_, v, &NoltEditorEngine::currentTimeChanged); }
void NoltEditorEngine::setIsScrubbing(bool v) { store(isScrubbing_, v, &NoltEditorEngine::isScrubbingChanged); }
void NoltEditorEngine::setIsPlaying(bool v) { store(isPlaying_, v, &NoltEditorEngine::isPlayingChanged); }
void NoltEditorEngine::setJklRate(float v) { store(jklRate_, v, &NoltEditorEngine::jklRateChanged); }

void NoltEditorEngine::setupTimeObserver() {
  QPointer<NoltEditorEngine> self(this);
  timeObserver_ = player_->addPeriodicTimeObserver(MediaTime::make(1, 30), [self](const MediaTime& t) {
    if (self) self->handlePeriodicTimeUpdate(t);
  });
  emit timeObserverChanged();
}

void NoltEditorEngine::handlePeriodicTimeUpdate(const MediaTime& time) {
  // The playhead of an image-only timeline follows the engine's own loop alone: the player's
  // clock starts once its sound is under way, behind the loop's (seconds behind on a loaded
  // machine), and would move the playhead back.
  if (!isPlaying_ || isScrubbing_ || imageLoop_.started) return;
  setCurrentTime(time);
}

void NoltEditorEngine::handlePlaybackEnded(uint64_t itemSerial) {
  const auto item = player_ ? player_->currentItem() : nullptr;
  if (!item || item->serial() != itemSerial) return;
  // The item is as long as the timeline: its end is the timeline's, wherever the loop stands.
  if (imageLoop_.started) return finishImagePlayback();
  cancelImagePlayback();
  setIsPlaying(false);
}

void NoltEditorEngine::seek(const MediaTime& target, Completion done) {
  dropWaitingScrub();
  setCurrentTime(target);
  const MediaTime tolerance = MediaTime::fromSeconds(1.0 / double(effectiveFPS()), 600);
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  // The finished flag is not looked at: a seek that a newer one interrupted still refreshes.
  player_->seek(target, tolerance, tolerance, [self, done](bool) {
    if (!self) return;
    self->postSeekRefresh();
    self->endWork();
    if (done) done();
  });
}

void NoltEditorEngine::scrubSeek(const MediaTime& target, Completion done) {
  setCurrentTime(target);
  if (scrubInFlight_) {
    // Replaces the target waiting, if any: its completion runs when a newer picture shows.
    scrubWaiting_ = target;
    if (done) scrubWaitingDone_.append(std::move(done));
    return;
  }
  QList<Completion> completions;
  if (done) completions.append(std::move(done));
  startScrubSeek(target, std::move(completions));
}

void NoltEditorEngine::startScrubSeek(const MediaTime& target, QList<Completion> done) {
  scrubInFlight_ = true;
  ++scrubSeeksStarted_;
  const MediaTime tolerance = MediaTime::fromSeconds(1.0 / double(effectiveFPS()), 600);
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  player_->seek(target, tolerance, tolerance, [self, done = std::move(done)](bool) mutable {
    if (!self) return;
    self->scrubInFlight_ = false;
    if (self->scrubWaiting_) {
      // The newest target goes next; every completion so far runs when it shows.
      const MediaTime next = *std::exchange(self->scrubWaiting_, std::nullopt);
      done.append(std::exchange(self->scrubWaitingDone_, {}));
      self->startScrubSeek(next, std::move(done));
      self->endWork();
      return;
    }
    self->postSeekRefresh();
    self->endWork();
    for (const Completion& c : done) c();
  });
}

void NoltEditorEngine::dropWaitingScrub() {
  scrubWaiting_.reset();
  for (const Completion& c : std::exchange(scrubWaitingDone_, {})) c();
}

void NoltEditorEngine::seekThenRebuild(const MediaTime& target, Completion done) {
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  // The rebuild starts only once the seek and its post-seek refresh are done.
  seek(target, [self, done] {
    if (!self) return;
    self->rebuildComposition([self, done] {
      if (!self) return;
      self->endWork();
      if (done) done();
    });
  });
}

void NoltEditorEngine::postSeekRefresh() {
  const bool imageOnly = isImageOnlyTimeline();
  if (isPlaying_ && imageOnly) {
    startImagePlayback();
  } else if (!imageOnly) {
    // The timeline has a video clip now: the player moves the playhead and draws the picture.
    cancelImagePlayback();
    setImageOnlyFrame(std::nullopt);  // also drops a frame still being drawn
  } else {
    renderImageOnlyFrame(currentTime_, cachedInstructions_, services_.imageOnlyCompositor);
  }
}

void NoltEditorEngine::stepFrames(int64_t count) {
  const int32_t fps = effectiveFPS();
  const MediaTime start = currentTime_.convertScale(fps);
  MediaTime target = start + MediaTime::make(count, fps);
  const MediaTime end = masterDuration_.convertScale(fps);
  target = MediaTimeRange{MediaTime::zero(), end}.clampTime(target);
  setCurrentTime(target);
  ++stepSerial_;
  emit stepSerialChanged();
  const int64_t serial = stepSerial_;
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  // Only the newest step of a burst reaches the player.
  clock().startTimer(kFrameStepFollow, [self, serial, target] {
    if (!self) return;
    if (self->stepSerial_ == serial) {
      self->seek(target, [self] { if (self) self->endWork(); });
    } else {
      self->endWork();
    }
  });
}

void NoltEditorEngine::togglePlayPause(Completion done) {
  if (isPlaying_) {
    player_->pause();
    cancelImagePlayback();
    setIsPlaying(false);
    if (done) done();
    return;
  }
  const auto item = player_->currentItem();
  double length = item ? item->duration().seconds() : masterDuration_.seconds();
  if (std::isnan(length)) length = masterDuration_.seconds();
  const double playhead = currentTime_.seconds();
  const MediaTime from = (length - kRewindWithin <= playhead) ? MediaTime::zero() : currentTime_;
  QPointer<NoltEditorEngine> self(this);
  seek(from, [self, done] {
    if (!self) return;
    self->player_->play();
    self->setIsPlaying(true);
    if (self->isImageOnlyTimeline()) self->startImagePlayback();
    if (done) done();
  });
}

void NoltEditorEngine::jklForward() {
  if (tracks_.isEmpty()) return;
  if (isPlaying_) {
    if (player_->rate() < 0) {
      setJklRate(1.0f);
      player_->setRate(1.0f);
    } else {
      setJklRate(std::min(jklRate_ * 2.0f, 8.0f));
      player_->setRate(jklRate_);
    }
    return;
  }
  setJklRate(1.0f);
  player_->setRate(1.0f);
  setIsPlaying(true);
  if (isImageOnlyTimeline()) startImagePlayback();
}

void NoltEditorEngine::jklPause() {
  player_->pause();
  cancelImagePlayback();
  setIsPlaying(false);
  setJklRate(1.0f);
}

void NoltEditorEngine::jklBackward() {
  if (tracks_.isEmpty()) return;
  if (!isPlaying_) {
    stepFrames(-1);
    return;
  }
  if (player_->rate() > 1.0f) {
    const float half = jklRate_ / 2.0f;
    setJklRate(half <= 1.0f ? 1.0f : half);
    player_->setRate(jklRate_);
  } else {
    jklPause();
  }
}

}  // namespace tovalen
