// Changes the speed of interleaved float PCM while keeping its pitch (libavfilter: `atempo` for
// the time-domain algorithm, `rubberband` for the spectral one where FFmpeg has it, else
// `atempo`). Used where a composition segment plays its source faster or slower.
#pragma once

#include "core/media_error.h"
#include "platform/av/player_item.h"

#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class AudioTimeStretch {
 public:
  /// A stretcher that plays SPEED times as fast (> 0) for RATE samples per second in CHANNELS.
  static MediaResult<std::unique_ptr<AudioTimeStretch>> create(double speed, int rate, int channels,
                                                               AudioTimePitchAlgorithm algorithm);
  ~AudioTimeStretch();
  AudioTimeStretch(const AudioTimeStretch&) = delete;
  AudioTimeStretch& operator=(const AudioTimeStretch&) = delete;

  /// Feeds FRAMES samples per channel from SAMPLES (interleaved); FRAMES 0 marks the end of the input.
  std::optional<MediaError> push(const float* samples, int frames);
  /// Appends the stretched samples ready so far (interleaved) to OUT.
  std::optional<MediaError> pull(std::vector<float>& out);

 private:
  AudioTimeStretch() = default;
  struct Graph;
  std::unique_ptr<Graph> graph_;
  int channels_ = 0;
  int rate_ = 0;
  int64_t pushed_ = 0;
};

}  // namespace tovalen
