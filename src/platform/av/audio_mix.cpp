/*
 * Works out how loud a track is, either at one time or for a run of samples, from a list of linear
 * ramps. Single times search the ramps from the newest back and stop at the first hit, while
 * sample runs paint them oldest first; both therefore let the ramp added last win. Gain stays 1.0
 * where no ramp applies.
 */
#include "platform/av/audio_mix.h"

#include <algorithm>

namespace tovalen {

namespace {

// The first sample n (at RATE) with n / RATE >= T: the ceiling of T x RATE.
int64_t firstSampleAtOrAfter(const MediaTime& t, int rate) {
  // The product is taken in 128 bits because a 64-bit value times a rate could overflow. Division
  // truncates toward zero, which already is the ceiling for negative times, so just positive
  // remainders add one: 1001/30000 s at 48000 is 1601.6 and gives 1602, while -1601.6 gives -1601.
  const __int128 num = static_cast<__int128>(t.value()) * rate;
  const __int128 den = t.timescale();
  __int128 q = num / den;
  if (num % den != 0 && num > 0) ++q;
  return static_cast<int64_t>(q);
}

float rampVolume(const VolumeRamp& r, double seconds) {
  const double fraction = (seconds - r.timeRange.start.seconds()) / r.timeRange.duration.seconds();
  return static_cast<float>(r.startVolume + (double(r.endVolume) - double(r.startVolume)) * fraction);
}

}  // namespace

void AudioMixInputParameters::setVolumeRamp(float startVolume, float endVolume, const MediaTimeRange& timeRange) {
  // A zero duration must not get in, since rampVolume divides by it.
  if (!timeRange.isValid() || !timeRange.start.isNumeric() || !timeRange.duration.isNumeric() ||
      timeRange.duration <= MediaTime::zero())
    return;
  ramps_.push_back({startVolume, endVolume, timeRange});
}

float AudioMixInputParameters::volumeAtTime(const MediaTime& t) const {
  for (auto it = ramps_.rbegin(); it != ramps_.rend(); ++it)
    if (it->timeRange.containsTime(t)) return rampVolume(*it, t.seconds());
  return 1.0f;
}

void AudioMixInputParameters::volumesForSamples(int64_t firstSample, int rate, int count, float* gains) const {
  std::fill(gains, gains + count, 1.0f);
  if (rate <= 0) return;
  // In the order added, so a later ramp overwrites an earlier one where they overlap.
  for (const VolumeRamp& r : ramps_) {
    // Both ends round up, so a sample exactly on the end belongs to the next ramp, and ramps that
    // touch neither share nor skip one.
    const int64_t from = std::max(firstSample, firstSampleAtOrAfter(r.timeRange.start, rate));
    const int64_t to = std::min(firstSample + count, firstSampleAtOrAfter(r.timeRange.end(), rate));
    for (int64_t n = from; n < to; ++n)
      gains[n - firstSample] = rampVolume(r, static_cast<double>(n) / rate);
  }
}

void AudioMix::setInputParameters(std::vector<AudioMixInputParameters> parameters) { parameters_ = std::move(parameters); }

const AudioMixInputParameters* AudioMix::inputParametersForTrackID(int32_t trackID) const {
  for (auto it = parameters_.rbegin(); it != parameters_.rend(); ++it)
    if (it->trackID() == trackID) return &*it;
  return nullptr;
}

float AudioMix::volumeAtTime(int32_t trackID, const MediaTime& t) const {
  const AudioMixInputParameters* p = inputParametersForTrackID(trackID);
  return p ? p->volumeAtTime(t) : 1.0f;
}

}  // namespace tovalen
