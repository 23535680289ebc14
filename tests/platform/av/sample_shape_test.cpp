// Pictures whose samples are not square (a DVD's 16:9 picture stored as 720 x 576 samples, HDV's
// 1920 x 1080 as 1440 x 1080) come in the shape they are shown in, as ffmpeg shows them
// (`scale=iw*sar:ih`, then turned by the display matrix): the track's shown size, the pictures of a
// reader asked for them as players show them, the image generator's (thumbnails, smart crop) and
// those of a ProRes proxy, which keeps the stored samples and states their shape. A file stating
// no ratio or an absurd one is square; one whose shape would pass the pixel limit is refused.
#include "platform/av/asset_reader.h"
#include "platform/av/export_session.h"
#include "platform/av/image_generator.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace sample_shape_test {

class SampleShapeTest : public test::MediaFileTest {
 protected:
  // A round disk shown 1024 x 576, stored as a DVD stores it: 720 x 576 samples of 64:45, in MP4.
  QString dvd() { return test::makeDiskClip(path("dvd.mp4"), {1024, 576}, {720, 576}, 64, 45); }
};

// The first picture of FILE's video track from a reader asked for it as players show it.
std::optional<Frame> firstShown(const QString& file, PixelFormat format) {
  const auto asset = Asset::createForPath(file);
  auto made = AssetReader::create(asset);
  if (!made.ok()) return std::nullopt;
  VideoOutputSettings settings;
  settings.pixelFormat = format;
  settings.upright = true;
  VideoTrackOutput* output = made.value()->addVideoOutput(asset->tracks(MediaType::Video).value().at(0), settings);
  if (!output || !made.value()->startReading()) return std::nullopt;
  return output->copyNextFrame();
}

TEST_F(SampleShapeTest, PicturesComeInTheShapeFfmpegShowsThem) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString dvdFile = dvd();
  ASSERT_FALSE(dvdFile.isEmpty());
  const struct Case {
    const char* label;
    QString file;
    QSize shown;
    double aspect;  // of the disk as ffmpeg shows it
  } cases[] = {
      {"DVD in MP4", dvdFile, {1024, 576}, 1.0},
      {"HDV in MPEG-TS", test::makeDiskClip(path("hdv.ts"), {1920, 1080}, {1440, 1080}, 4, 3), {1920, 1080}, 1.0},
      {"DVD turned a quarter", test::makeDisplayMatrixCopy(dvdFile, path("turned.mp4"), test::kDisplayMatrices[1]), {576, 1024}, 1.0},
      {"no ratio stated", test::makeDiskClip(path("square.mp4"), {1024, 576}, {720, 576}, 0, 1), {720, 576}, 0.703},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.file.isEmpty());
    const AssetTrack track = Asset::createForPath(c.file)->tracks(MediaType::Video).value().at(0);
    EXPECT_EQ(track.displaySize(), c.shown);
    const QImage ffmpeg = test::ffmpegShownPicture(c.file, c.shown);
    ASSERT_FALSE(ffmpeg.isNull());
    ASSERT_NEAR(test::diskAspect(ffmpeg), c.aspect, 0.02);

    for (const PixelFormat format : {PixelFormat::YUV420P, PixelFormat::RGBA8}) {
      const std::optional<Frame> frame = firstShown(c.file, format);
      ASSERT_TRUE(frame);
      ASSERT_EQ(frame->size(), c.shown);
      const QImage picture = frame->toRGBA().toImage();
      EXPECT_NEAR(test::diskAspect(picture), c.aspect, 0.02);
      EXPECT_GE(test::psnr(picture, ffmpeg), 40.0);
    }

    // As the timeline's thumbnails ask for them.
    ImageGenerator thumbnails(Asset::createForPath(c.file));
    thumbnails.appliesPreferredTrackTransform = true;
    thumbnails.maximumSize = QSize(160, 90);
    const ImageGenerator::Result thumbnail = thumbnails.copyImage(MediaTime::zero());
    ASSERT_FALSE(thumbnail.image.isNull());
    EXPECT_EQ(thumbnail.image.size(), c.shown.scaled(160, 90, Qt::KeepAspectRatio));
    EXPECT_NEAR(test::diskAspect(thumbnail.image), c.aspect, 0.1);
  }
}

// The proxy keeps the stored samples and states their shape, as ffmpeg reads it, so it is shown
// as its file is.
TEST_F(SampleShapeTest, AProResProxyKeepsTheSamplesAndTheirShape) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString source = dvd();
  ASSERT_FALSE(source.isEmpty());
  auto session = ExportSession::create(Asset::createForPath(source), ExportSession::presetAppleProRes422LPCM);
  ASSERT_TRUE(session);
  const QString proxy = path("dvd_proxy.mov");
  session->setOutputURL(QUrl::fromLocalFile(proxy));
  const auto error = session->exportBlocking();
  ASSERT_FALSE(error) << error->description.toStdString();

  EXPECT_EQ(test::probeEntry(proxy, "v:0", "stream=width,height,sample_aspect_ratio"), QStringLiteral("720\n576\n64:45"));
  const AssetTrack track = Asset::createForPath(proxy)->tracks(MediaType::Video).value().at(0);
  EXPECT_EQ(track.naturalSize, QSize(720, 576));
  EXPECT_EQ(track.displaySize(), QSize(1024, 576));
  const std::optional<Frame> shown = firstShown(proxy, PixelFormat::YUV420P);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), QSize(1024, 576));
  const QImage picture = shown->toRGBA().toImage();
  EXPECT_NEAR(test::diskAspect(picture), 1.0, 0.02);
  EXPECT_GE(test::psnr(picture, test::ffmpegShownPicture(source, {1024, 576})), 40.0);
}

// A ratio in the container that would shrink a side to nothing is taken for square, as FFmpeg's
// decoders take it; one that would widen the picture past the pixel limit refuses the file, as a
// picture stored that large is refused.
TEST_F(SampleShapeTest, AnAbsurdRatioIsSquareAndOneTooWideIsRefused) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString source = dvd();
  ASSERT_FALSE(source.isEmpty());
  for (const auto& [num, den] : {std::pair{1000u, 1u}, std::pair{1u, 1000u}}) {
    SCOPED_TRACE(num);
    const QString file = test::makeSampleAspectCopy(source, path(QStringLiteral("absurd%1.mp4").arg(num)), num, den);
    ASSERT_FALSE(file.isEmpty());
    const AssetTrack track = Asset::createForPath(file)->tracks(MediaType::Video).value().at(0);
    EXPECT_TRUE(track.sampleAspect.isSquare());
    EXPECT_EQ(track.displaySize(), QSize(720, 576));
    const std::optional<Frame> frame = firstShown(file, PixelFormat::YUV420P);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(720, 576));
  }
  // 144,000 x 576 pixels shown: more than 8192 x 8192.
  const QString wide = test::makeSampleAspectCopy(source, path("wide.mp4"), 200, 1);
  ASSERT_FALSE(wide.isEmpty());
  const auto probed = Asset::createForPath(wide)->tracks(MediaType::Video);
  ASSERT_FALSE(probed.ok());
  EXPECT_TRUE(probed.error().description.contains(QStringLiteral("too large a video (144000x576 pixels)")))
      << probed.error().description.toStdString();
  auto reader = AssetReader::create(Asset::createForPath(wide));
  EXPECT_FALSE(reader.ok());
}

}  // namespace sample_shape_test
}  // namespace tovalen
