// What a rebuilt item sounds like: the engine rebuilds a timeline of sound clips and the offline
// renderer plays the item it handed over; the levels of the rendered samples show each clip's
// volume and fades.
#include "engine_test_support.h"

#include "platform/av/composition_renderer.h"
#include "platform/av/player_item.h"
#include "support/media_fixtures.h"

#include <cmath>
#include <variant>
#include <vector>

namespace tovalen::test {
namespace {

constexpr int kRate = 48000;

// Root mean square of SAMPLES from FROM to TO seconds.
double level(const std::vector<float>& samples, double from, double to) {
  const auto first = static_cast<size_t>(from * kRate);
  const auto last = std::min(samples.size(), static_cast<size_t>(to * kRate));
  double sum = 0;
  for (size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
  return last > first ? std::sqrt(sum / double(last - first)) : 0.0;
}

using RebuildRenderTest = EngineTest;

TEST_F(RebuildRenderTest, VolumesAndFadesAreHeardInTheRenderedSound) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString tone = makeMedia(workDir.filePath(QStringLiteral("tone.wav")),
                                 {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=8", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(tone.isEmpty());
  const auto clip = [&](double start, double seconds) {
    EditorTrack t = makeClip(start, seconds, 0, QUrl::fromLocalFile(tone));
    t.isAudioOnly = true;
    return t;
  };
  // On one lane: 4 s at half level with 1 s fades, then 2 s at a quarter, then 2 s at full level.
  EditorTrack faded = clip(0, 4);
  faded.volume = 0.5f;
  faded.fadeInDuration = 1;
  faded.fadeOutDuration = 1;
  EditorTrack quiet = clip(4, 2);
  quiet.volume = 0.25f;
  const EditorTrack full = clip(6, 2);
  engine->setTracks({faded, quiet, full});
  engine->updateMasterDuration();
  bool done = false;
  engine->rebuildComposition([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  const auto item = player()->currentItem();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(engine->audioTrackMap().value(faded.id()), engine->audioTrackMap().value(full.id()));

  CompositionRenderer renderer(*item);
  renderer.setAudioSettings({kRate, 1, 4800});
  std::vector<float> samples;
  for (;;) {
    MediaPull pull = renderer.nextAudioBuffer();
    if (std::holds_alternative<MediaSourceEnd>(pull)) break;
    ASSERT_TRUE(std::holds_alternative<AudioBuffer>(pull)) << std::get<MediaError>(pull).description.toStdString();
    const AudioBuffer& buffer = std::get<AudioBuffer>(pull);
    const auto* data = reinterpret_cast<const float*>(buffer.planes.at(0).constData());
    samples.insert(samples.end(), data, data + buffer.frameCount);
  }
  ASSERT_GE(samples.size(), size_t(8 * kRate - kRate / 100));

  // The tone's own level (a sine of amplitude 1/8), against which each stretch is measured.
  const double source = 0.125 / std::sqrt(2.0);
  const auto gain = [&](double from, double to) { return level(samples, from, to) / source; };
  EXPECT_NEAR(gain(0.0, 0.1), 0.025, 0.01);   // the fade-in's first tenth: 0 -> 0.05
  EXPECT_NEAR(gain(0.45, 0.55), 0.25, 0.02);  // half-way up
  EXPECT_NEAR(gain(1.5, 2.5), 0.5, 0.02);     // the steady level
  EXPECT_NEAR(gain(3.45, 3.55), 0.25, 0.02);  // half-way down
  EXPECT_NEAR(gain(3.9, 4.0), 0.025, 0.01);   // the fade-out's last tenth
  EXPECT_NEAR(gain(4.2, 5.8), 0.25, 0.02);    // the quieter clip
  EXPECT_NEAR(gain(6.2, 7.8), 1.0, 0.03);     // full level after both, on the same lane
}

}  // namespace
}  // namespace tovalen::test
