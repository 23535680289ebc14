// The last half second of a DVD's program stream through the driver: the paused player's canvas
// after a seek, the frame rendered as an export draws it and a snapshot each show the picture
// that ffmpeg decodes there, never the background behind the clip.
#include "driver_script_support.h"
#include "platform/system/bookmark.h"
#include "support/media_fixtures.h"

#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

namespace t = tovalen::test;

using DriverProgramStreamTest = t::DriverTest;

// The canvas of a landscape project.
constexpr QSize kCanvas(1920, 1080);

// Where a picture of SHAPE lies on the live canvas, which fits it in.
QRect fittedOnCanvas(const QSize& shape) {
  const QSize size = shape.scaled(kCanvas, Qt::KeepAspectRatio);
  return {QPoint((kCanvas.width() - size.width()) / 2, (kCanvas.height() - size.height()) / 2), size};
}

// The part of a picture of SIZE that an export's frame shows: it covers the canvas.
QRect coveringCanvas(const QSize& size) {
  const QSize shown = kCanvas.scaled(size, Qt::KeepAspectRatio);
  return {QPoint((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown};
}

QImage scaledTo(const QImage& image, const QSize& size) {
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A landscape project at FPS of one clip playing the whole of FILE from 0 s.
QByteArray projectOf(const QString& file, int fps) {
  const QByteArray seconds = t::probeEntry(file, {}, QStringLiteral("format=duration")).toUtf8();
  return R"({"version":1,"isPortraitMode":false,"projectFPS":)" + QByteArray::number(fps) +
         R"(,"tracks":[{"id":"AAAAAAAA-1111-1111-1111-111111111111","sourceURL":")" + QUrl::fromLocalFile(file).toEncoded() +
         R"(","sourceBookmark":")" + tovalen::Bookmark::create(file)->toBase64() +
         R"(","timeRangeStart":0,"timeRangeDuration":)" + seconds +
         R"(,"startTimeInTimeline":0,"layerIndex":0,"volume":1,"isAudioOnly":false,"styleRawValue":"Normal",)"
         R"("fadeInDuration":0,"fadeOutDuration":0,"playbackRate":1,"beautyIntensity":0}]})";
}

// NTSC and PAL DVDs (`-target ntsc-dvd`, `-target pal-dvd`) of a test pattern and of the trailer,
// whose last group of pictures starts more than half a second before their end. Their program
// stream's index holds every packet with a time, each flagged as a keyframe: a seek into that last
// group lands in the middle of a picture, and nothing decoding can start at follows before the
// end. Made small, each drawing measures 29 to 30 dB (the test pattern) or 41 to 43 dB (the
// trailer) against ffmpeg's picture, the pictures before and after it 17 to 19 dB or 29 to 39 dB,
// the background 8 dB or 15 dB.
TEST_F(DriverProgramStreamTest, TheLastHalfSecondOfADvdShowsItsPictures) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString trailer = QStringLiteral(TOVALEN_TRAILER_PATH);
  struct Case {
    const char* label;
    QString file;
    QSize shape;           // as the picture is shown (its samples widened), small
    double pictureLength;  // in seconds
    std::vector<double> times;
    double least;  // dB against ffmpeg's picture
  };
  std::vector<Case> cases{
      {"NTSC DVD of a test pattern",
       t::makeMedia(path(QStringLiteral("ntsc.mpg")), {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=6", "-f", "lavfi", "-i",
                                                        "sine=d=6", "-target", "ntsc-dvd", "-b:v", "1M"}),
       {192, 108}, 1001.0 / 30000, {5.87, 5.95}, 27}};
  // The real footage, when it is kept beside the checkout.
  if (QFileInfo(trailer).isFile())
    cases.push_back({"PAL DVD of the trailer", t::makeMedia(path(QStringLiteral("pal.mpg")), {"-i", trailer, "-target", "pal-dvd"}),
                     {192, 144}, 0.04, {11.1, 11.25}, 40});
  else
    std::cout << "[ note    ] no trailer beside the checkout: the PAL DVD is not tried\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.file.isEmpty());
    // The clip opened in a project, which makes no proxy to play instead of the file.
    write(QStringLiteral("dvd.nolt"), projectOf(c.file, qRound(1 / c.pictureLength)));
    QByteArray script = "open dvd.nolt\nrebuild-wait\n";
    for (size_t i = 0; i < c.times.size(); ++i) {
      const QByteArray n = QByteArray::number(qulonglong(i));
      script += "seek " + QByteArray::number(c.times[i]) + "\nframe canvas-" + n + ".png\nrender render-" + n +
                ".png\nsnapshot shot-" + n + ".png\n";
    }
    const t::ScriptRun r = run(script);
    const QString log = r.log.join(QLatin1Char('\n'));
    ASSERT_EQ(r.exitCode, 0) << log.toStdString();

    // ffmpeg's pictures, at the file's times: a clip's time 0 is the file's start.
    const t::ShownPictures shown(c.file, c.shape);
    const double origin = t::probeEntry(c.file, {}, QStringLiteral("format=start_time")).toDouble();
    const QRect covered = coveringCanvas(c.shape);
    for (size_t i = 0; i < c.times.size(); ++i) {
      SCOPED_TRACE(c.times[i]);
      const QString n = QString::number(i);
      // The picture showing at the time, or the one after it when that is the nearest.
      const QImage pictures[] = {shown.at(origin + c.times[i]), shown.at(origin + c.times[i] + c.pictureLength)};
      const auto measured = [&](const QImage& drawn, const QRect& part) {
        double best = 0;
        for (const QImage& p : pictures) best = std::max(best, t::psnr(drawn, p.copy(part)));
        return best;
      };
      const QImage canvas(path(QStringLiteral("canvas-") + n + QStringLiteral(".png")));
      ASSERT_EQ(canvas.size(), kCanvas);
      EXPECT_GE(measured(scaledTo(canvas.copy(fittedOnCanvas(c.shape)), c.shape), QRect(QPoint(), c.shape)), c.least) << "canvas";
      for (const QString& name : {QStringLiteral("render-"), QStringLiteral("shot-")}) {
        const QImage drawn(path(name + n + QStringLiteral(".png")));
        ASSERT_EQ(drawn.size(), kCanvas) << name.toStdString();
        EXPECT_GE(measured(scaledTo(drawn, covered.size()), covered), c.least) << name.toStdString();
      }
      const QString shot = path(QStringLiteral("shot-") + n + QStringLiteral(".png"));
      EXPECT_TRUE(r.log.contains(QStringLiteral("✅ Engine: Snapshot saved successfully to ") + shot)) << log.toStdString();
    }
  }
}

}  // namespace
