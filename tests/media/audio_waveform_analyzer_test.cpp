#include "media/audio_waveform_analyzer.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovalen;
using tovalen::test::makeMedia;

namespace {

// The levels as defined, computed straight from the samples.
std::vector<float> referenceLevels(const std::vector<int16_t>& s, int target) {
  const int64_t n = static_cast<int64_t>(s.size());
  std::vector<float> out;
  if (n == 0) return out;
  const int64_t w = target <= n ? n / target : 1;
  for (int64_t start = 0; start < n; start += w) {
    const int64_t end = std::min(start + w, n);
    float sum = 0;
    for (int64_t i = start; i < end; ++i) {
      const float x = float(s[i]) / 32767.0f;
      sum += x * x;
    }
    out.push_back(std::sqrt(sum / float(end - start)));
  }
  return out;
}

// Interleaved 16-bit samples of FILE's first audio track, decoded by the ffmpeg CLI.
std::vector<int16_t> rawSamples(const QString& file) {
  const QByteArray b = tovalen::test::ffmpegOutput({"-i", file, "-map", "0:a:0", "-f", "s16le"});
  std::vector<int16_t> s(static_cast<size_t>(b.size() / 2));
  std::memcpy(s.data(), b.constData(), s.size() * 2);
  return s;
}

class AudioWaveformAnalyzerTest : public tovalen::test::MediaFileTest {
 protected:
  // 15 s of a stereo 48 kHz tone as 16-bit PCM, so the file holds exactly the samples we compare.
  QString tone() {
    return makeMedia(path("tone.wav"), {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=15",
                                        "-af", "volume=3", "-ac", "2", "-c:a", "pcm_s16le"});
  }
};

MediaTimeRange rangeOf(int64_t startMs, int64_t durationMs) {
  return {MediaTime::make(startMs, 1000), MediaTime::make(durationMs, 1000)};
}

}  // namespace

TEST_F(AudioWaveformAnalyzerTest, LevelsFollowTheWindowArithmeticOnATone) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = tone();
  ASSERT_FALSE(file.isEmpty());
  const std::vector<int16_t> all = rawSamples(file);
  ASSERT_EQ(all.size(), 15u * 48000 * 2);
  struct Case {
    int64_t startMs, durationMs;
    size_t levels;
    int target;
  } cases[] = {
      {0, 10'000, 300, 300},     // N = 960,000, W = 3,200
      {1'000, 12'345, 301, 300}, // N = 1,185,120, W = 3,950, the last window 120 samples
  };
  for (const auto& c : cases) {
    AudioWaveformAnalyzer analyzer;
    const auto levels = analyzer.generateWaveform(Asset::createForPath(file), rangeOf(c.startMs, c.durationMs), 0);
    ASSERT_TRUE(levels.ok()) << levels.error().description.toStdString();
    ASSERT_EQ(levels->size(), c.levels);
    const size_t first = static_cast<size_t>(c.startMs) * 96;  // 48 samples per ms, two channels
    const std::vector<int16_t> span(all.begin() + first, all.begin() + first + static_cast<size_t>(c.durationMs) * 96);
    const auto expected = referenceLevels(span, c.target);
    ASSERT_EQ(expected.size(), c.levels);
    for (size_t i = 0; i < c.levels; ++i) ASSERT_FLOAT_EQ((*levels)[i], expected[i]) << i;
    // A sine of amplitude A has an RMS of A / sqrt(2).
    const float peak = float(*std::max_element(span.begin(), span.end())) / 32767.0f;
    EXPECT_NEAR((*levels)[10], peak / std::sqrt(2.0f), 0.01f);

    // Decoding twice instead of holding the samples gives the same levels.
    analyzer.setMaxHeldSamplesForTesting(100'000);
    const auto streamed = analyzer.generateWaveform(Asset::createForPath(file), rangeOf(c.startMs, c.durationMs), 0);
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(*streamed, *levels);
  }
  // No range (or an empty one): the whole file, T from its 15 s = 300.
  AudioWaveformAnalyzer analyzer;
  for (const std::optional<MediaTimeRange>& r : {std::optional<MediaTimeRange>{}, std::optional(rangeOf(0, 0))}) {
    const auto levels = analyzer.generateWaveform(Asset::createForPath(file), r, 0);
    ASSERT_TRUE(levels.ok());
    EXPECT_EQ(*levels, referenceLevels(all, 300));
  }
}

TEST_F(AudioWaveformAnalyzerTest, TrackChoiceAndErrors) {
  TOVALEN_REQUIRE_FFMPEG();
  // Two audio tracks: a loud one first, a quiet one second.
  const QString two = makeMedia(path("two.mka"), {"-f", "lavfi", "-i", "sine=frequency=200:duration=2", "-f", "lavfi", "-i",
                                                  "sine=frequency=200:duration=2", "-filter_complex",
                                                  "[0:a]volume=4[a];[1:a]volume=0.25[b]", "-map", "[a]", "-map", "[b]",
                                                  "-c:a", "pcm_s16le"});
  const QString silentVideo = makeMedia(path("video.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1", "-c:v", "libx264"});
  ASSERT_FALSE(two.isEmpty());
  ASSERT_FALSE(silentVideo.isEmpty());
  AudioWaveformAnalyzer analyzer;
  auto levelAt = [&](int index) {
    const auto l = analyzer.generateWaveform(Asset::createForPath(two), std::nullopt, index);
    return l.ok() && !l->empty() ? (*l)[5] : -1.0f;
  };
  const float loud = levelAt(0), quiet = levelAt(1);
  EXPECT_GT(loud, quiet * 4);
  for (int index : {5, -1}) EXPECT_EQ(levelAt(index), loud) << index;  // out of range: the first track

  const auto none = analyzer.generateWaveform(Asset::createForPath(silentVideo), std::nullopt, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().domain, "Tovalen");
  EXPECT_EQ(none.error().code, 404);
  EXPECT_EQ(none.error().description, "noAudioTrack");

  const MediaTimeRange infinite{MediaTime::zero(), MediaTime::positiveInfinity()};
  const auto endless = analyzer.generateWaveform(Asset::createForPath(two), infinite, 0);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().code, 400);

  const auto afterEnd = analyzer.generateWaveform(Asset::createForPath(two), rangeOf(10'000, 1'000), 0);
  ASSERT_TRUE(afterEnd.ok());
  EXPECT_TRUE(afterEnd->empty());

  EXPECT_FALSE(analyzer.generateWaveform(Asset::createForPath(path("missing.wav")), std::nullopt, 0).ok());
}

// Every level stands where its sound is: a sound that starts half a second after the picture,
// ends before it, or has a hole in its timestamps is silent there, and the levels keep their
// times after it (one level every 10 ms of the 3 s span; the tone at 44.1 kHz in packets of
// 1,024 samples).
TEST_F(AudioWaveformAnalyzerTest, EachLevelStandsAtItsTime) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString late = makeMedia(path("late.mkv"), {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=3", "-itsoffset",
                                                    "0.5", "-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-af",
                                                    "volume=4", "-c:v", "libx264", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(late.isEmpty());
  const QString gap = tovalen::test::makeAudioGapCopy(late, path("gap.mkv"), 1.5, 0.5);
  ASSERT_FALSE(gap.isEmpty());
  struct Case {
    QString file;
    std::vector<std::pair<double, double>> loud;  // seconds
  } cases[] = {{late, {{0.5, 2.5}}}, {gap, {{0.5, 1.5}, {2.0, 3.0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const auto levels = AudioWaveformAnalyzer().generateWaveform(Asset::createForPath(c.file), rangeOf(0, 3000), 0);
    ASSERT_TRUE(levels.ok()) << levels.error().description.toStdString();
    ASSERT_EQ(levels->size(), 300u);
    for (size_t i = 0; i < levels->size(); ++i) {
      const double t = (double(i) + 0.5) * 0.01;
      bool loud = false, edge = false;
      for (const auto& [from, to] : c.loud) {
        loud = loud || (from <= t && t < to);
        // The hole opens at a packet's start, up to 23 ms after 1.5 s.
        edge = edge || std::abs(t - from) < 0.03 || std::abs(t - to) < 0.03;
      }
      if (!edge) {
        EXPECT_EQ((*levels)[i] > 0.1f, loud) << "at " << t << " s: " << (*levels)[i];
      }
    }
  }
}

TEST(AudioWaveformReduction, WindowsAndExtremes) {
  struct {
    double seconds;
    int target;
  } targets[] = {{10, 300}, {12.345, 300}, {60, 1200}, {200, 3000}, {0, 300}, {149.99, 2999}};
  for (const auto& t : targets) EXPECT_EQ(AudioWaveformAnalyzer::targetLevelCount(t.seconds), t.target) << t.seconds;

  // Fewer samples than the target: one level per sample, its absolute value.
  std::vector<int16_t> few(100);
  for (int i = 0; i < 100; ++i) few[i] = static_cast<int16_t>((i - 50) * 300);
  const auto levels = AudioWaveformAnalyzer::reduce(few, 300);
  ASSERT_EQ(levels.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(levels[i], std::abs(float(few[i])) / 32767.0f);

  // Full-scale negative samples reach just above 1; silence is 0.
  std::vector<int16_t> extremes(600, -32768);
  std::fill(extremes.begin() + 300, extremes.end(), 0);
  const auto e = AudioWaveformAnalyzer::reduce(extremes, 2);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NEAR(e[0], 1.0000305f, 1e-6);
  EXPECT_EQ(e[1], 0.0f);
  EXPECT_TRUE(AudioWaveformAnalyzer::reduce({}, 300).empty());
}
