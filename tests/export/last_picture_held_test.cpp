// A clip lasts as long as its longer track, and in most movie files the sound runs on a few
// milliseconds past the last picture (AAC is stored in frames of 21 ms). Where the picture ends
// less than a frame, or less than a packet of the sound when that is longer (at 60 fps), before
// the clip does, the clip holds its last picture to its end: the export's frames there, the canvas
// and a snapshot show that picture as ffmpeg reads it, not the flat background, at the end of the
// clip and in a cut to a clip placed straight after it. A picture that ends farther before leaves
// the background after it, as before.
#include "export_support.h"

#include "render/nolt_video_compositor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tovalen::test {
namespace last_picture_held_test {

// 2 s of a moving picture at RATE fps (H.264) with SOUND seconds of a tone (AAC, in packets of
// 21.3 ms) in an MP4 file.
QString makeSoundOutlastingClip(const QString& folder, double sound, int rate = 30) {
  return makeMedia(QDir(folder).filePath(QStringLiteral("outlasting%1-%2.mp4").arg(sound).arg(rate)),
                   {"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=640x360:r=%1:d=2").arg(rate), "-f", "lavfi", "-i",
                    QStringLiteral("sine=d=%1").arg(sound), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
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

// From 2.0 s, after the last picture, to the end of the clip: the sound of 2.01 s holds the last
// picture there, as does, at 60 fps, a sound longer by 20 ms, more than a frame but less than a
// packet of its sound; the sound of 2.1 s leaves the background. Each export is at the project's
// rate, the clip's. Against ffmpeg's last picture, the picture before it measures 20.5 to 21 dB
// here, the last one held 28.5 to 31 dB, the background 4.1.
TEST_F(LastPictureHeldTest, AfterTheLastPictureTheClipShowsItWhenItEndsLessThanAFrameOrAPacketLater) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    int rate;
    double sound;
    bool held;
    int frames;  // every frame that starts before the clip's end
  } cases[] = {{30, 2.01, true, 61}, {30, 2.1, false, 63}, {60, 2.02, true, 122}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " fps, sound of " << c.sound << " s");
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QString file = makeSoundOutlastingClip(workDir.path(), c.sound, c.rate);
    ASSERT_FALSE(file.isEmpty());
    ASSERT_NEAR(probeEntry(file, "v:0", "stream=duration").toDouble(), 2.0, 1e-6);
    importFile(file);
    ASSERT_EQ(engine->effectiveFPS(), c.rate);
    ASSERT_NEAR(engine->masterDuration().seconds(), c.sound, 0.002);
    const QByteArray last = rgbaBytes(ShownPictures(file, QSize(1280, 720)).at(1.999));
    const QString movie = exportAll(QStringLiteral("at%1-%2.mp4").arg(c.sound).arg(c.rate), ExportSettings::FileType::video,
                                    ExportSettings::Framerate::matchProject);
    ASSERT_FALSE(movie.isEmpty());
    EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames").toInt(), c.frames);
    std::vector<int> after;
    for (int n = 2 * c.rate; n < c.frames; ++n) after.push_back(n);
    const std::vector<QByteArray> frames = exportedFrames(movie, after);
    ASSERT_EQ(frames.size(), after.size());
    std::vector<std::pair<std::string, QByteArray>> shown{{"canvas", shownAt(MediaTime::make(2, 1))},
                                                          {"snapshot", snapshot(2.0, QStringLiteral("at2.png"))}};
    for (size_t i = 0; i < frames.size(); ++i) shown.emplace_back("export frame " + std::to_string(after[i]), frames[i]);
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

// A second clip placed straight after the first, at the end of its sound: the frames from the
// last picture's end to the cut show the first clip's last picture, and those after the cut the
// second clip's picture nearest them; at 30 fps with sound 10 ms longer, at 60 fps 20 ms longer.
TEST_F(LastPictureHeldTest, ACutToAClipPlacedStraightAfterShowsNoBackground) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const auto& [rate, sound] : {std::pair{30, 2.01}, std::pair{60, 2.02}}) {
    SCOPED_TRACE(testing::Message() << rate << " fps");
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QString file = makeSoundOutlastingClip(workDir.path(), sound, rate);
    ASSERT_FALSE(file.isEmpty());
    importFile(file);
    bool done = false;
    engine->loadMedia(QUrl::fromLocalFile(file), MediaTime::fromSeconds(sound, 600), [&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done && !engine->hasPendingWork(); }));
    ASSERT_NEAR(engine->masterDuration().seconds(), 2 * sound, 0.002);
    const QString movie = exportAll(QStringLiteral("cut%1.mp4").arg(rate), ExportSettings::FileType::video,
                                    ExportSettings::Framerate::matchProject);
    ASSERT_FALSE(movie.isEmpty());
    EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames").toInt(), int(std::ceil(2 * sound * rate - 1e-9)));
    const ShownPictures pictures(file, QSize(1280, 720));
    const QByteArray last = rgbaBytes(pictures.at(1.999));
    // From the last picture's frame to two frames after the cut.
    std::vector<int> numbers;
    for (int n = 2 * rate - 1; n * 1.0 / rate < sound + 2.0 / rate; ++n) numbers.push_back(n);
    const std::vector<QByteArray> frames = exportedFrames(movie, numbers);
    ASSERT_EQ(frames.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
      const double t = numbers[i] * 1.0 / rate;
      SCOPED_TRACE(testing::Message() << "frame " << numbers[i] << " at " << t << " s");
      EXPECT_GT(deviation(frames[i]), 20.0);
      const QByteArray expected = t < sound ? last : rgbaBytes(pictures.at(t - sound + 0.5 / rate - 1e-5));
      EXPECT_GE(psnr(frames[i], expected), 25.0);
    }
    EXPECT_GE(psnr(shownAt(MediaTime::make(2, 1)), last), 25.0);
  }
}

// A 20 fps MPEG-TS capture whose last picture ends 27 ms before its sound (whose last AAC packet
// ends later still), swapped onto its constant-frame-rate copy as the import's optimisation swaps
// it: the copy holds the picture as the file's clip holds it, so the canvas and a snapshot at the
// clip's last frame and the export's last frame show that picture, not the background.
TEST_F(LastPictureHeldTest, AClipSwappedOntoItsCopyEndsOnItsLastPicture) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = makeMedia(workDir.filePath(QStringLiteral("late20.ts")),
                                 {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=20:d=2", "-f", "lavfi", "-i", "sine=d=2.027",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts"});
  ASSERT_FALSE(file.isEmpty());
  importFile(file);
  const double end = engine->masterDuration().seconds();
  ASSERT_GT(end, 2.027);
  const QString copy = constantRateCopy(file, QStringLiteral("late20.copy.mp4"));
  ASSERT_FALSE(copy.isEmpty());
  QList<EditorTrack> clips = engine->tracks();
  for (EditorTrack& clip : clips) {
    clip.originalSourceURL = clip.assetURL;
    clip.assetURL = QUrl::fromLocalFile(copy);
  }
  ASSERT_TRUE(build(clips));
  const int fps = engine->effectiveFPS();
  const int lastFrame = int(std::ceil(end * fps - 1e-9)) - 1;
  const QByteArray last = rgbaBytes(ShownPictures(file, QSize(1280, 720)).at(startOf(file) + 1.999));
  const QString movie = exportAll(QStringLiteral("late20.mp4"), ExportSettings::FileType::video, ExportSettings::Framerate::matchProject);
  ASSERT_FALSE(movie.isEmpty());
  const std::vector<QByteArray> frames = exportedFrames(movie, {lastFrame});
  ASSERT_EQ(frames.size(), 1u);
  const MediaTime at = MediaTime::make(lastFrame, fps);
  for (const auto& [where, picture] : {std::pair{"export's last frame", frames.front()}, {"canvas", shownAt(at)},
                                       {"render", itemFrame(at.seconds())}, {"snapshot", snapshot(at.seconds(), QStringLiteral("end.png"))}}) {
    EXPECT_GE(psnr(picture, last), 25.0) << where;
    EXPECT_GT(deviation(picture), 20.0) << where;
  }
}

}  // namespace last_picture_held_test
}  // namespace tovalen::test
