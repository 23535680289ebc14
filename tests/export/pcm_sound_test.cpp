// PCM sound as recorders write it, its channels' places unstated: the export's sound, at 44.1 kHz,
// stays in step with ffmpeg's own conversion of the file in every 50 ms window over 20 s, from
// a sound file, from a movie's sound and from that movie's ProRes proxy.
#include "export_support.h"

#include <algorithm>

namespace tovalen::test {
namespace pcm_sound_test {

constexpr int kExportRate = 44100;

using PcmSoundTest = ExportTest;

// The sound of EXPORTED lags that of SOURCE by at most two samples in every window of 20 s.
void expectInStep(const QString& exported, const QString& source, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(exported.isEmpty());
  ASSERT_EQ(probeEntry(exported, "a:0", "stream=sample_rate").toInt(), kExportRate);
  const std::vector<int> lags = windowLags(ffmpegMono(source, kExportRate), ffmpegMono(exported, kExportRate), kExportRate);
  ASSERT_GE(lags.size(), 79u);
  const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
  EXPECT_LE(std::max(std::abs(*least), std::abs(*most)), 2) << "lags from " << *least << " to " << *most << " samples";
}

TEST_F(PcmSoundTest, TheExportStaysInStepWithTheFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QStringList noise{"-f", "lavfi", "-i", "anoisesrc=d=20:r=48000:a=0.5:seed=7", "-ac", "2", "-c:a", "pcm_s16le"};
  const QString wav = makeMedia(workDir.filePath(QStringLiteral("noise.wav")), noise);
  ASSERT_FALSE(wav.isEmpty());
  importFile(wav);
  expectInStep(exportSound(QStringLiteral("wav.m4a")), wav, "a WAV file");

  engine->resetProject();
  ASSERT_TRUE(settle());
  const QString movie = makeMedia(workDir.filePath(QStringLiteral("noise.avi")),
                                  QStringList{"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=20"} + noise + QStringList{"-c:v", "mpeg4"});
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_EQ(probeEntry(movie, "a:0", "stream=channel_layout"), QStringLiteral("unknown"));
  importFile(movie);
  expectInStep(exportSound(QStringLiteral("movie.m4a")), movie, "a movie");
  attachProxy();
  expectInStep(exportSound(QStringLiteral("proxy.m4a")), movie, "the movie's proxy");
}

}  // namespace pcm_sound_test
}  // namespace tovalen::test
