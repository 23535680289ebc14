// The workers behind one stretch of playback of a player item: from a start time at one rate
// until the item's end, or until the player drops it (a seek, a new rate, a new item).
//
// - Video: one decoder thread per composition video track (tracks that show the same pictures,
//   such as a clip stacked over copies of itself, share one) reads ahead the pictures of that track
//   at the output times (start + k x frameDuration x rate), only where the instruction of the
//   time needs the track, with the track's reader borrowed from the item's LaneReaderShelf (the
//   files and decoders the stretch before had open) and given back when it stops. A composing thread gathers the pictures of each time, hands the request
//   to the compositor on one of two render threads (so about two requests are in flight) and
//   queues the composed frames in time order for the main thread. Where no instruction covers a
//   time the frame is opaque black.
// - Sound: a thread mixes the item's sound from the start (CompositionRenderer, with the item's
//   audio mix as it stands at each buffer, so a new mix is heard without a rebuild), time-stretches
//   it by the rate with the pitch kept when the rate is not 1, and fills an AudioRing.
// - A stretch started held (a paused player's seek) decodes and composes only the frame at its
//   start and mixes no sound, so a run of seeks spends the cores on the frames asked for; play()
//   lets it go on from there with the readers it has warm.
// - The composed frames queue up to about half a second of output (at most 256 MiB of them);
//   playing starts once a quarter of a second is in hand (isFilled), so a slow moment later draws
//   on the rest. Each track decoder reads up to eight pictures ahead, at most 192 MiB of them
//   (one picture always, however large).
// - The first composed frame, the end of the pictures and a failure call the wake-up given at
//   the start (from a worker thread). cancel() stops every worker (any thread); the destructor
//   cancels and joins them.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/av/audio_output.h"
#include "platform/av/composition.h"
#include "platform/av/frame.h"
#include "platform/av/player_item.h"
#include "platform/av/video_composition.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovalen {

class LaneReaderShelf;

struct PlaybackPipelineSettings {
  std::shared_ptr<PlayerItem> item;               ///< what plays (its composition is required)
  std::shared_ptr<VideoCompositing> compositor;   ///< draws the frames; null: no picture
  MediaTime start = MediaTime::zero();            ///< composition time of the first frame and sample
  double rate = 1.0;                              ///< media seconds per second of playback (> 0)
  int sampleRate = 48000;                         ///< of the PCM in the ring
  int channels = 2;                               ///< of the PCM in the ring
  std::shared_ptr<LaneReaderShelf> readers;       ///< the item's lane readers; null: new ones
  bool held = false;                              ///< only the frame at the start until play()
  std::function<void()> wake;                     ///< called from workers when there is news
};

class PlaybackPipeline {
 public:
  /// Starts the workers.
  explicit PlaybackPipeline(PlaybackPipelineSettings settings);
  /// Cancels and joins the workers.
  ~PlaybackPipeline();
  PlaybackPipeline(const PlaybackPipeline&) = delete;
  PlaybackPipeline& operator=(const PlaybackPipeline&) = delete;

  MediaTime start() const { return settings_.start; }  ///< composition time where it starts
  double rate() const { return settings_.rate; }        ///< its rate
  bool hasVideo() const { return hasVideo_; }           ///< it composes pictures
  /// The composition time between two output frames (frame duration x rate).
  MediaTime frameStep() const { return step_; }
  const std::shared_ptr<AudioRing>& audio() const { return ring_; }  ///< the sound, for the output

  /// The oldest composed frame not taken yet, if one is ready.
  std::optional<Frame> peekFrame() const;
  /// Drops the frame peekFrame() gave.
  void popFrame();
  /// Lets a held stretch go on past its first frame and mix its sound; main thread.
  void play();
  /// Started held and play() not called yet.
  bool isHeld() const;
  /// Every picture has been composed and taken (true at once without video).
  bool videoEnded() const;
  /// The first frame is ready (or there is no picture, or none comes).
  bool isPrimed() const;
  /// A quarter of a second of composed frames waits (or every frame is composed, a worker
  /// failed, or a held stretch has its frame): playing can start with that much in hand.
  bool isFilled() const;
  /// Waits until isFilled() or the pipeline was cancelled; false when TIMEOUT passed first.
  bool waitUntilFilled(std::chrono::milliseconds timeout) const;
  /// The newest composed frame's time, invalid before the first.
  MediaTime newestFrameTime() const;
  /// Waits until a frame at or after T is composed, every frame is, the queue of composed frames
  /// is full, a worker failed or the pipeline was cancelled; false when TIMEOUT passed first.
  bool waitForFrameAt(const MediaTime& t, std::chrono::milliseconds timeout) const;
  /// What stopped a worker, if one failed.
  std::optional<MediaError> failure() const;

  /// Stops every worker soon; any thread.
  void cancel();

 private:
  struct TrackDecoder;
  struct RenderWorkers;
  MediaTime timeOf(int64_t k) const;
  void decodeTrack(TrackDecoder& decoder);
  void compose();
  void mixSound();
  void fail(const MediaError& error);
  bool pushFrame(Frame frame);
  void notify();

  const PlaybackPipelineSettings settings_;
  std::shared_ptr<const Composition> composition_;
  std::shared_ptr<const VideoComposition> videoComposition_;
  MediaTime duration_;
  MediaTime step_;
  int64_t frameCount_ = 0;  // output times before the end
  bool hasVideo_ = false;
  size_t composedAhead_ = 1;  // composed frames the queue holds
  size_t startAhead_ = 1;     // composed frames in hand before playing starts
  PixelFormat sourceFormat_ = PixelFormat::RGBA8;
  std::shared_ptr<VideoCompositionRenderContext> context_;
  std::shared_ptr<AudioRing> ring_;
  std::atomic<bool> cancelled_{false};

  mutable std::mutex mutex_;  // guards what follows, up to the threads
  mutable std::condition_variable changed_;
  std::deque<Frame> frames_;               // composed, not taken yet
  bool composedAll_ = false;
  bool primed_ = false;
  bool held_ = false;
  MediaTime newest_ = MediaTime::invalid();
  std::optional<MediaError> failure_;
  std::vector<std::shared_ptr<VideoCompositionRequest>> inflight_;

  std::vector<std::unique_ptr<TrackDecoder>> decoders_;
  size_t decodingLanes_ = 0;  // of them, those some instruction needs
  std::unique_ptr<RenderWorkers> render_;
  std::thread composer_;
  std::thread mixer_;
};

}  // namespace tovalen
