// Audio mixes: the volume of each composition audio track over time.
//
// Design:
// - A mix holds input parameters per composition audio track (by track ID); each carries volume
//   ramps: from a start volume to an end volume, linear in composition time over a half-open time
//   range. Ramps may be added in any order (a clip adds its steady level, then its fades).
// - A track plays at volume 1.0 outside every ramp of its parameters, and a track without
//   parameters plays at 1.0 throughout. (Holding a ramp's end volume after it would leave a
//   full-volume clip that follows a faded one on the same track silent.)
// - Where ramps overlap, the one added last decides.
// - A mix is a plain value; a player item keeps an immutable copy that a new mix replaces whole.
#pragma once

#include "core/media_time.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tovalen {

/// A linear change of volume over a time range.
struct VolumeRamp {
  float startVolume = 1;    ///< volume at the start of the range
  float endVolume = 1;      ///< volume the ramp reaches at the end of the range
  MediaTimeRange timeRange; ///< composition time, end excluded
};

/// The volume envelope of one composition audio track.
class AudioMixInputParameters {
 public:
  /// Parameters without ramps for the composition track TRACKID.
  explicit AudioMixInputParameters(int32_t trackID) : trackID_(trackID) {}

  int32_t trackID() const { return trackID_; }  ///< the composition track they apply to
  /// Adds a ramp from STARTVOLUME to ENDVOLUME over TIMERANGE; ranges that are not valid or not
  /// longer than zero are ignored.
  void setVolumeRamp(float startVolume, float endVolume, const MediaTimeRange& timeRange);
  /// The ramps in the order they were added.
  const std::vector<VolumeRamp>& volumeRamps() const { return ramps_; }
  /// The volume at composition time T (1.0 outside every ramp).
  float volumeAtTime(const MediaTime& t) const;
  /// Writes the volume of COUNT samples at RATE from sample FIRSTSAMPLE (sample n is at n / RATE
  /// seconds of composition time) into GAINS.
  void volumesForSamples(int64_t firstSample, int rate, int count, float* gains) const;

 private:
  int32_t trackID_;
  std::vector<VolumeRamp> ramps_;
};

/// A set of input parameters, at most one per track.
class AudioMix {
 public:
  /// Replaces the input parameters; where two name the same track, the later one counts.
  void setInputParameters(std::vector<AudioMixInputParameters> parameters);
  /// The input parameters, in the order given.
  const std::vector<AudioMixInputParameters>& inputParameters() const { return parameters_; }
  /// The parameters of track TRACKID, or null.
  const AudioMixInputParameters* inputParametersForTrackID(int32_t trackID) const;
  /// The volume of track TRACKID at composition time T (1.0 without parameters or ramps).
  float volumeAtTime(int32_t trackID, const MediaTime& t) const;

 private:
  std::vector<AudioMixInputParameters> parameters_;
};

}  // namespace tovalen
