// A clip played slower or faster exports with its sound in step with its picture: each beep of a
// clip whose beeps and white flashes come together is heard within 10 ms of when its flash first
// shows, at each speed, where both land at the clip's times divided by the speed.
#include "export_support.h"

#include <algorithm>

namespace tovalen::test {
namespace speed_sync_test {

using SpeedSyncTest = ExportTest;

// When each run of white pictures of MOVIE starts, in seconds, as ffmpeg decodes it.
std::vector<double> flashTimes(const QString& movie) {
  const QStringList times = ffprobe({"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", movie})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QByteArray grey = ffmpegOutput({"-i", movie, "-vf", "scale=16:16,format=gray", "-fps_mode", "passthrough", "-f",
                                        "rawvideo", "-pix_fmt", "gray"});
  std::vector<double> flashes;
  bool white = false;
  for (qsizetype n = 0; n < times.size() && (n + 1) * 256 <= grey.size(); ++n) {
    const bool now = static_cast<uint8_t>(grey[n * 256 + 8 * 16 + 8]) > 128;
    if (now && !white) flashes.push_back(times[n].toDouble());
    white = now;
  }
  return flashes;
}

TEST_F(SpeedSyncTest, BeepsStayWithTheirFlashesAtEverySpeed) {
  TOVALEN_REQUIRE_FFMPEG();
  // 30 fps: one white picture and a 50 ms 1 kHz beep at 0.4, 1.2 and 2.0 s, pictures whose
  // numbers (12, 36, 60) every speed below shows.
  const QString clip =
      makeMedia(workDir.filePath(QStringLiteral("flash.mp4")),
                {"-f", "lavfi", "-i",
                 "color=c=black:s=160x90:r=30:d=2.4,format=yuv420p,drawbox=c=white:t=fill:enable='lt(mod(t+0.40001,0.8),0.02)'",
                 "-f", "lavfi", "-i", "aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t+0.40001,0.8),0.05)':s=48000:d=2.4", "-c:v",
                 "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  ASSERT_FALSE(clip.isEmpty());
  const std::vector<double> flashes = flashTimes(clip);
  const std::vector<double> beeps = beepOnsets(decodeTimeline(clip));
  ASSERT_EQ(flashes.size(), 3u);
  ASSERT_EQ(beeps.size(), 3u);
  for (size_t k = 0; k < 3; ++k) ASSERT_NEAR(beeps[k], flashes[k], 0.001) << "the clip's own beep " << k;

  importFile(clip);
  const QUuid video = engine->tracks().front().id();
  for (const float speed : {0.5f, 0.75f, 1.5f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "at " << speed << "x");
    engine->changeSpeed(video, speed);
    ASSERT_TRUE(runUntil([&] { return !engine->hasPendingWork(); }));
    const QString movie = exportAll(QStringLiteral("speed %1.mp4").arg(speed));
    ASSERT_FALSE(movie.isEmpty());
    const std::vector<double> shown = flashTimes(movie);
    const std::vector<double> heard = beepOnsets(decodeTimeline(movie));
    ASSERT_EQ(shown.size(), 3u);
    ASSERT_EQ(heard.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(shown[k], flashes[k] / speed, 0.5 / 30) << "flash " << k;
      EXPECT_NEAR(heard[k], shown[k], 0.010) << "beep " << k << " is " << (heard[k] - shown[k]) * 1000 << " ms from its flash";
    }
  }
}

}  // namespace speed_sync_test
}  // namespace tovalen::test
