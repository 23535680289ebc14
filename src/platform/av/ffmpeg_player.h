// The real-time player: plays a PlayerItem's composition through its video composition's
// compositor and its audio mix, on FFmpeg.
//
// Each stretch of playback (from a seek, a new item or a new rate) is a PlaybackPipeline whose
// workers decode, compose and mix ahead. The sound goes to an AudioOutput, and the frames it has
// played are the clock: the picture shown is the newest composed frame whose time the sound has
// reached, checked on a ticker of the player's Clock; frames whose time passed before they were
// shown are counted as dropped. Until a new pipeline has its first frame the previous picture
// stays on screen, so a seek or a new item never flashes black; the sound, and with it the
// clock, starts once the pipeline has a quarter of a second of composed frames, so sound and
// picture start together with frames in hand. While paused, a pipeline holds the frame at its
// start and does no more until playback starts. Seeks are exact (exactness satisfies every tolerance): the frame at
// the target is decoded forward from the key frame before it. Rates above 0 play the pictures
// at those times and the sound time-stretched with its pitch kept. A pipeline that is dropped is
// cancelled at once and wound down on a pool thread. The lanes' readers outlive the pipelines:
// the next pipeline of the item goes on with the files and decoders they have open.
//
// Items become ready to play once their first frame (or, without pictures, their sound) is on
// its way, and failed with the reader's or compositor's error when a worker fails; a failed item
// stops playback. See Player for the rest of the contract.
#pragma once

#include "platform/av/audio_output.h"
#include "platform/av/player.h"
#include "platform/system/clock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace tovalen {

class LaneReaderShelf;
class PlaybackPipeline;
class VideoCompositing;

class FFmpegPlayer : public Player {
  Q_OBJECT

 public:
  /// A stopped player without an item, timed by CLOCK and playing its sound through OUTPUT.
  FFmpegPlayer(std::shared_ptr<Clock> clock, std::unique_ptr<AudioOutput> output, QObject* parent = nullptr);
  ~FFmpegPlayer() override;

  std::shared_ptr<PlayerItem> currentItem() const override;
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
  float rate() const override { return rate_; }
  void setRate(float rate) override;
  MediaTime currentTime() const override;
  void seek(const MediaTime& target, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
            SeekCompletion completion) override;
  void stopAndRelease() override;
  Frame currentFrame() const override { return shown_; }
  int64_t droppedFrameCount() const override { return dropped_; }

  /// Waits until the player holds AHEAD of sound and the pictures as far as that sound reaches
  /// (or their end), and before the sound starts the pictures it starts with (paused: the frame
  /// it shows), for callers that move a manual clock; false when TIMEOUT passed first.
  bool waitUntilBuffered(Clock::Duration ahead, std::chrono::milliseconds timeout) const;
  /// True while a seek waits for its frame.
  bool hasPendingSeek() const { return static_cast<bool>(pendingSeek_); }

 private:
  MediaTime itemDuration() const;
  MediaTime clampToItem(const MediaTime& t) const;
  void startPipeline(const MediaTime& from);
  void retirePipeline();
  void onWake(uint64_t generation);
  void showFirstFrame();
  void startSoundWhenReady();
  void present(const MediaTime& upTo);
  void show(Frame frame);
  void tick();
  void updateTicker();
  void reachEnd();
  void failItem(const MediaError& error);
  void windDown();
  void releaseReaders();

  std::shared_ptr<Clock> clock_;
  std::unique_ptr<AudioOutput> output_;
  mutable std::mutex mutex_;  // guards item_ and pipeline_, which stopAndRelease() reads off the main thread
  std::shared_ptr<PlayerItem> item_;
  std::shared_ptr<PlaybackPipeline> pipeline_;
  std::shared_ptr<VideoCompositing> compositor_;  // of the current item
  std::shared_ptr<LaneReaderShelf> readers_;      // of the current item
  uint64_t generation_ = 0;                       // of pipeline_: wake-ups of older ones are stale
  float rate_ = 0.0f;
  bool firstShown_ = false;    // pipeline_'s first frame went on screen
  bool soundStarted_ = false;  // the output plays pipeline_'s sound (perhaps paused)
  MediaTime heldPosition_ = MediaTime::zero();  // the position while there is no pipeline
  Frame shown_;
  int64_t dropped_ = 0;
  SeekCompletion pendingSeek_;
  Clock::TimerId ticker_ = 0;
  Clock::Duration lastNotified_{};
};

}  // namespace tovalen
