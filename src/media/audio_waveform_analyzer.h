// AudioWaveformAnalyzer: the loudness levels the timeline draws as a clip's waveform.
//
// Design:
// - One level per window of decoded samples (all channels interleaved), each the root mean
//   square of the window in single precision, samples scaled by 1 / 32767. The samples stand
//   where their times put them in the span: silence fills the span before the track's first
//   sample (a sound that starts after the file's picture), the holes in its timestamps and the
//   rest of the span after its last sample, so each level is the sound at its time. The window
//   length follows from the exact number of samples N of the span and the target count
//   T = clamp(trunc(seconds x 20), 300, 3000): W = N / T (integer division), or 1 when T > N.
// - Samples are kept as 16-bit integers (the levels are the same as from floats: the scaling is
//   applied while summing). Spans of up to `maxHeldSamples` samples are decoded once and held;
//   longer spans are decoded twice instead (first counting N, then reducing window by window),
//   so a two-hour track needs no more memory than a short one.
// - `generateWaveform` blocks: call it from a worker. `generateWaveformAsync` runs it on Qt's
//   global pool and reports on the main thread.
#pragma once

#include "platform/av/asset.h"
#include "core/media_error.h"
#include "core/media_time.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class AudioWaveformAnalyzer {
 public:
  /// Levels of the audio track AUDIOTRACKINDEX of ASSET (an index out of range means the first
  /// audio track) over TIMERANGE (none, or a duration that is not positive: the whole asset).
  /// Errors: no audio track ("Tovalen", 404, "noAudioTrack"); a span whose length is not a
  /// finite number ("Tovalen", 400, "invalidTimeRange"); the asset's own load errors; the
  /// reader's error when the audio cannot be read to the end (damaged or cut-off file).
  MediaResult<std::vector<float>> generateWaveform(const std::shared_ptr<Asset>& asset,
                                                   const std::optional<MediaTimeRange>& timeRange,
                                                   int audioTrackIndex) const;

  /// generateWaveform on a worker; DONE runs on the main thread while CONTEXT lives.
  void generateWaveformAsync(std::shared_ptr<Asset> asset, std::optional<MediaTimeRange> timeRange,
                             int audioTrackIndex, QObject* context,
                             std::function<void(MediaResult<std::vector<float>>)> done) const;

  /// Target level count for a span of SECONDS (finite): trunc(seconds x 20) within [300, 3000].
  static int targetLevelCount(double seconds);
  /// The reduction: RMS per window over N interleaved 16-bit samples for target count T.
  static std::vector<float> reduce(const std::vector<int16_t>& samples, int targetCount);

  /// Spans with more samples than this are decoded twice instead of being held (2 bytes each).
  static constexpr int64_t maxHeldSamples = 64LL * 1024 * 1024;
  /// Lowers the limit above (tests of the two-pass path); 0 restores it.
  void setMaxHeldSamplesForTesting(int64_t samples) { heldLimit_ = samples; }

 private:
  int64_t heldLimit_ = 0;
};

}  // namespace tovalen
