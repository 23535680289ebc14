#include "media/vfr_transcoder.h"
#include "platform/av/media_pump.h"

#include "support/cancel_moments.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

using namespace tovalen;
using tovalen::test::makeMedia;
using tovalen::test::probeEntry;

namespace {

using VFRTranscoderTest = tovalen::test::MediaFileTest;

// The first picture of FILE scaled to WxH as RGB, each file read with its own colour tags (the
// ffmpeg CLI also applies the display matrix, so a rotated source comes out upright).
QByteArray rgbPicture(const QString& file, int w, int h) {
  return tovalen::test::ffmpegOutput(
      {"-i", file, "-frames:v", "1", "-vf", QString("scale=%1:%2").arg(w).arg(h), "-f", "rawvideo", "-pix_fmt", "rgb24"});
}

double meanAbsDiff(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size() || a.isEmpty()) return 1e9;
  double sum = 0;
  for (int i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / a.size();
}

}  // namespace

TEST_F(VFRTranscoderTest, CopiesVariableFrameRateSourceAtConstant60WithAudio) {
  TOVALEN_REQUIRE_FFMPEG();
  // Frames at ever longer intervals (0, 1/30 + 1/1800, ...), mono 44.1 kHz audio.
  const QString src = makeMedia(path("vfr.mp4"),
                                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=3.8", "-vf",
                                 "setpts='(N+N*N/60)/30/TB'", "-fps_mode", "passthrough", "-video_track_timescale",
                                 "90000", "-c:v", "libx264", "-ac", "1", "-c:a", "aac"});
  ASSERT_FALSE(src.isEmpty());
  const double sourceEnd = probeEntry(src, "v:0", "stream=start_time").toDouble() +
                           probeEntry(src, "v:0", "stream=duration").toDouble();
  const QString dst = path("copy_optimized.mp4");
  const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst));
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();

  const int expectedFrames = static_cast<int>(std::ceil(sourceEnd * 60 - 1e-9));
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=width"), "320");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=height"), "240");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=r_frame_rate"), "60/1");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=avg_frame_rate"), "60/1");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=nb_frames").toInt(), expectedFrames);
  EXPECT_NEAR(probeEntry(dst, "v:0", "stream=duration").toDouble(), expectedFrames / 60.0, 1e-6);
  // Every frame lasts exactly 1/60 s.
  const QStringList durations = tovalen::test::ffprobe({"-select_streams", "v:0", "-show_entries", "packet=duration",
                                                        "-of", "csv=p=0", dst})
                                    .split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(durations.size(), expectedFrames);
  const QString first = durations.first();
  for (const QString& d : durations) ASSERT_EQ(d, first);
  // Audio: stereo AAC at 48 kHz, as long as the source's.
  EXPECT_EQ(probeEntry(dst, "a:0", "stream=codec_name"), "aac");
  EXPECT_EQ(probeEntry(dst, "a:0", "stream=channels"), "2");
  EXPECT_EQ(probeEntry(dst, "a:0", "stream=sample_rate"), "48000");
  EXPECT_NEAR(probeEntry(dst, "a:0", "stream=duration").toDouble(), 3.8, 0.05);
  // Declared colours.
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=color_range"), "tv");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=color_primaries"), "bt709");
}

TEST_F(VFRTranscoderTest, OddSizesRoundDownToEven) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = makeMedia(path("odd.mkv"), {"-f", "lavfi", "-i", "testsrc2=size=323x243:rate=30:duration=1", "-vf",
                                                  "format=yuv420p", "-c:v", "ffv1"});
  ASSERT_FALSE(src.isEmpty());
  const QString dst = path("odd_optimized.mp4");
  const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst));
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=width"), "322");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=height"), "242");
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=nb_frames"), "60");
  // Cropped by the odd row and column, not scaled: the picture matches the source's.
  EXPECT_LT(meanAbsDiff(rgbPicture(src, 40, 30), rgbPicture(dst, 40, 30)), 6.0);
}

TEST_F(VFRTranscoderTest, RotatedClipIsCopiedUprightAtItsTurnedSize) {
  TOVALEN_REQUIRE_FFMPEG();
  // The top left corner white, the rest dark: every turn and mirror is visible in the picture.
  const QString plain = makeMedia(path("plain.mp4"), {"-f", "lavfi", "-i", "color=c=0x202020:size=320x240:rate=30:duration=1",
                                                      "-vf", "drawbox=x=0:y=0:w=107:h=80:color=white:t=fill",
                                                      "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(plain.isEmpty());
  // A quarter turn, and a mirror across the diagonal from the top right corner, which takes the
  // white corner to the bottom right.
  for (const tovalen::test::DisplayMatrix& matrix : {tovalen::test::kDisplayMatrices[1], tovalen::test::kDisplayMatrices[7]}) {
    SCOPED_TRACE(matrix.name);
    const QString src = tovalen::test::makeDisplayMatrixCopy(plain, path(QStringLiteral("%1.mp4").arg(matrix.name)), matrix);
    ASSERT_FALSE(src.isEmpty());
    const QString dst = path(QStringLiteral("%1_optimized.mp4").arg(matrix.name));
    const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst));
    ASSERT_FALSE(error.has_value()) << error->description.toStdString();
    EXPECT_EQ(probeEntry(dst, "v:0", "stream=width"), "240");
    EXPECT_EQ(probeEntry(dst, "v:0", "stream=height"), "320");
    EXPECT_EQ(probeEntry(dst, "v:0", "stream_side_data=rotation"), "");  // upright: no display matrix
    EXPECT_EQ(probeEntry(dst, "v:0", "stream=nb_frames"), "60");
    // The picture matches the upright source as the ffmpeg CLI shows it.
    const QByteArray expected = rgbPicture(src, 24, 32);
    const QByteArray actual = rgbPicture(dst, 24, 32);
    EXPECT_LT(meanAbsDiff(expected, actual), 6.0);
    // ... and not the unturned picture squeezed into the same size.
    const QByteArray wrong = rgbPicture(plain, 24, 32);
    EXPECT_GT(meanAbsDiff(wrong, actual), 30.0);
  }
}

// Samples that are not square are copied in the shape they are shown in, as square pixels: a
// DVD's 720 x 576 samples of a 16:9 picture become 1024 x 576, and its round disk stays round.
TEST_F(VFRTranscoderTest, SamplesThatAreNotSquareAreCopiedInTheirShownShape) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = tovalen::test::makeDiskClip(path("dvd.mp4"), {1024, 576}, {720, 576}, 64, 45);
  ASSERT_FALSE(src.isEmpty());
  const QString dst = path("dvd_optimized.mp4");
  const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst));
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=width,height,sample_aspect_ratio"), "1024\n576\n1:1");
  const QImage copied = tovalen::test::ffmpegShownPicture(dst, {1024, 576});
  EXPECT_NEAR(tovalen::test::diskAspect(copied), 1.0, 0.02);
  EXPECT_GE(tovalen::test::psnr(copied, tovalen::test::ffmpegShownPicture(src, {1024, 576})), 40.0);
}

TEST_F(VFRTranscoderTest, FailuresReportTheirErrorAndLeaveNoFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString audioOnly = makeMedia(path("tone.m4a"), {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
  ASSERT_FALSE(audioOnly.isEmpty());
  // A file cut short while it is copied (its index says 4 s, its data now ends early): the file is
  // no longer the one measured when the copy began, and the read error fails the copy. With sound
  // too, so both streams meet the error at about the same time.
  const QString whole = makeMedia(path("whole.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=4",
                                                      "-f", "lavfi", "-i", "sine=duration=4", "-c:v", "libx264",
                                                      "-c:a", "aac", "-movflags", "+faststart"});
  ASSERT_FALSE(whole.isEmpty());
  const qint64 wholeBytes = QFileInfo(whole).size();
  MediaPump::Hooks hooks;
  hooks.appended = [&](MediaPump&, int, int64_t appended) {
    if (appended == 1 && QFileInfo(whole).size() == wholeBytes) QFile::resize(whole, wholeBytes * 6 / 10);
  };
  MediaPump::setHooks(hooks);
  struct Case {
    const char* what;
    QString source;
    QString domain;
    int code;
  } cases[] = {
      {"audio only", audioOnly, "VFRTranscoder", 1},
      {"missing file", path("gone.mp4"), "VFRTranscoder", 1},
      {"cut while copied", whole, "", 0},
  };
  for (const auto& c : cases) {
    const QString dst = path(QString("out_%1.mp4").arg(c.what).replace(' ', '_'));
    const auto error = VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(c.source), QUrl::fromLocalFile(dst));
    ASSERT_TRUE(error.has_value()) << c.what;
    if (!c.domain.isEmpty()) {
      EXPECT_EQ(error->domain, c.domain) << c.what;
      EXPECT_EQ(error->code, c.code) << c.what;
      EXPECT_EQ(error->description, "No video track") << c.what;
    }
    EXPECT_FALSE(QFile::exists(dst)) << c.what;
  }
  MediaPump::setHooks({});
  EXPECT_LT(QFileInfo(whole).size(), wholeBytes);
  // Nothing half-written is left in the folder either.
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

TEST(VFRTranscoderRules, BitRateAndEvenSizes) {
  struct {
    float rate;
    int64_t expected;
  } rates[] = {{5'000'000.f, 8'000'000}, {0.f, 8'000'000}, {20'000'000.f, 21'000'000}, {7'619'048.f, 8'000'000}};
  for (const auto& r : rates) EXPECT_EQ(VFRTranscoder::averageBitRate(r.rate), r.expected) << r.rate;
  EXPECT_EQ(VFRTranscoder::evenDimension(1081), 1080);
  EXPECT_EQ(VFRTranscoder::evenDimension(721), 720);
  EXPECT_EQ(VFRTranscoder::evenDimension(1920), 1920);
  const MediaError e = VFRTranscoder::makeError(2);
  EXPECT_EQ(e.domain, "VFRTranscoder");
  EXPECT_EQ(e.description, "Failed to add video tracks to transcoder pipeline.");
  EXPECT_EQ(VFRTranscoder::makeError(3).description, "AssetWriter failed to start.");
  EXPECT_EQ(VFRTranscoder::makeError(4).description, "AssetReader failed to start.");
}

TEST_F(VFRTranscoderTest, AnalysisFlagsOddRatesTimescalesAndDrift) {
  TOVALEN_REQUIRE_FFMPEG();
  struct Case {
    const char* name;
    QStringList args;
    bool needsCopy;
  } cases[] = {
      {"steady25.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
        "-video_track_timescale", "25000", "-c:v", "libx264", "-c:a", "aac"},
       false},
      {"rate12.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=12:duration=2", "-c:v", "libx264"}, true},
      {"nano.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-video_track_timescale", "1000000", "-c:v",
        "libx264"},
       true},
      {"timescale100k.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-video_track_timescale", "100000", "-c:v",
        "libx264"},
       false},
      {"drift.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-f", "lavfi", "-i", "sine=duration=1.5",
        "-c:v", "libx264", "-c:a", "aac"},
       true},
  };
  for (const auto& c : cases) {
    const QString file = makeMedia(path(c.name), c.args);
    ASSERT_FALSE(file.isEmpty()) << c.name;
    const VFRProfile p = VFRTranscoder::shared().analyzeVFRProfile(Asset::createForPath(file));
    EXPECT_EQ(p.requiresOptimization, c.needsCopy) << c.name;
    EXPECT_GE(p.projectedSizeBytes, 2'000'000) << c.name;  // 2 s at no less than 8 Mbit/s
  }
  const VFRProfile none = VFRTranscoder::shared().analyzeVFRProfile(Asset::createForPath(path("missing.mp4")));
  EXPECT_FALSE(none.requiresOptimization);
  EXPECT_EQ(none.projectedSizeBytes, 0);
}

// The asynchronous forms work on a worker and answer on the main thread.
TEST_F(VFRTranscoderTest, AsynchronousFormsAnswerOnTheMainThread) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = makeMedia(path("short.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=12:duration=1", "-c:v", "libx264"});
  ASSERT_FALSE(src.isEmpty());
  QObject context;
  QEventLoop loop;
  int answers = 0;
  VFRTranscoder::shared().analyzeVFRProfileAsync(Asset::createForPath(src), &context, [&](VFRProfile p) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    EXPECT_TRUE(p.requiresOptimization);  // 12 fps is not a standard rate
    if (++answers == 2) loop.quit();
  });
  const QString dst = path("short_optimized.mp4");
  VFRTranscoder::shared().transcodeToCFRAsync(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst), &context,
                                              [&](std::optional<MediaError> e) {
                                                EXPECT_EQ(QThread::currentThread(), qApp->thread());
                                                EXPECT_FALSE(e.has_value());
                                                if (++answers == 2) loop.quit();
                                              });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(probeEntry(dst, "v:0", "stream=nb_frames"), "60");
}

// Cancelled from the main thread once the copy's first frames are in, the copy ends as
// cancelled and leaves no file.
TEST_F(VFRTranscoderTest, CancelledCopyLeavesNoFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString src = makeMedia(path("long.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", "-c:v",
                                                   "libx264", "-preset", "ultrafast"});
  ASSERT_FALSE(src.isEmpty());
  const QString dst = path("long_optimized.mp4");
  auto run = tovalen::test::runCancelledAt(
      tovalen::test::CancelMoment::firstFrames, tovalen::test::CancelThread::main,
      [] { VFRTranscoder::shared().cancelRunning(); },
      [&] { return VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(src), QUrl::fromLocalFile(dst)); });
  EXPECT_TRUE(run.reached);
  ASSERT_TRUE(run.result.has_value());
  const std::optional<MediaError>& error = *run.result;
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, MediaError::Cancelled);
  EXPECT_FALSE(QFile::exists(dst));
}
