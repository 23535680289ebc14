#include "platform/av/image_generator.h"
#include "read_fixtures.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

using namespace tovalen;
using tovalen::test::readFixture;

namespace {

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 600); }

// The first picture of FILE as ffmpeg shows it (turned upright by its display matrix), RGBA.
QImage ffmpegPicture(const QString& file, int w, int h) {
  const QByteArray raw = tovalen::test::ffmpegOutput({"-i", file, "-frames:v", "1", "-pix_fmt", "rgba", "-f", "rawvideo"});
  if (raw.size() != w * h * 4) return {};
  return QImage(reinterpret_cast<const uchar*>(raw.constData()), w, h, w * 4, QImage::Format_RGBA8888).copy();
}

double meanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
  return sum / (a.width() * a.height() * 4.0);
}

}  // namespace

// With zero tolerance the picture is exactly the one showing at the requested time; with a
// tolerance it lies within it. Times at and past the end of a variable-rate clip behave too.
TEST(ImageGeneratorTest, TolerancesDecideWhichPicture) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("vfr.mp4");
  ASSERT_FALSE(path.isEmpty());
  ImageGenerator gen(Asset::createForPath(path));
  gen.requestedTimeToleranceBefore = MediaTime::zero();
  gen.requestedTimeToleranceAfter = MediaTime::zero();
  struct Case {
    double at, expected;
  };
  // Pictures: every 1/30 s up to 29/30, then every 1/15 s from 1.0 to 1.9333.
  const Case exact[] = {{0.0, 0.0}, {0.5, 0.5}, {0.51, 0.5}, {1.2, 1.0 + 3 / 15.0}, {1.95, 1.0 + 14 / 15.0}, {0.1, 0.1}};
  for (const Case& c : exact) {  // the last one goes backwards and must seek again
    SCOPED_TRACE(c.at);
    const auto r = gen.copyImage(seconds(c.at));
    ASSERT_FALSE(r.error.has_value()) << r.error->description.toStdString();
    EXPECT_EQ(r.image.size(), QSize(320, 240));
    EXPECT_NEAR(r.actualTime.seconds(), c.expected, 1e-6);
    EXPECT_EQ(r.requestedTime, seconds(c.at));
  }
  EXPECT_TRUE(gen.copyImage(seconds(5.0)).error.has_value());  // beyond the end, no tolerance
  EXPECT_TRUE(gen.copyImage(MediaTime::invalid()).error.has_value());

  gen.requestedTimeToleranceBefore = seconds(1);
  gen.requestedTimeToleranceAfter = seconds(1);
  for (double t : {0.3, 1.4, 1.967}) {  // 1.967: the very end of the clip
    SCOPED_TRACE(t);
    const auto r = gen.copyImage(seconds(t));
    ASSERT_FALSE(r.error.has_value());
    // Against the time asked for: 1.967 s at timescale 600 is 1180/600 s.
    EXPECT_LE(std::abs(r.actualTime.seconds() - r.requestedTime.seconds()), 1.0 + 1e-9);
  }
}

// The picture a frame at the time shows: one that starts less than half a frame after the time is
// the one (a conversion to frames lands it on the frame nearest its start), else the one showing.
TEST(ImageGeneratorTest, APictureStartingWithinHalfAFrameAfterTheTimeIsTheOneShown) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString path = tovalen::test::makeCountingClip(dir.filePath("count.mp4"), 1, 10);  // a picture every 0.1 s
  ASSERT_FALSE(path.isEmpty());
  ImageGenerator gen(Asset::createForPath(path));
  gen.requestedTimeToleranceBefore = seconds(1);
  gen.requestedTimeToleranceAfter = seconds(1);
  struct Case {
    double at, expected;
  };
  for (const Case& c : {Case{0.0, 0.0}, Case{0.2, 0.2}, Case{0.24, 0.2}, Case{0.25, 0.2}, Case{0.26, 0.3}, Case{0.96, 0.9},
                        Case{0.46, 0.5}, Case{0.14, 0.1}}) {  // the last two go back in time: a seek each
    SCOPED_TRACE(c.at);
    const auto r = gen.copyImage(seconds(c.at));
    ASSERT_FALSE(r.error.has_value());
    EXPECT_NEAR(r.actualTime.seconds(), c.expected, 1e-6);
  }
}

// Asked to, the generator turns a rotated clip upright the way players show it, then fits it
// into the maximum size keeping its aspect ratio.
TEST(ImageGeneratorTest, UprightAndFitted) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("rotated.mp4");
  ASSERT_FALSE(path.isEmpty());
  ImageGenerator gen(Asset::createForPath(path));
  gen.requestedTimeToleranceBefore = MediaTime::zero();
  gen.requestedTimeToleranceAfter = MediaTime::zero();
  const auto stored = gen.copyImage(MediaTime::zero());
  ASSERT_FALSE(stored.error.has_value());
  EXPECT_EQ(stored.image.size(), QSize(320, 240));

  gen.appliesPreferredTrackTransform = true;
  const auto upright = gen.copyImage(MediaTime::zero());
  ASSERT_FALSE(upright.error.has_value());
  ASSERT_EQ(upright.image.size(), QSize(240, 320));
  const QImage reference = ffmpegPicture(path, 240, 320);
  ASSERT_FALSE(reference.isNull());
  EXPECT_LT(meanDifference(upright.image, reference), 6.0);
  EXPECT_GT(meanDifference(upright.image.mirrored(true, true), reference), 20.0);  // a turn the wrong way would show

  gen.maximumSize = QSize(160, 90);
  const auto small = gen.copyImage(MediaTime::zero());
  ASSERT_FALSE(small.error.has_value());
  EXPECT_EQ(small.image.height(), 90);
  EXPECT_NEAR(small.image.width(), 90 * 240 / 320.0, 1.0);
  // Scaled while it is converted, before the turn: still the same picture, the same way up.
  const QImage smallReference = reference.scaled(small.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_LT(meanDifference(small.image, smallReference), 8.0);
  EXPECT_GT(meanDifference(small.image.mirrored(true, true), smallReference), 20.0);
  gen.maximumSize = QSize(120, 0);  // only the width is limited
  EXPECT_EQ(gen.copyImage(MediaTime::zero()).image.size(), QSize(120, 160));
}

// Every display matrix of quarter turns and mirrors is shown as ffmpeg shows it, in thumbnails
// fitted into a small size as in full-size pictures.
TEST(ImageGeneratorTest, EveryTurnAndMirrorAsFfmpegShowsIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString source = readFixture("rotated.mp4");
  ASSERT_FALSE(source.isEmpty());
  QTemporaryDir dir;
  int made = 0;
  for (const tovalen::test::DisplayMatrix& matrix : tovalen::test::kDisplayMatrices) {
    SCOPED_TRACE(matrix.name);
    const QString path = tovalen::test::makeDisplayMatrixCopy(source, dir.filePath(QStringLiteral("m%1.mp4").arg(++made)), matrix);
    ASSERT_FALSE(path.isEmpty());
    const QSize shown = matrix.swapsSides ? QSize(240, 320) : QSize(320, 240);
    const QImage reference = ffmpegPicture(path, shown.width(), shown.height());
    ASSERT_FALSE(reference.isNull());
    ImageGenerator gen(Asset::createForPath(path));
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    gen.appliesPreferredTrackTransform = true;
    for (const QSize& limit : {QSize(), QSize(160, 90)}) {
      gen.maximumSize = limit;
      const auto r = gen.copyImage(MediaTime::zero());
      ASSERT_FALSE(r.error.has_value());
      const QSize expected = limit.isEmpty() ? shown : shown.scaled(limit, Qt::KeepAspectRatio);
      ASSERT_EQ(r.image.size(), expected);
      EXPECT_LT(meanDifference(r.image, reference.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 8.0);
    }
  }
}

// The asynchronous form delivers every result on the main thread in ascending order, then
// `done`; an asset without pictures answers errors, not a crash.
TEST(ImageGeneratorTest, AsyncResultsInOrder) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("vfr.mp4");
  const QString audio = readFixture("audio.m4a");
  ASSERT_FALSE(path.isEmpty());
  ImageGenerator gen(Asset::createForPath(path));
  gen.maximumSize = QSize(160, 90);
  QObject context;
  std::vector<double> requested;
  bool finished = false;
  QEventLoop loop;
  gen.generateImages({seconds(1.5), seconds(0), seconds(0.75)}, &context,
                     [&](const ImageGenerator::Result& r) {
                       EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                       EXPECT_FALSE(r.error.has_value());
                       EXPECT_EQ(r.image.size(), QSize(120, 90));
                       requested.push_back(r.requestedTime.seconds());
                     },
                     [&] {
                       finished = true;
                       loop.quit();
                     });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(finished);
  EXPECT_EQ(requested, (std::vector<double>{0, 0.75, 1.5}));

  ImageGenerator none(Asset::createForPath(audio));
  const auto r = none.copyImage(MediaTime::zero());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, MediaError::NoSuchTrack);
}
