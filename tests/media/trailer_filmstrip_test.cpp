// The filmstrip of real footage: a film trailer kept beside the checkout (MPEG-4 Part 2 in AVI with
// packed B-frames, 720 x 528 at 23.976 fps, key pictures only at 0.04, 0.08, 4.13, 6.46 and 8.38 s,
// its first two pictures black and the others far from it).
#include "media/waveform_cache.h"
#include "platform/av/asset.h"
#include "support/media_fixtures.h"

#include <QFileInfo>
#include <gtest/gtest.h>


namespace tovalen::test {
namespace {

// Every tile of the trailer's row is the picture ffmpeg shows on a frame at the tile's time, along
// the whole clip and along a stretch cut out of it: close to it, far from the pictures of the times
// of the tiles beside it, and no farther from it than from the frames beside its own.
TEST(TrailerFilmstripTest, EveryTileIsThePictureOfItsTime) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString trailer = QStringLiteral(TOVALEN_SHARED_MEDIA "/trailer.avi");
  if (!QFileInfo(trailer).isFile()) GTEST_SKIP() << "no trailer beside the checkout";
  const auto asset = Asset::createForPath(trailer);
  const MediaResult<MediaTime> length = asset->duration();
  const auto video = asset->tracks(MediaType::Video);
  ASSERT_TRUE(length && video && !video->empty());
  const double rate = video->front().nominalFrameRate;
  const MediaTimeRange ranges[] = {{MediaTime::zero(), *length},
                                   {MediaTime::fromSeconds(3.5, 600), MediaTime::fromSeconds(3.0, 600)}};
  for (const MediaTimeRange& range : ranges) {
    SCOPED_TRACE(range.start.seconds());
    const std::vector<MediaTime> times = ThumbnailCache::thumbnailTimes(range);
    const std::vector<QImage> row = ThumbnailCache::generateThumbnails(QUrl::fromLocalFile(trailer), range);
    ASSERT_EQ(row.size(), times.size());
    ASSERT_FALSE(row.front().isNull());
    const ShownPictures ffmpeg(trailer, row.front().size());
    for (size_t i = 0; i < row.size(); ++i) {
      SCOPED_TRACE(times[i].seconds());
      ASSERT_FALSE(row[i].isNull());
      const double own = psnr(row[i], ffmpeg.onFrameAt(times[i].seconds(), rate));
      // Measured: 41 to 44 dB against its own picture (the two scale differently), 12 to 20 dB
      // against the pictures of the tiles beside it, and at most its own against the frames beside.
      EXPECT_GT(own, 38.0);
      for (const size_t j : {i - 1, i + 1}) {
        if (j < row.size()) {
          EXPECT_GT(own - psnr(row[i], ffmpeg.onFrameAt(times[j].seconds(), rate)), 15.0) << "tile " << j;
        }
      }
      for (const double frame : {-1 / rate, 1 / rate})
        EXPECT_GE(own, psnr(row[i], ffmpeg.onFrameAt(times[i].seconds() + frame, rate))) << "the frame " << frame << " s away";
    }
  }
}

}  // namespace
}  // namespace tovalen::test
