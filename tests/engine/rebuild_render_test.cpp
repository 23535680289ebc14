// What a rebuilt item sounds and looks like: the engine rebuilds a timeline and the offline
// renderer plays the item it handed over; the levels of the rendered samples show each clip's
// volume and fades, the pictures of a cross-dissolve drawn as the export draws them match
// ffmpeg's own fade.
#include "engine_test_support.h"

#include "export/export_job.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/player_item.h"
#include "render/nolt_video_instruction.h"
#include "support/media_fixtures.h"

#include <QImage>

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

class RebuildRenderTest : public EngineTest {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;

  /// Two seconds of COLOUR at 30 fps, converted and tagged as BT.709 as the export writes it (an
  /// untagged conversion would store colours outside what BT.709 can show, which each side of a
  /// comparison clips at a different point).
  QString colourClip(const QString& colour) {
    return makeMedia(workDir.filePath(colour + QStringLiteral(".mp4")),
                     {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=%2x%3:rate=30:duration=2").arg(colour).arg(kWidth).arg(kHeight),
                      "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                      "-color_trc", "bt709", "-color_range", "tv"});
  }
  /// A 1 s cross-dissolve from FIRST to SECOND (files of two seconds each, one after the other
  /// on one lane), rebuilt; the renderer draws it at kWidth x kHeight with the export's
  /// instructions. Null when the rebuild handed nothing over.
  std::unique_ptr<CompositionRenderer> dissolve(const QString& first, const QString& second) {
    const EditorTrack a = makeClip(0, 2, 0, QUrl::fromLocalFile(first));
    const EditorTrack b = makeClip(2, 2, 0, QUrl::fromLocalFile(second));
    engine->setTracks({a, b});
    engine->updateMasterDuration();
    engine->applyCrossDissolve(a.id(), b.id(), 1.0);
    if (!settle() || engine->masterDuration() != MediaTime::make(3, 1)) return nullptr;
    const auto item = player()->currentItem();
    if (!item || !item->videoComposition()) return nullptr;
    auto video = std::make_shared<VideoComposition>(*item->videoComposition());
    const auto source = NoltVideoInstruction::castInstructions(video->instructions);
    if (!source) return nullptr;
    const auto instructions = exportInstructions(*source, QSize(kWidth, kHeight), MediaTime::zero());
    video->renderSize = QSize(kWidth, kHeight);
    video->frameDuration = MediaTime::make(1, 30);
    video->instructions.assign(instructions.begin(), instructions.end());
    return std::make_unique<CompositionRenderer>(item->composition(), video, nullptr);
  }
  /// Frame N (at 30 fps) of RENDERER as RGBA.
  static QImage frame(CompositionRenderer& renderer, int n) {
    MediaResult<Frame> drawn = renderer.frameAtTime(MediaTime::make(n, 30));
    EXPECT_TRUE(drawn.ok()) << drawn.error().description.toStdString();
    return drawn.ok() ? drawn->toImage().convertToFormat(QImage::Format_RGBA8888) : QImage();
  }
};

// Peak signal-to-noise ratio in dB of RGBA picture A and the raw RGBA bytes B, over red, green
// and blue.
double psnr(const QImage& a, const QByteArray& b) {
  if (a.isNull() || qsizetype(a.width()) * a.height() * 4 != b.size()) return 0;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* row = a.constScanLine(y);
    for (int x = 0; x < a.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = double(row[x * 4 + c]) - double(uint8_t(b[(qsizetype(y) * a.width() + x) * 4 + c]));
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * a.width() * a.height());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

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

namespace tovalen::test {
namespace {

TEST_F(RebuildRenderTest, ADissolveBetweenWhiteClipsStaysWhite) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString white = colourClip(QStringLiteral("white"));
  ASSERT_FALSE(white.isEmpty());
  const auto renderer = dissolve(white, white);
  ASSERT_NE(renderer, nullptr);
  // Half-way (1.5 s) the clip behind is opaque and the one in front half there: the picture is
  // the white of either clip alone (as at 0.5 s), within a level. A mix that fades both, or
  // darkens by a premultiplied alpha, shows grey here.
  const QImage alone = frame(*renderer, 15);
  const QImage middle = frame(*renderer, 45);
  ASSERT_FALSE(alone.isNull() || middle.isNull());
  int darkest = 255;
  int widest = 0;
  for (int y = 0; y < middle.height(); ++y) {
    const uchar* row = middle.constScanLine(y);
    const uchar* reference = alone.constScanLine(y);
    for (int x = 0; x < middle.width() * 4; ++x) {
      darkest = std::min<int>(darkest, reference[x]);
      widest = std::max(widest, std::abs(int(row[x]) - int(reference[x])));
    }
  }
  EXPECT_GE(darkest, 250);  // the clip's own white
  EXPECT_LE(widest, 1);
}

TEST_F(RebuildRenderTest, ADissolveMatchesFfmpegsFade) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString red = colourClip(QStringLiteral("red"));
  const QString blue = colourClip(QStringLiteral("blue"));
  ASSERT_FALSE(red.isEmpty());
  ASSERT_FALSE(blue.isEmpty());
  const auto renderer = dissolve(red, blue);
  ASSERT_NE(renderer, nullptr);
  // Before, at its start, through and after the dissolve.
  for (int n : {15, 30, 36, 45, 54, 75}) {
    const QByteArray expected = ffmpegOutput(
        {"-i", red, "-i", blue, "-filter_complex",
         QStringLiteral("[0:v][1:v]xfade=transition=fade:duration=1:offset=1,select=eq(n\\,%1)").arg(n), "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "rgba"});
    EXPECT_GE(psnr(frame(*renderer, n), expected), 35.0) << "frame " << n;
  }
}

}  // namespace
}  // namespace tovalen::test
