// The player's sound: a bounded FIFO of PCM that a worker fills, and the outputs that play it.
//
// - AudioRing: interleaved float samples at a fixed rate and channel count. The writer waits while
//   it is full; readers never wait. finish() marks the end of the sound, close() stops a waiting
//   writer for good (the player drops the ring).
// - AudioOutput: plays one ring at a time and counts the frames of it played so far, which is the
//   player's clock. Started, paused, resumed and stopped on the main thread.
// - SystemAudioOutput: the default sound device through Qt Multimedia's QAudioSink, pulling from
//   the ring; where the ring runs dry it plays silence that does not count as played.
// - SilentAudioOutput: no device; it takes samples from the ring on timers of a Clock as a device
//   would play them, one slice for every period gone by, so playback without a sound device (CI,
//   headless, tests on a manual clock) keeps the same time. A slice the ring cannot fill stops
//   the clock there, as an underrun stops a device's clock.
#pragma once

#include "platform/system/clock.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;
class QIODevice;

namespace tovalen {

class AudioRing {
 public:
  /// A ring of CAPACITYFRAMES frames of CHANNELS at SAMPLERATE.
  AudioRing(int sampleRate, int channels, int64_t capacityFrames);

  int sampleRate() const { return sampleRate_; }  ///< frames per second
  int channels() const { return channels_; }       ///< samples per frame

  /// Appends FRAMES frames from SAMPLES, waiting while the ring is full; false once closed.
  bool write(const float* samples, int64_t frames);
  /// Marks the end of the sound: nothing more is written.
  void finish();
  /// Stops the writer for good: a waiting write returns false, later ones too. Any thread.
  void close();
  /// Moves up to MAXFRAMES frames into OUT (room for MAXFRAMES x channels); the frames moved.
  int64_t read(float* out, int64_t maxFrames);

  int64_t available() const;  ///< frames waiting to be read
  bool finished() const;      ///< finish() was called
  bool drained() const;       ///< finished and nothing left to read
  /// Waits until FRAMES frames wait to be read, the sound is finished or the ring is closed, or
  /// TIMEOUT passed; true unless it timed out.
  bool waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const;

 private:
  const int sampleRate_;
  const int channels_;
  const int64_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<float> samples_;  // capacity_ frames, used as a ring
  int64_t head_ = 0;            // frame index of the oldest frame in samples_
  int64_t size_ = 0;            // frames held
  bool finished_ = false;
  bool closed_ = false;
};

class AudioOutput {
 public:
  virtual ~AudioOutput();
  /// Plays RING from its start (after whatever played before is dropped); main thread.
  virtual void play(std::shared_ptr<AudioRing> ring) = 0;
  /// Holds playback where it is; main thread.
  virtual void pause() = 0;
  /// Goes on after pause(); main thread.
  virtual void resume() = 0;
  /// Stops and drops the ring; main thread.
  virtual void stop() = 0;
  /// Frames of the current ring played so far; main thread.
  virtual int64_t playedFrames() const = 0;

  /// The default sound device, or a SilentAudioOutput on CLOCK where there is none (no sound
  /// server, no device, or the environment variable TOVALEN_SILENT_AUDIO is set).
  static std::unique_ptr<AudioOutput> createDefault(std::shared_ptr<Clock> clock);
};

class SilentAudioOutput : public AudioOutput {
 public:
  /// Called for every slice taken: the clock's time, the index of the slice's first frame in the
  /// ring, the samples (interleaved) and the frame count.
  using Tap = std::function<void(Clock::Duration at, int64_t firstFrame, const float* samples, int64_t frames)>;

  /// An output that takes a slice of PERIOD from its ring every PERIOD of CLOCK.
  explicit SilentAudioOutput(std::shared_ptr<Clock> clock,
                             Clock::Duration period = std::chrono::milliseconds(10));
  ~SilentAudioOutput() override;

  void play(std::shared_ptr<AudioRing> ring) override;
  void pause() override;
  void resume() override;
  void stop() override;
  int64_t playedFrames() const override { return played_; }

  /// Sees every slice taken (tests that check what was heard when).
  void setTap(Tap tap) { tap_ = std::move(tap); }

 private:
  void arm();
  void take();

  std::shared_ptr<Clock> clock_;
  Clock::Duration period_;
  std::shared_ptr<AudioRing> ring_;
  Clock::TimerId timer_ = 0;
  bool running_ = false;
  int64_t played_ = 0;
  Clock::Duration lastTake_{};  // when the last slice was due
  std::vector<float> scratch_;
  Tap tap_;
};

class SystemAudioOutput : public AudioOutput {
 public:
  /// The default device at RATE and CHANNELS in float samples; null when there is none or it
  /// cannot play that format.
  static std::unique_ptr<SystemAudioOutput> open(int rate, int channels);
  ~SystemAudioOutput() override;

  void play(std::shared_ptr<AudioRing> ring) override;
  void pause() override;
  void resume() override;
  void stop() override;
  int64_t playedFrames() const override;

 private:
  class RingDevice;
  SystemAudioOutput() = default;

  std::unique_ptr<QAudioSink> sink_;
  std::unique_ptr<RingDevice> device_;
  int bytesPerFrame_ = 0;
};

}  // namespace tovalen
