// The speed change of sound: it lasts the input's length over the speed, and each onset is heard at
// its time over the speed, however the frames of the stretch fall around it.
#include "platform/av/audio_time_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace tovalen;

namespace audio_time_stretch_test {

// VALUE less as many whole frames of the stretch at SPEED (10 ms of output, 10 ms x SPEED of input)
// as keep it at LEAST or more: a beep moved by it falls on the same phase of the frames.
double lessWholeFrames(double value, double least, double speed) {
  const double frame = 0.01 * speed;
  return value - std::max(0.0, std::floor((value - least) / frame + 1e-9)) * frame;
}

// When each beep starts, in seconds, for a stretch to SPEED: 0.373 s apart from 0.5 s on, on every
// phase of the frames; four of them at the slowest speeds (20 s of output), twenty elsewhere, with
// the hiss before and between them cut short there by whole frames (the same phases) to what
// keeps each beep's stretched sound 50 ms of quiet before the next and out of the span the
// stretch looks for the next one's start in.
std::vector<double> beepStarts(double speed) {
  const bool slowest = speed < 0.2;
  const double lead = slowest ? 0.5 : lessWholeFrames(0.5, 0.1 + 0.1 * speed, speed);
  const double spacing = slowest ? 0.373 : lessWholeFrames(0.373, 0.15 + 0.07 * speed, speed);
  std::vector<double> starts;
  for (int k = 0; k < (slowest ? 4 : 20); ++k) starts.push_back(lead + spacing * k);
  return starts;
}

// Stereo sound at RATE for SECONDS: 50 ms beeps of 1 kHz at half scale at STARTS over a faint hiss
// (-80 dB, as a codec leaves around a beat), on both channels.
std::vector<float> beeps(int rate, double seconds, const std::vector<double>& starts) {
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> hiss(-1e-4f, 1e-4f);
  std::vector<float> out(size_t(std::lround(seconds * rate)) * 2);
  for (size_t i = 0; i < out.size() / 2; ++i) {
    const double t = double(i) / rate;
    float v = hiss(noise);
    for (double start : starts)
      if (t >= start && t < start + 0.05) v += 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * (t - start)));
    out[2 * i] = out[2 * i + 1] = v;
  }
  return out;
}

// IN stretched to play SPEED times as fast, pushed in buffers of 1024 samples as the readers push.
std::vector<float> stretched(const std::vector<float>& in, double speed, int rate) {
  auto stretch = AudioTimeStretch::create(speed, rate, 2);
  EXPECT_TRUE(stretch.ok());
  std::vector<float> out;
  if (!stretch.ok()) return out;
  for (size_t at = 0; at < in.size(); at += 2048) {
    const int frames = int(std::min<size_t>(2048, in.size() - at) / 2);
    EXPECT_FALSE(stretch.value()->push(in.data() + at, frames));
    EXPECT_FALSE(stretch.value()->pull(out));
  }
  EXPECT_FALSE(stretch.value()->push(nullptr, 0));
  EXPECT_FALSE(stretch.value()->pull(out));
  return out;
}

// The first sample above a tenth of the beeps' level after 50 ms below it, in seconds.
std::vector<double> onsets(const std::vector<float>& stereo, int rate) {
  std::vector<double> found;
  size_t quiet = size_t(rate);
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    if (std::abs(stereo[2 * i]) > 0.05f) {
      if (quiet >= size_t(rate / 20)) found.push_back(double(i) / rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

TEST(AudioTimeStretchTest, OnsetsKeepTheirTimesAtEverySpeed) {
  for (const int rate : {44100, 48000}) {
    for (const double speed : {0.1, 0.25, 0.5, 0.75, 1.5, 2.0, 4.0}) {
      SCOPED_TRACE(testing::Message() << speed << "x at " << rate << " Hz");
      const std::vector<double> starts = beepStarts(speed);
      // Past the last beep's stretched sound, and 2 s at least: the stretch forgets the input its
      // frames no longer reach from about 1.4 s on, and the beeps after that are heard in time too.
      const double seconds = std::max(2.0, starts.back() + 0.15 + 0.1 * speed);
      const std::vector<float> in = beeps(rate, seconds, starts);
      const std::vector<float> out = stretched(in, speed, rate);
      EXPECT_EQ(out.size() / 2, size_t(std::llround(double(in.size() / 2) / speed)));
      const std::vector<double> heard = onsets(out, rate);
      ASSERT_EQ(heard.size(), starts.size());
      for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_NEAR(heard[k], starts[k] / speed, 0.007) << "beep " << k << " at " << starts[k] << " s";
    }
  }
}

// A steady tone keeps its pitch, a bass note's too: frames are joined where the waveform goes on,
// which for a 40 Hz note (25 ms) lies up to half a period from the frame's own time.
TEST(AudioTimeStretchTest, TonesKeepTheirPitch) {
  constexpr int kRate = 48000;
  for (const double frequency : {40.0, 440.0}) {
    std::vector<float> in(size_t(4 * kRate) * 2);
    for (size_t i = 0; i < in.size() / 2; ++i)
      in[2 * i] = in[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * frequency * double(i) / kRate));
    for (const double speed : {0.25, 0.75, 1.5, 4.0}) {
      SCOPED_TRACE(testing::Message() << frequency << " Hz at " << speed << "x");
      const std::vector<float> out = stretched(in, speed, kRate);
      // Rising zero crossings over the middle half, where a whole number of periods lies.
      std::vector<double> crossings;
      for (size_t i = out.size() / 8 + 1; i < out.size() * 3 / 8; ++i)
        if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) crossings.push_back(double(i) / kRate);
      ASSERT_GT(crossings.size(), 10u);
      EXPECT_NEAR(double(crossings.size() - 1) / (crossings.back() - crossings.front()), frequency, frequency / 100);
    }
  }
}

// Far faster and far slower than the clips allow, and nothing at all: as long as the input over
// the speed, to the sample.
TEST(AudioTimeStretchTest, TheOutputLastsTheInputOverTheSpeed) {
  const std::vector<float> in = beeps(48000, 1.0, {0.2});
  for (const double speed : {0.01, 8.0, 100.0}) {
    SCOPED_TRACE(speed);
    EXPECT_EQ(stretched(in, speed, 48000).size() / 2, size_t(std::llround(48000 / speed)));
  }
  EXPECT_TRUE(stretched({}, 0.5, 48000).empty());
  for (const double speed : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(AudioTimeStretch::create(speed, 48000, 2).ok());
}

}  // namespace audio_time_stretch_test
