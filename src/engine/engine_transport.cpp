// The engine's transport: seeking, frame steps, play/pause, the J/K/L shuttle and the playback
// of image-only timelines, which the engine draws itself.
#include "engine/nolt_editor_engine.h"

#include "platform/av/player.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace tovalen {

using namespace std::chrono_literals;

void NoltEditorEngine::seek(const MediaTime& target, Completion done) {
  setCurrentTime(target);
  const double fps = projectFPS_ >= 1 ? double(projectFPS_) : 30.0;
  const MediaTime tolerance = MediaTime::fromSeconds(1.0 / fps, 600);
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
    if (imageOnlyFrame_) setImageOnlyFrame(std::nullopt);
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
  QTimer::singleShot(scaledDelay(32ms), Qt::PreciseTimer, this, [self, serial, target] {
    if (!self) return;
    if (self->stepSerial_ == serial) {
      self->seek(target, [self] { if (self) self->endWork(); });
    } else {
      self->endWork();
    }
  });
}

void NoltEditorEngine::cancelImagePlayback() {
  if (imagePlaybackTask_.isPending() || imageLoop_.started) {
    imagePlaybackTask_.cancel();
    imageLoop_ = ImageLoop{};
    emit imagePlaybackTaskChanged();
  }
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
  const MediaTime from = (length - 0.15 <= playhead) ? MediaTime::zero() : currentTime_;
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

bool NoltEditorEngine::isImageOnlyTimeline() const {
  bool hasVideo = false;
  bool hasPicture = false;
  for (const EditorTrack& t : std::as_const(tracks_)) {
    if (t.assetURL && !t.isAudioOnly) hasVideo = true;
    if (t.imageURL || t.textPayload || t.effectPayload || t.emojiPayload || t.shapePayload ||
        t.drawingPayload) {
      hasPicture = true;
    }
  }
  return hasPicture && !hasVideo;
}

void NoltEditorEngine::startImagePlayback() {
  cancelImagePlayback();
  ImageLoop loop;
  loop.frameInterval = 1.0 / (projectFPS_ >= 1 ? double(projectFPS_) : 30.0);
  loop.total = masterDuration_.seconds();
  loop.instructions = cachedInstructions_;
  loop.compositor = services_.imageOnlyCompositor;
  imageLoop_ = std::move(loop);
  imageLoop_.started = true;
  QPointer<NoltEditorEngine> self(this);
  imagePlaybackTask_.start(0ms, [self] { if (self) self->imagePlaybackTick(); });
  emit imagePlaybackTaskChanged();
}

void NoltEditorEngine::imagePlaybackTick() {
  ImageLoop& loop = imageLoop_;
  if (!loop.started) return;
  if (!loop.begun) {
    loop.begun = true;
    loop.startWall = services_.hostTime();
    loop.startPosition = currentTime_.seconds();
  }
  if (!isPlaying_) {
    // Stopped by another writer: the loop ends, leaving its handle as it is.
    loop.started = false;
    return;
  }
  const double position = loop.startPosition + (services_.hostTime() - loop.startWall);
  if (loop.total <= position) {
    player_->pause();
    setIsPlaying(false);
    setImageOnlyFrame(std::nullopt);
    cancelImagePlayback();
    return;
  }
  const MediaTime t = MediaTime::fromSeconds(position, 600);
  setCurrentTime(t);
  renderImageOnlyFrame(t, loop.instructions, loop.compositor);
  QPointer<NoltEditorEngine> self(this);
  const auto interval = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(loop.frameInterval * 1000.0)));
  imagePlaybackTask_.start(interval, [self] { if (self) self->imagePlaybackTick(); });
}

void NoltEditorEngine::renderImageOnlyFrame(const MediaTime& time,
                                            const std::vector<CachedInstruction>& instructions,
                                            const std::shared_ptr<ImageOnlyCompositor>& compositor) {
  const CachedInstruction* match = nullptr;
  for (const CachedInstruction& i : instructions) {
    if (i.timeRange.containsTime(time)) {
      match = &i;
      break;
    }
  }
  if (!match || !compositor) return;
  const std::optional<QImage> image = compositor->renderFrame(*match, time);
  if (!image) return;
  setImageOnlyFrame(image->isNull() ? std::nullopt : image);
}

double NoltEditorEngine::maxAvailableTrackingDuration() const {
  if (tracks_.isEmpty()) return 5.0;
  for (const EditorTrack& t : std::as_const(tracks_)) {
    if (!t.assetURL) continue;
    if (currentTime_ < t.startTimeInTimeline) continue;
    const MediaTime end = t.endTimeInTimeline();
    if (currentTime_ < end) return std::max(end.seconds() - currentTime_.seconds(), 0.1);
  }
  return 5.0;
}

}  // namespace tovalen
