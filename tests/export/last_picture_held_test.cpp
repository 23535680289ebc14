// A clip lasts as long as its longer track, and in most movie files the sound runs on a few
// milliseconds past the last picture (AAC is stored in frames of 21 ms). Where the picture ends
// less than a frame before the clip does, the clip holds its last picture to its end: the export's
// frame there, the canvas and a snapshot show that picture as ffmpeg reads it, not the flat
// background, at the end of the clip and in a cut to a clip placed straight after it. A picture
// that ends a frame or more earlier leaves the background after it, as before.
#include "export_support.h"

#include "render/nolt_video_compositor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tovalen::test {
namespace last_picture_held_test {

// 2 s of a moving picture at 30 fps (H.264) with SOUND seconds of a tone (AAC) in an MP4 file.
QString makeSoundOutlastingClip(const QString& folder, double sound) {
  return makeMedia(QDir(folder).filePath(QStringLiteral("outlasting%1.mp4").arg(sound)),
                   {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=2", "-f", "lavfi", "-i", QStringLiteral("sine=d=%1").arg(sound),
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// The standard deviation of the grey levels of an RGBA picture: 0 for a flat one.
double deviation(const QByteArray& rgba) {
  double sum = 0, squares = 0;
  const qsizetype n = rgba.size() / 4;
  for (qsizetype i = 0; i < n; ++i) {
    const double v = (uint8_t(rgba[4 * i]) + uint8_t(rgba[4 * i + 1]) + uint8_t(rgba[4 * i + 2])) / 3.0;
    sum += v;
    squares += v * v;
  }
  return n == 0 ? 0 : std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

QByteArray background() {
  QImage flat(1280, 720, QImage::Format_RGBA8888);
  flat.fill(NoltVideoCompositor::backgroundColor());
  return rgbaBytes(flat);
}

class LastPictureHeldTest : public ExportTest {
 protected:
  // A snapshot at SECONDS, saved as NAME in the work folder, at 1280 x 720, RGBA.
  QByteArray snapshot(double seconds, const QString& name) {
    chooser->answer = workDir.filePath(name);
    bool done = false;
    engine->takeSnapshot(MediaTime::fromSeconds(seconds, 600), [&done](std::optional<QString>) { done = true; });
    EXPECT_TRUE(runUntil([&] { return done; }));
    const QImage shot(workDir.filePath(name));
    return shot.isNull() ? QByteArray() : rgbaBytes(shot.scaled(1280, 720));
  }
};

// At 2.0 s, after the last picture (1.967 s to 2.0 s): the sound of 2.01 s holds it there; the
// sound of 2.1 s leaves the background. Against ffmpeg's last picture, the picture before it
// measures 20.5 to 21 dB here, the last one held 28.5 to 31 dB, the background 4.1.
TEST_F(LastPictureHeldTest, AfterTheLastPictureTheClipShowsItWhenItEndsLessThanAFrameLater) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    double sound;
    bool held;
    int frames;  // every frame of 1/30 s that starts before the clip's end
  } cases[] = {{2.01, true, 61}, {2.1, false, 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE("sound of " + std::to_string(c.sound) + " s");
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QString file = makeSoundOutlastingClip(workDir.path(), c.sound);
    ASSERT_FALSE(file.isEmpty());
    ASSERT_NEAR(probeEntry(file, "v:0", "stream=duration").toDouble(), 2.0, 1e-6);
    importFile(file);
    ASSERT_NEAR(engine->masterDuration().seconds(), c.sound, 0.002);
    const QByteArray last = rgbaBytes(ShownPictures(file, QSize(1280, 720)).at(1.99));
    const QString movie = exportAll(QStringLiteral("at%1.mp4").arg(c.sound));
    ASSERT_FALSE(movie.isEmpty());
    EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames").toInt(), c.frames);
    const std::vector<QByteArray> frames = exportedFrames(movie, {60});
    ASSERT_EQ(frames.size(), 1u);
    const std::pair<const char*, QByteArray> shown[] = {
        {"export", frames[0]}, {"canvas", shownAt(MediaTime::make(2, 1))}, {"snapshot", snapshot(2.0, QStringLiteral("at2.png"))}};
    for (const auto& [where, picture] : shown) {
      if (c.held) {
        EXPECT_GE(psnr(picture, last), 25.0) << where;
      } else {
        EXPECT_GE(psnr(picture, background()), 40.0) << where;
      }
      EXPECT_EQ(deviation(picture) > 20, c.held) << where;
    }
  }
}

// A second clip placed at 2.01 s, straight after the first: the frame at 2.0 s, in the middle of
// the cut, is the first clip's last picture and the one after it the second clip's first.
TEST_F(LastPictureHeldTest, ACutToAClipPlacedStraightAfterShowsNoBackground) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = makeSoundOutlastingClip(workDir.path(), 2.01);
  ASSERT_FALSE(file.isEmpty());
  importFile(file);
  bool done = false;
  engine->loadMedia(QUrl::fromLocalFile(file), MediaTime::make(201, 100), [&done] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done && !engine->hasPendingWork(); }));
  ASSERT_NEAR(engine->masterDuration().seconds(), 4.02, 0.002);
  const QString movie = exportAll(QStringLiteral("cut.mp4"));
  ASSERT_FALSE(movie.isEmpty());
  EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames").toInt(), 121);
  const ShownPictures pictures(file, QSize(1280, 720));
  const std::vector<QByteArray> frames = exportedFrames(movie, {59, 60, 61});
  ASSERT_EQ(frames.size(), 3u);
  const QByteArray last = rgbaBytes(pictures.at(1.99)), first = rgbaBytes(pictures.at(0));
  EXPECT_GE(psnr(frames[0], last), 25.0);
  EXPECT_GE(psnr(frames[1], last), 25.0);
  EXPECT_GT(deviation(frames[1]), 20.0);
  // 2.033 s is 0.023 s into the second clip: its first picture.
  EXPECT_GE(psnr(frames[2], first), 25.0);
  EXPECT_GE(psnr(shownAt(MediaTime::make(2, 1)), last), 25.0);
}

}  // namespace last_picture_held_test
}  // namespace tovalen::test
