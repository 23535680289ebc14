// A player item: one playable timeline handed to a Player.
//
// An item plays a composition (copied when the item is made, so later edits of the composition do
// not reach it), optionally drawn through a video composition, mixed with an audio mix and
// time-stretched with its pitch kept where sources play faster or slower. Items made by
// test players without media (RecordingPlayerItem) carry no composition.
//
// The item's status goes from unknown to ready-to-play or failed once its player has opened its
// sources; status and error are readable from any thread (the engine's status watch polls them off
// the main thread). The duration is indefinite until the item is ready. The audio mix may be
// replaced while the item plays (its player picks the new one up at its next buffer);
// the other settings are made before the item is handed to a player. Each item carries a serial
// number that is unique in the process, so the end-of-playback notification can name the item it
// belongs to without handing out pointers.
#pragma once

#include "core/media_time.h"
#include "platform/av/audio_mix.h"
#include "platform/av/composition.h"
#include "platform/av/video_composition.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tovalen {

enum class PlayerItemStatus { Unknown, ReadyToPlay, Failed };

/// How an item asks sources that play faster or slower to keep their pitch. Every renderer
/// stretches such sound one way, whichever is asked (`audio_time_stretch.h`: overlap-add, whose
/// timing keeps the sound in step with the picture at every speed).
enum class AudioTimePitchAlgorithm {
  TimeDomain,  ///< the default: overlap-add time stretching
  Spectral,    ///< phase-vocoder time stretching, for larger speed changes
};

class Player;

class PlayerItem {
 public:
  /// An item without a composition (for test items that drive their own status).
  PlayerItem();
  /// An item that plays a copy of ASSET.
  explicit PlayerItem(const Composition& asset);
  virtual ~PlayerItem();
  PlayerItem(const PlayerItem&) = delete;
  PlayerItem& operator=(const PlayerItem&) = delete;

  /// Process-wide unique number of this item (never 0).
  uint64_t serial() const { return serial_; }

  /// Unknown, ready to play or failed; thread-safe.
  PlayerItemStatus status() const { return status_.load(); }
  /// The failure's description when the item failed with an error; thread-safe.
  std::optional<QString> error() const;
  /// The length of the item; indefinite until it is ready (then its composition's duration).
  virtual MediaTime duration() const;

  /// The composition played, or null for an item without one.
  const std::shared_ptr<const Composition>& composition() const { return composition_; }

  /// The video composition, or null (then the item shows no picture); thread-safe.
  std::shared_ptr<const VideoComposition> videoComposition() const;
  /// Sets (a copy of) the video composition, or none; before the item is handed to a player.
  void setVideoComposition(std::optional<VideoComposition> videoComposition);
  /// The audio mix, or null (every track at full volume); thread-safe.
  std::shared_ptr<const AudioMix> audioMix() const;
  /// Replaces the audio mix with (a copy of) MIX, or none; also while playing; thread-safe.
  void setAudioMix(std::optional<AudioMix> mix);
  /// The pitch algorithm of sources that play faster or slower; thread-safe.
  AudioTimePitchAlgorithm audioTimePitchAlgorithm() const { return pitchAlgorithm_.load(); }
  /// Sets the pitch algorithm; before the item is handed to a player.
  void setAudioTimePitchAlgorithm(AudioTimePitchAlgorithm algorithm) { pitchAlgorithm_.store(algorithm); }

 protected:
  /// Moves the item to STATUS (with ERROR for a failure); thread-safe.
  void setStatus(PlayerItemStatus status, std::optional<QString> error = std::nullopt);

 private:
  friend class Player;
  const uint64_t serial_;
  const std::shared_ptr<const Composition> composition_;
  std::atomic<PlayerItemStatus> status_{PlayerItemStatus::Unknown};
  std::atomic<AudioTimePitchAlgorithm> pitchAlgorithm_{AudioTimePitchAlgorithm::TimeDomain};
  mutable std::mutex mutex_;  // guards the error, the video composition and the audio mix
  std::optional<QString> error_;
  std::shared_ptr<const VideoComposition> videoComposition_;
  std::shared_ptr<const AudioMix> audioMix_;
};

}  // namespace tovalen
