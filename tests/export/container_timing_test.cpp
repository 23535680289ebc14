// Files whose containers leave their timing to be read from their packets: an MPEG-TS capture
// whose sound runs past the length FFmpeg estimates for it. Each plays and exports as ffmpeg's
// own conversion reads it.
#include "export_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovalen::test {
namespace container_timing_test {

// Where the sound of FILE ends, from the file's start, as ffmpeg reads it: its last sample above
// a whisper.
double soundEnd(const QString& file) {
  const std::vector<float> samples = decodeTimeline(file);
  const auto loud = std::find_if(samples.rbegin(), samples.rend(), [](float s) { return std::abs(s) > 0.05f; });
  return loud == samples.rend() ? -1 : double(samples.rend() - loud) / 48000.0;
}

// A capture made as the repro makes it, 4 s long, its sound starting SOUNDOFFSET seconds
// after its picture.
struct Capture {
  const char* name;
  const char* soundOffset;
};

class CaptureSoundTest : public ExportTest, public ::testing::WithParamInterface<Capture> {};

// A capture's sound plays to its last sample, from the file and from its proxy: FFmpeg's estimate
// of its length, from the time of its last packet, leaves out that packet's own frames (an AAC
// packet of an MPEG-TS file holds several), a quarter of a second.
TEST_P(CaptureSoundTest, PlaysToItsEnd) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString capture = makeMedia(workDir.filePath(QLatin1String(GetParam().name)),
                                    {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-itsoffset", GetParam().soundOffset,
                                     "-f", "lavfi", "-i", "sine=d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                     "-f", "mpegts"});
  ASSERT_FALSE(capture.isEmpty());
  const double end = soundEnd(capture);
  // The fixture is what it stands for: FFmpeg's stated length of the sound falls short of it.
  const double stated = probeEntry(capture, "a:0", "stream=start_time").toDouble() +
                        probeEntry(capture, "a:0", "stream=duration").toDouble() -
                        probeEntry(capture, {}, "format=start_time").toDouble();
  ASSERT_GT(end, stated + 0.1);

  importFile(capture);
  EXPECT_NEAR(engine->masterDuration().seconds(), end, 0.04);
  EXPECT_NEAR(soundEnd(exportAll(QStringLiteral("file.mp4"))), end, 0.04);
  attachProxy();
  EXPECT_NEAR(soundEnd(exportAll(QStringLiteral("proxy.mp4"))), end, 0.04);
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureSoundTest,
                         ::testing::Values(Capture{"tail.ts", "0"}, Capture{"late.ts", "0.48"}),
                         [](const ::testing::TestParamInfo<Capture>& param) {
                           return std::string(param.param.soundOffset) == "0" ? "SoundWithPicture" : "SoundLate";
                         });

}  // namespace container_timing_test
}  // namespace tovalen::test
