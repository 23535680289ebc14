// Movies whose pictures do not come one a frame: a 10 fps screen recording, 15 and 20 fps clips, a
// 24 fps film written at 60 fps into Matroska (which keeps only the pictures that change), a
// phone's jittered 30 fps (in MP4, and in MPEG-TS, whose stream states its clock as its rate), a
// clip played faster, and a DivX AVI file whose first picture comes a frame after its start. Each
// picture carries its own number, so every frame of an export is compared with the picture
// ffmpeg's conversion shows there.
#include "export_support.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tovalen::test {
namespace picture_rates_test {

// The picture of MOVIE (numbered from 0 in its order) whose start, as ffmpeg reads it and at SPEED,
// is nearest each of FRAMES frames of RATE from the movie's start, the earlier at a tie.
std::vector<int> nearestPictures(const QString& movie, int rate, double speed, size_t frames) {
  const ShownPictures shown(movie, QSize(16, 9));
  const double start = startOf(movie);
  std::vector<int> out;
  for (size_t k = 0; k < frames; ++k) {
    const double t = start + double(k) / rate * speed;
    size_t best = 0;
    for (size_t i = 1; i < shown.times.size(); ++i)
      if (std::abs(shown.times[i] - t) < std::abs(shown.times[best] - t) - 1e-9) best = i;
    out.push_back(int(best));
  }
  return out;
}

struct Source {
  const char* name;
  const char* rate;
  QStringList write;
  const char* retime = nullptr;
  float speed = 1;
  bool proxied = false;  // also exported from its proxy
  // Its decoder gives its last picture no time, after the end its track states: its last frame is
  // not compared (that picture is not shown).
  bool lastUntimed = false;
};

class PictureRatesTest : public ExportTest, public ::testing::WithParamInterface<Source> {};

// Exported at the rate an empty project takes from it (24 for 10, 15 and 20 fps, 60 for the
// Matroska file, 30), every frame of a second of it shows the picture ffmpeg's conversion of the
// movie to that rate shows there, from the picture it starts on; faster, with more pictures than
// frames, the picture whose start is nearest it.
TEST_P(PictureRatesTest, EveryFrameShowsThePictureFfmpegsConversionShowsThere) {
  TOVALEN_REQUIRE_FFMPEG();
  const Source& s = GetParam();
  const QString movie = makeNumberedMovie(workDir.path(), s.name, s.rate, 1, s.write, s.retime);
  ASSERT_FALSE(movie.isEmpty());
  importFile(movie);
  if (s.speed != 1) {
    engine->changeSpeed(engine->tracks().front().id(), s.speed);
    ASSERT_TRUE(runUntil([&] { return !engine->hasPendingWork(); }));
  }
  const int fps = engine->effectiveFPS();
  const auto exported = [&](const char* what) {
    return numbersShown(exportAll(QStringLiteral("%1.%2.mp4").arg(QLatin1String(s.name), QLatin1String(what)),
                                  ExportSettings::FileType::video, ExportSettings::Framerate::matchProject));
  };
  const std::vector<int> fromFile = exported("file");
  // Every frame but the last, which ffmpeg's conversion may leave out.
  const size_t frames = size_t(std::floor(1.0 / s.speed * fps)) - 1;
  if (s.speed != 1) {
    expectSameFrames(fromFile, nearestPictures(movie, fps, s.speed, frames), frames);
    return;
  }
  const std::vector<int> ffmpeg =
      numbersShown(ffmpegConversion(movie, fps, outPath(QString::fromLatin1(s.name) + QStringLiteral(".ffmpeg.mp4"))));
  // The last too, where ffmpeg's conversion has it.
  const auto shared = [&](const std::vector<int>& got) {
    return s.lastUntimed ? frames : std::max(frames, std::min(got.size(), ffmpeg.size()));
  };
  expectSameFrames(fromFile, ffmpeg, shared(fromFile));
  if (s.proxied) {
    // The proxy's pictures last until the next; the file's state 16 ms each, as it records.
    SCOPED_TRACE("from the proxy");
    attachProxy();
    const std::vector<int> fromProxy = exported("proxy");
    expectSameFrames(fromProxy, ffmpeg, shared(fromProxy));
  }
}

const QStringList kMp4{"-c:v", "libx264", "-crf", "10", "-c:a", "aac"};

INSTANTIATE_TEST_SUITE_P(
    Sources, PictureRatesTest,
    ::testing::Values(Source{"screen10.mp4", "10", kMp4}, Source{"clip15.mp4", "15", kMp4},
                      Source{"clip20.ts", "20", {"-c:v", "libx264", "-crf", "10", "-c:a", "aac", "-f", "mpegts"}},
                      Source{"film24at60.mkv", "24", {"-r", "60", "-c:v", "libx264", "-crf", "10", "-c:a", "libopus"}, nullptr, 1, true},
                      // Pictures up to 7 ms off a 30 fps grid, as a phone stamps them.
                      Source{"phone30.mp4", "30", kMp4, "N/30+0.007*sin(N*2.1)"},
                      Source{"fast24.mp4", "24", kMp4, nullptr, 1.5f},
                      // Without sound, its decoder holding one picture back: the first is stamped 1/30 s.
                      Source{"divx.avi", "30", {"-c:v", "mpeg4", "-vtag", "DIVX", "-bf", "1", "-q:v", "3", "-an"}},
                      // With sound, as films are kept: its proxy starts the first picture, stamped a frame
                      // late, at 0.
                      Source{"divx24.avi", "24000/1001", {"-c:v", "mpeg4", "-vtag", "DIVX", "-bf", "1", "-q:v", "3", "-c:a", "ac3"}, nullptr, 1, true, true}),
    [](const ::testing::TestParamInfo<Source>& param) {
      return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

// A jittered 30 fps movie exports through its constant-frame-rate copy as it exports itself, frame
// for frame, at every rate a project has; a 25 fps movie whose pictures start 23 ms after its sound
// at its own rate. At its own rate each export shows on every frame, the last included (the
// phone's last picture starts 44 ms before its sound ends), the picture ffmpeg's conversion shows.
TEST_F(ExportTest, TheConstantFrameRateCopyChangesNoPictureAFrameShows) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString phone = makeNumberedMovie(workDir.path(), "phone.mp4", "30", 2, {"-c:v", "libx264", "-crf", "10", "-c:a", "aac"},
                                          "N/30+0.012*sin(N*2.1)");
  const QString late = makeNumberedMovie(workDir.path(), "late.mp4", "25", 2, {"-c:v", "libx264", "-crf", "10", "-c:a", "aac"},
                                         "N/25+0.023");
  ASSERT_FALSE(phone.isEmpty() || late.isEmpty());
  const struct {
    QString movie;
    std::vector<int> rates;
    int own;
  } cases[] = {{phone, {24, 25, 30, 50, 60}, 30}, {late, {25}, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie.toStdString());
    const QString copy = constantRateCopy(c.movie, QFileInfo(c.movie).fileName() + QStringLiteral(".copy.mp4"));
    ASSERT_FALSE(copy.isEmpty());
    const auto length = Asset::createForPath(c.movie)->duration();
    ASSERT_TRUE(length.ok());
    const double seconds = length->seconds();
    for (const int rate : c.rates) {
      SCOPED_TRACE(testing::Message() << rate << " fps");
      engine->setProjectFPS(rate);
      const auto exported = [&](const QString& file, const char* what) {
        if (!build(file == c.movie ? clipWithSound(file, seconds) : swapped(clipWithSound(c.movie, seconds), file))) return std::vector<int>{};
        return numbersShown(exportAll(QStringLiteral("%1.%2.%3.mp4").arg(QFileInfo(c.movie).fileName()).arg(rate).arg(QLatin1String(what)),
                                      ExportSettings::FileType::video, ExportSettings::Framerate::matchProject));
      };
      const std::vector<int> itself = exported(c.movie, "file");
      expectSameFrames(exported(copy, "copy"), itself, itself.size());
      if (rate == c.own) {
        const QString conversion = ffmpegConversion(c.movie, rate, outPath(QFileInfo(c.movie).fileName() + QStringLiteral(".ffmpeg.mp4")));
        expectSameFrames(itself, numbersShown(conversion), itself.size());
      }
    }
  }
}

// An MPEG-TS file of a 30 fps movie whose pictures are up to 16 ms off its grid (a phone's footage
// remuxed), whose stream states its clock, 90000/1, as its rate and no average: it makes a 30 fps
// project, and its export, from the file, from its proxy and through its constant-frame-rate copy,
// and a render and a snapshot at its last frame show on every frame the picture ffmpeg's
// conversion shows there, every one of its pictures and its last one at its end; the copy holds
// every picture. In a 60 fps project the file and its copy show what ffmpeg's conversion to 60 fps
// shows.
TEST_F(ExportTest, AMovieWhoseStreamStatesItsClockAsItsRateShowsAsFfmpegsConversion) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString movie = makeNumberedMovie(workDir.path(), "jitter30.ts", "30", 2, {"-c:v", "libx264", "-crf", "10", "-c:a", "aac", "-f", "mpegts"},
                                          "N/30+0.016*sin(N*2.1)");
  ASSERT_FALSE(movie.isEmpty());
  // Its program lists the stream too: the stream's own line.
  const auto stated = [&](const char* entry) { return probeEntry(movie, "v:0", entry).section(QLatin1Char('\n'), -1); };
  ASSERT_EQ(stated("stream=r_frame_rate"), QStringLiteral("90000/1"));
  ASSERT_EQ(stated("stream=avg_frame_rate"), QStringLiteral("0/0"));
  importFile(movie);
  EXPECT_EQ(engine->effectiveFPS(), 30);
  if (engine->effectiveFPS() != 30) {
    engine->setProjectFPS(30);
    ASSERT_TRUE(build(engine->tracks()));
  }
  const std::vector<int> ffmpeg = numbersShown(ffmpegConversion(movie, 30, outPath(QStringLiteral("jitter30.ffmpeg.mp4"))));
  ASSERT_EQ(std::set<int>(ffmpeg.begin(), ffmpeg.end()).size(), 60u) << "ffmpeg's conversion shows every picture";
  const auto exported = [&](const char* what) {
    return numbersShown(exportAll(QStringLiteral("jitter30.%1.mp4").arg(QLatin1String(what)), ExportSettings::FileType::video,
                                  ExportSettings::Framerate::matchProject));
  };
  // Every frame ffmpeg's conversion has, and after its last (the sound runs on) its last picture.
  const auto expectShowsAsFfmpeg = [&](const std::vector<int>& got) {
    ASSERT_GE(got.size(), ffmpeg.size());
    expectSameFrames(got, ffmpeg, ffmpeg.size());
    for (size_t k = ffmpeg.size(); k < got.size(); ++k) EXPECT_EQ(got[k], ffmpeg.back()) << "frame " << k;
  };
  const auto expectEndsOnTheLastPicture = [&](const QString& shot) {
    const int lastFrame = int(std::ceil(engine->masterDuration().seconds() * 30 - 1e-9)) - 1;
    const int last = ffmpeg[std::min(size_t(lastFrame), ffmpeg.size() - 1)];
    chooser->answer = workDir.filePath(shot);
    bool done = false;
    engine->takeSnapshot(MediaTime::make(lastFrame, 30), [&done](std::optional<QString>) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    const QByteArray render = itemFrame(lastFrame / 30.0);
    const QImage rendered(reinterpret_cast<const uchar*>(render.constData()), 1280, 720, QImage::Format_RGBA8888);
    for (const auto& [where, picture] : {std::pair{"render", rendered}, {"snapshot", QImage(workDir.filePath(shot))}})
      EXPECT_EQ(frameCounterValue(picture).value_or(-1), last) << where << " at frame " << lastFrame;
  };
  expectShowsAsFfmpeg(exported("file"));
  expectEndsOnTheLastPicture(QStringLiteral("end.png"));
  const QList<EditorTrack> file = engine->tracks();
  {
    SCOPED_TRACE("from its proxy");
    attachProxy();
    expectShowsAsFfmpeg(exported("proxy"));
    expectEndsOnTheLastPicture(QStringLiteral("end-proxy.png"));
    ASSERT_TRUE(build(file));
  }

  SCOPED_TRACE("through its constant-frame-rate copy");
  const QString copy = constantRateCopy(movie, QStringLiteral("jitter30.copy.mp4"));
  ASSERT_FALSE(copy.isEmpty());
  const std::vector<int> copied = numbersShown(copy);
  EXPECT_EQ(std::set<int>(copied.begin(), copied.end()).size(), 60u) << "pictures the copy holds";
  ASSERT_TRUE(build(swapped(file, copy)));
  expectShowsAsFfmpeg(exported("copy"));
  expectEndsOnTheLastPicture(QStringLiteral("end-copy.png"));

  // At 60 fps, where ffmpeg's conversion, each picture lasting a tick, holds one over a gap in
  // place of the next now and then: from the file and through its copy, every picture it shows, and
  // on every frame its picture or, where a picture starts within a fraction of a millisecond of
  // where its count of frames rounds the other way, the one beside it.
  engine->setProjectFPS(60);
  const std::vector<int> ffmpeg60 = numbersShown(ffmpegConversion(movie, 60, outPath(QStringLiteral("jitter30.ffmpeg60.mp4"))));
  for (const auto& [what, clips] : {std::pair{"file60", file}, {"copy60", swapped(file, copy)}}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(build(clips));
    const std::vector<int> got = exported(what);
    ASSERT_GE(got.size(), ffmpeg60.size());
    for (const int picture : std::set<int>(ffmpeg60.begin(), ffmpeg60.end()))
      EXPECT_NE(std::find(got.begin(), got.end(), picture), got.end()) << "picture " << picture << " is not shown";
    for (size_t k = 0; k < ffmpeg60.size(); ++k) EXPECT_LE(std::abs(got[k] - ffmpeg60[k]), 1) << "frame " << k;
  }
}

}  // namespace picture_rates_test
}  // namespace tovalen::test
