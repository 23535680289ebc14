#include "platform/av/audio_mix.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tovalen;

namespace {

MediaTime ms(int64_t v) { return MediaTime::make(v, 1000); }
MediaTimeRange span(int64_t startMs, int64_t durationMs) { return {ms(startMs), ms(durationMs)}; }

// A clip of 4 s at volume 0.5 with fades of 1 s, placed at 10 s: its steady level, then its fades,
// added in that order (the rebuild's order).
AudioMixInputParameters fadedClip() {
  AudioMixInputParameters p(3);
  p.setVolumeRamp(0.5f, 0.5f, span(11000, 2000));
  p.setVolumeRamp(0.0f, 0.5f, span(10000, 1000));
  p.setVolumeRamp(0.5f, 0.0f, span(13000, 1000));
  return p;
}

}  // namespace

TEST(AudioMixTest, VolumeAtATimeFollowsTheRampsAndIsFullOutsideThem) {
  const AudioMixInputParameters p = fadedClip();
  const std::vector<std::pair<int64_t, float>> table = {
      {0, 1.0f},        // before the clip: full level
      {9999, 1.0f},
      {10000, 0.0f},    // the fade-in starts silent
      {10250, 0.125f},
      {10500, 0.25f},
      {11000, 0.5f},    // the steady level
      {12000, 0.5f},
      {12999, 0.5f},
      {13000, 0.5f},    // the fade-out starts at the level
      {13500, 0.25f},
      {13900, 0.05f},
      {14000, 1.0f},    // after the clip (its end excluded): full level again
      {20000, 1.0f},
  };
  for (const auto& [t, volume] : table) EXPECT_NEAR(p.volumeAtTime(ms(t)), volume, 1e-6) << t << " ms";
  EXPECT_EQ(p.volumeRamps().size(), 3u);
}

TEST(AudioMixTest, SampleVolumesMatchTheVolumeAtEachSampleTime) {
  const AudioMixInputParameters p = fadedClip();
  // 100 samples at 1 kHz around the fade-in's end and the start of the steady level.
  std::vector<float> gains(100);
  p.volumesForSamples(10950, 1000, 100, gains.data());
  for (int i = 0; i < 100; ++i) EXPECT_NEAR(gains[i], p.volumeAtTime(ms(10950 + i)), 1e-6) << i;
  // At 48 kHz, the first sample of the fade-out (13 s) and the last of the clip.
  std::vector<float> edge(3);
  p.volumesForSamples(13 * 48000 - 1, 48000, 3, edge.data());
  EXPECT_NEAR(edge[0], 0.5f, 1e-6);
  EXPECT_NEAR(edge[1], 0.5f, 1e-6);
  EXPECT_NEAR(edge[2], 0.5f - 0.5f / 48000, 1e-6);
  p.volumesForSamples(14 * 48000 - 1, 48000, 2, edge.data());
  EXPECT_NEAR(edge[0], 0.5f / 48000, 1e-6);
  EXPECT_EQ(edge[1], 1.0f);
}

TEST(AudioMixTest, TheLaterRampWinsWhereRampsOverlapAndEmptyRampsAreIgnored) {
  AudioMixInputParameters p(1);
  p.setVolumeRamp(0.2f, 0.2f, span(0, 2000));
  p.setVolumeRamp(0.8f, 0.8f, span(1000, 2000));
  p.setVolumeRamp(0.0f, 0.0f, span(500, 0));
  p.setVolumeRamp(0.0f, 0.0f, MediaTimeRange::invalid());
  EXPECT_EQ(p.volumeRamps().size(), 2u);
  EXPECT_NEAR(p.volumeAtTime(ms(500)), 0.2f, 1e-6);
  EXPECT_NEAR(p.volumeAtTime(ms(1500)), 0.8f, 1e-6);
  std::vector<float> gains(4);
  p.volumesForSamples(0, 2, 4, gains.data());  // samples at 0, 0.5, 1 and 1.5 s
  EXPECT_EQ(gains, (std::vector<float>{0.2f, 0.2f, 0.8f, 0.8f}));
}

TEST(AudioMixTest, AMixLooksUpParametersByTrack) {
  AudioMix mix;
  AudioMixInputParameters quiet(2);
  quiet.setVolumeRamp(0.25f, 0.25f, span(0, 1000));
  mix.setInputParameters({AudioMixInputParameters(1), quiet});
  EXPECT_EQ(mix.volumeAtTime(1, ms(500)), 1.0f) << "parameters without ramps: full level";
  EXPECT_EQ(mix.volumeAtTime(2, ms(500)), 0.25f);
  EXPECT_EQ(mix.volumeAtTime(9, ms(500)), 1.0f) << "a track without parameters: full level";
  ASSERT_NE(mix.inputParametersForTrackID(2), nullptr);
  EXPECT_EQ(mix.inputParametersForTrackID(9), nullptr);
  EXPECT_EQ(mix.inputParameters().size(), 2u);
}
