/*
 * Carries interleaved float frames from a writer to a playback output through a bounded ring. The
 * writer blocks while the ring is full; the output takes what is there without waiting, so an
 * empty ring shortens a read instead of stalling it. Frames leave either through a Qt sink that
 * pulls them from a device object, or through a timer that consumes them at the clock's pace
 * without sound. Both outputs count only real frames as played, so an underrun holds the position
 * still. Starting a new ring resets that count.
 */
#include "platform/av/audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace tovalen {

AudioRing::AudioRing(int sampleRate, int channels, int64_t capacityFrames)
    : sampleRate_(sampleRate),
      channels_(channels),
      capacity_(std::max<int64_t>(capacityFrames, 1)),
      samples_(static_cast<size_t>(capacity_ * channels)) {}

// Blocks until all frames are in, or returns false once the ring is closed, when part of them may
// already have been stored. The lock is retaken for each piece, which lets the reader in between.
bool AudioRing::write(const float* samples, int64_t frames) {
  while (frames > 0) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || size_ < capacity_; });
    if (closed_) return false;
    const int64_t tail = (head_ + size_) % capacity_;
    // A piece ends at the free space or at the end of the storage. With capacity 10, head 7 and
    // size 2, tail is 9, so one frame goes in there and the next pass continues at 0.
    const int64_t n = std::min({frames, capacity_ - size_, capacity_ - tail});
    std::memcpy(samples_.data() + tail * channels_, samples, static_cast<size_t>(n * channels_) * sizeof(float));
    size_ += n;
    samples += n * channels_;
    frames -= n;
    changed_.notify_all();
  }
  return true;
}

// Marks the end of the input; frames already stored stay readable, and drained() turns true once
// they are gone.
void AudioRing::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

// Wakes a writer blocked on a full ring, which then gives up.
void AudioRing::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

int64_t AudioRing::read(float* out, int64_t maxFrames) {
  std::lock_guard lock(mutex_);
  int64_t done = 0;
  while (done < maxFrames && size_ > 0) {
    const int64_t n = std::min({maxFrames - done, size_, capacity_ - head_});
    std::memcpy(out + done * channels_, samples_.data() + head_ * channels_, static_cast<size_t>(n * channels_) * sizeof(float));
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    done += n;
  }
  if (done > 0) changed_.notify_all();
  return done;
}

int64_t AudioRing::available() const {
  std::lock_guard lock(mutex_);
  return size_;
}

bool AudioRing::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool AudioRing::drained() const {
  std::lock_guard lock(mutex_);
  return finished_ && size_ == 0;
}

bool AudioRing::waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The request is capped at the capacity, as a larger one could not be met however long the wait.
  // True can also mean closed or finished, with fewer frames present.
  return changed_.wait_for(lock, timeout, [&] { return closed_ || finished_ || size_ >= std::min(frames, capacity_); });
}

AudioOutput::~AudioOutput() = default;

namespace {

// Qt 6.4 plays sound through a PulseAudio server (PipeWire serves the same socket). Without one
// (CI, containers, headless runs) asking Qt for devices only logs a connection failure.
bool soundServerReachable() {
  if (!qEnvironmentVariableIsEmpty("PULSE_SERVER")) return true;
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) runtime = QStringLiteral("/run/user/") + QString::number(getuid());
  return QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
}

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::createDefault(std::shared_ptr<Clock> clock) {
  constexpr int kRate = 48000;
  constexpr int kChannels = 2;
  if (qEnvironmentVariableIsEmpty("TOVALEN_SILENT_AUDIO") && soundServerReachable()) {
    if (auto device = SystemAudioOutput::open(kRate, kChannels)) return device;
  }
  return std::make_unique<SilentAudioOutput>(std::move(clock));
}

// The period is kept at 1 ms or more because take() divides by it.
SilentAudioOutput::SilentAudioOutput(std::shared_ptr<Clock> clock, Clock::Duration period)
    : clock_(std::move(clock)), period_(std::max(period, Clock::Duration(std::chrono::milliseconds(1)))) {}

// The timer's callback captures this, so it must not outlive the object.
SilentAudioOutput::~SilentAudioOutput() { clock_->cancelTimer(timer_); }

void SilentAudioOutput::play(std::shared_ptr<AudioRing> ring) {
  stop();
  ring_ = std::move(ring);
  running_ = true;
  lastTake_ = clock_->now();
  arm();
}

void SilentAudioOutput::pause() {
  running_ = false;
  clock_->cancelTimer(std::exchange(timer_, 0));
}

void SilentAudioOutput::resume() {
  if (running_ || !ring_) return;
  running_ = true;
  // Restarting the measure here keeps the paused time from counting as due.
  lastTake_ = clock_->now();
  arm();
}

void SilentAudioOutput::stop() {
  pause();
  ring_.reset();
  played_ = 0;
}

void SilentAudioOutput::arm() {
  timer_ = clock_->startTimer(period_, [this] {
    timer_ = 0;
    take();
    // Checked after take(), so that a pause made during it is not undone by a new timer.
    if (running_) arm();
  });
}

void SilentAudioOutput::take() {
  if (!ring_) return;
  // One slice per period gone by since the last one: a timer that fires late (a busy main thread)
  // must not slow the clock down. A short ring stops the clock there, as an underrun would.
  constexpr int64_t kMostBehind = 5;
  const Clock::Duration now = clock_->now();
  // With a 20 ms period at 48000, a slice is 960 frames. If 65 ms have passed, three slices (2880
  // frames) are due and lastTake_ moves on by 60 ms, leaving 5 ms for the next call.
  const int64_t due = std::min<int64_t>((now - lastTake_) / period_, kMostBehind);
  if (due < 1) return;
  const int64_t slice = std::max<int64_t>(
      1, static_cast<int64_t>(std::chrono::duration<double>(period_).count() * ring_->sampleRate() + 0.5));
  scratch_.resize(static_cast<size_t>(due * slice * ring_->channels()));
  const int64_t got = ring_->read(scratch_.data(), due * slice);
  if (got > 0 && tap_) tap_(now, played_, scratch_.data(), got);
  played_ += got;
  lastTake_ += due * period_;
  // After a short read the missing time is dropped rather than demanded later, and so is a backlog
  // still five periods long.
  if (got < due * slice || now - lastTake_ >= kMostBehind * period_) lastTake_ = now;
}

// Hands the ring's samples to the sink; silence where the ring runs dry, counted apart.
class SystemAudioOutput::RingDevice : public QIODevice {
 public:
  explicit RingDevice(int bytesPerFrame) : bytesPerFrame_(bytesPerFrame) {}
  void setRing(std::shared_ptr<AudioRing> ring) {
    ring_ = std::move(ring);
    realFrames_ = 0;
  }
  int64_t realFrames() const { return realFrames_; }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return 1 << 20; }  // silence is always there

 protected:
  // Fills whole frames only and pads with zeros. At 8 bytes a frame, a request for 4100 bytes
  // covers 512 frames; if the ring gives 500, the last 12 are silence and realFrames_ grows by
  // 500.
  qint64 readData(char* data, qint64 maxSize) override {
    const int64_t frames = maxSize / bytesPerFrame_;
    int64_t got = ring_ ? ring_->read(reinterpret_cast<float*>(data), frames) : 0;
    realFrames_ += got;
    std::memset(data + got * bytesPerFrame_, 0, static_cast<size_t>((frames - got) * bytesPerFrame_));
    return frames * bytesPerFrame_;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  int bytesPerFrame_;
  std::shared_ptr<AudioRing> ring_;
  int64_t realFrames_ = 0;
};

// Returns null without a default device or float support, and createDefault then falls back to the
// silent output.
std::unique_ptr<SystemAudioOutput> SystemAudioOutput::open(int rate, int channels) {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return nullptr;
  QAudioFormat format;
  format.setSampleRate(rate);
  format.setChannelCount(channels);
  format.setSampleFormat(QAudioFormat::Float);
  if (!device.isFormatSupported(format)) return nullptr;
  std::unique_ptr<SystemAudioOutput> out(new SystemAudioOutput());
  out->bytesPerFrame_ = format.bytesPerFrame();
  out->sink_ = std::make_unique<QAudioSink>(device, format);
  // About 100 ms in the device: short enough for the picture to follow pauses and seeks closely.
  out->sink_->setBufferSize(static_cast<qsizetype>(rate / 10) * out->bytesPerFrame_);
  out->device_ = std::make_unique<RingDevice>(out->bytesPerFrame_);
  out->device_->open(QIODevice::ReadOnly);
  return out;
}

SystemAudioOutput::~SystemAudioOutput() {
  if (sink_) sink_->stop();
}

void SystemAudioOutput::play(std::shared_ptr<AudioRing> ring) {
  // The sink pulls from device_, so it is stopped before the ring is exchanged and the count
  // reset.
  sink_->stop();
  device_->setRing(std::move(ring));
  sink_->start(device_.get());
}

void SystemAudioOutput::pause() { sink_->suspend(); }

void SystemAudioOutput::resume() { sink_->resume(); }

void SystemAudioOutput::stop() {
  sink_->stop();
  device_->setRing(nullptr);
}

int64_t SystemAudioOutput::playedFrames() const {
  // What left the ring, less what still waits in the device's buffer.
  const int64_t buffered = (sink_->bufferSize() - sink_->bytesFree()) / bytesPerFrame_;
  // With 48000 real frames read and 4800 still buffered, 43200 have played. The buffer can hold
  // padding silence too, so the difference may fall below zero and is clamped.
  return std::max<int64_t>(0, device_->realFrames() - std::max<int64_t>(buffered, 0));
}

}  // namespace tovalen
