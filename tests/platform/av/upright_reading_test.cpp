// Pictures read upright: a video track stored with a display matrix (a quarter, half or three
// quarter turn, or a mirror across either axis or either diagonal) comes out as ffmpeg shows it,
// plane for plane and odd sizes included, from a reader output asked for it and from every lane
// reader (what the compositor draws); a size asked for is the upright one, and an output asked for
// nothing keeps the stored picture.
#include "platform/av/asset_reader.h"
#include "platform/av/video_lane_reader.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace upright_reading_test {

using UprightReadingTest = test::MediaFileTest;

// The planes of a YUV 4:2:0 FRAME one after the other, without row padding: ffmpeg's rawvideo.
QByteArray planeBytes(const Frame& frame) {
  QByteArray out;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2;
    const int h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
    for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(frame.constData(p) + qsizetype(y) * frame.stride(p)), w);
  }
  return out;
}

TEST_F(UprightReadingTest, EveryTurnComesOutAsFfmpegShowsItPlaneForPlane) {
  TOVALEN_REQUIRE_FFMPEG();
  // Three lossless 33 x 19 pictures (chroma 17 x 10), so every byte can be compared.
  const QString stored = test::makeMedia(path("odd.mov"), {"-f", "lavfi", "-i", "testsrc2=s=34x20:r=10:d=0.3", "-vf",
                                                           "crop=33:19:0:0:exact=1,format=yuv420p", "-c:v", "ffv1"});
  ASSERT_FALSE(stored.isEmpty());
  int copies = 0;
  for (const test::DisplayMatrix& matrix : test::kDisplayMatrices) {
    SCOPED_TRACE(matrix.name);
    const QSize upright = matrix.swapsSides ? QSize(19, 33) : QSize(33, 19);
    const QString file = test::makeDisplayMatrixCopy(stored, path(QStringLiteral("odd%1.mov").arg(++copies)), matrix);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray shown = test::ffmpegOutput({"-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p"});
    const qsizetype pictureBytes = 33 * 19 + 2 * 17 * 10;
    ASSERT_EQ(shown.size(), 3 * pictureBytes);
    const auto asset = Asset::createForPath(file);
    const AssetTrack track = asset->tracks(MediaType::Video).value().at(0);
    EXPECT_EQ(track.displaySize(), upright);

    // A reader output asked to turn, and one asked for nothing, which keeps the stored picture.
    auto made = AssetReader::create(asset);
    ASSERT_TRUE(made.ok());
    AssetReader& reader = *made.value();
    VideoOutputSettings yuv;
    yuv.pixelFormat = PixelFormat::YUV420P;
    VideoTrackOutput* plain = reader.addVideoOutput(track, yuv);
    yuv.upright = true;
    VideoTrackOutput* turned = reader.addVideoOutput(track, yuv);
    VideoOutputSettings rgba;
    rgba.upright = true;
    rgba.size = upright * 2;
    VideoTrackOutput* scaled = reader.addVideoOutput(track, rgba);
    ASSERT_TRUE(turned && plain && scaled);
    ASSERT_TRUE(reader.startReading());
    for (int n = 0; n < 3; ++n) {
      const std::optional<Frame> picture = turned->copyNextFrame();
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->size(), upright);
      EXPECT_EQ(planeBytes(*picture), shown.mid(n * pictureBytes, pictureBytes)) << "picture " << n;
      EXPECT_EQ(picture->pts(), MediaTime::make(n, 10));
      const std::optional<Frame> asStored = plain->copyNextFrame();
      ASSERT_TRUE(asStored);
      EXPECT_EQ(asStored->size(), QSize(33, 19));
      const std::optional<Frame> large = scaled->copyNextFrame();
      ASSERT_TRUE(large);
      EXPECT_EQ(large->size(), upright * 2);
      EXPECT_EQ(large->format(), PixelFormat::RGBA8);
    }

    // A lane reader, in either format, draws the same upright pictures.
    MutableComposition composition;
    MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
    ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), MediaTime::make(3, 10)}, *asset, track, MediaTime::zero()));
    VideoLaneReader yuvLane(*lane, PixelFormat::YUV420P), rgbaLane(*lane, PixelFormat::RGBA8);
    for (int n : {0, 2, 1}) {
      const auto yuvFrame = yuvLane.frameAt(MediaTime::make(n, 10));
      const auto rgbaFrame = rgbaLane.frameAt(MediaTime::make(n, 10));
      ASSERT_TRUE(yuvFrame.ok() && yuvFrame.value() && rgbaFrame.ok() && rgbaFrame.value()) << n;
      EXPECT_EQ(planeBytes(*yuvFrame.value()), shown.mid(n * pictureBytes, pictureBytes)) << n;
      ASSERT_EQ(rgbaFrame.value()->size(), upright) << n;
      EXPECT_GE(test::psnr(rgbaFrame.value()->toImage(), yuvFrame.value()->toRGBA().toImage()), 35.0) << n;
    }
  }
}

}  // namespace upright_reading_test
}  // namespace tovalen
