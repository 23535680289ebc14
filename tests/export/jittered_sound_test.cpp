// Ogg Vorbis music, whose demuxer times a frame where Vorbis switches block size 448 samples late
// and the next one where the samples before put it, exports without dropouts: from the sound file,
// from a Theora movie's sound and from that movie's ProRes proxy, the M4A export has no more flat
// runs where the music sounds than ffmpeg's own AAC conversion of the file, and stays in step with it.
#include "export_support.h"

#include <algorithm>

namespace tovalen::test {
namespace jittered_sound_test {

constexpr int kRate = 44100;

class JitteredSoundTest : public ExportTest {
 protected:
  /// ffmpeg's own AAC conversion of SOURCE, as a file of that NAME.
  QString ffmpegConversion(const QString& source, const QString& name) {
    return makeMedia(workDir.filePath(name), {"-i", source, "-vn", "-c:a", "aac"});
  }
};

// EXPORTED has no more flat runs than CONVERTED, ffmpeg's conversion of SOURCE, and lags it by no
// more than two samples in any window.
void expectNoDropouts(const QString& exported, const QString& converted, const QString& source, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(exported.isEmpty());
  ASSERT_FALSE(converted.isEmpty());
  const std::vector<float> reference = ffmpegMono(source, kRate);
  const std::vector<float> sound = ffmpegMono(exported, kRate);
  EXPECT_LE(flatRuns(sound, reference, kRate), flatRuns(ffmpegMono(converted, kRate), reference, kRate));
  const std::vector<int> lags = windowLags(reference, sound, kRate);
  ASSERT_GE(lags.size(), 15u);
  const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
  EXPECT_LE(std::max(std::abs(*least), std::abs(*most)), 2) << "lags from " << *least << " to " << *most << " samples";
}

TEST_F(JitteredSoundTest, OggMusicExportsWithoutDropouts) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<QString> files = makeJitteredSoundFiles(workDir.filePath(QStringLiteral("jitter")), 6);
  ASSERT_EQ(files.size(), 3u);
  const QString& ogg = files[0];
  const QString& ogv = files[1];
  importFile(ogg);
  expectNoDropouts(exportSound(QStringLiteral("ogg.m4a")), ffmpegConversion(ogg, QStringLiteral("ogg-ffmpeg.m4a")), ogg,
                   "Ogg Vorbis");

  engine->resetProject();
  ASSERT_TRUE(settle());
  importFile(ogv);
  const QString converted = ffmpegConversion(ogv, QStringLiteral("ogv-ffmpeg.m4a"));
  expectNoDropouts(exportSound(QStringLiteral("ogv.m4a")), converted, ogv, "a Theora movie");
  attachProxy();
  expectNoDropouts(exportSound(QStringLiteral("proxy.m4a")), converted, ogv, "the movie's proxy");
}

}  // namespace jittered_sound_test
}  // namespace tovalen::test
