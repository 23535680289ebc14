// A lane reader gives the picture showing at each time it is asked for, whatever the order of the
// times: in step, on a picture's start or between two, back, again, or far ahead; for long-GOP
// H.264 as for an intra-only ProRes proxy (whose decoder runs on slice threads).
#include "platform/av/video_lane_reader.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tovalen {
namespace {

using VideoLaneReaderTest = test::MediaFileTest;

TEST_F(VideoLaneReaderTest, GivesThePictureShowingAtEachTimeInAnyOrder) {
  TOVALEN_REQUIRE_FFMPEG();
  // Frame n of the counting clip shows n; 10 fps, 4 s, a key frame every 15 frames.
  const QString h264 = test::makeCountingClip(path("count.mp4"), 4, 10);
  ASSERT_FALSE(h264.isEmpty());
  const QString prores =
      test::makeMedia(path("count.mov"), {"-i", h264, "-c:v", "prores", "-profile:v", "0", "-pix_fmt", "yuv422p10le"});
  ASSERT_FALSE(prores.isEmpty());
  // Times in hundredths of a second: in step, between pictures, back, the same again, far ahead,
  // back to the start, and to the last picture.
  const int times[] = {0, 10, 20, 25, 30, 299, 300, 120, 120, 135, 390, 0, 5, 399, 150, 151, 100};
  for (const QString& file : {h264, prores}) {
    SCOPED_TRACE(file.toStdString());
    const auto asset = Asset::createForPath(file);
    const auto tracks = asset->tracks(MediaType::Video);
    ASSERT_TRUE(tracks.ok() && !tracks->empty());
    MutableComposition composition;
    MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
    ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), MediaTime::make(4, 1)}, *asset, tracks->front(), MediaTime::zero()));
    for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::YUV420P}) {
      VideoLaneReader reader(*lane, format);
      for (int t : times) {
        const auto got = reader.frameAt(MediaTime::make(t, 100));
        ASSERT_TRUE(got.ok()) << t;
        ASSERT_TRUE(got.value().has_value()) << t;
        const Frame rgba = got.value()->toRGBA();
        const std::optional<int> shown = test::countingFrame(rgba.constScanLine(rgba.height() / 2) + 4 * (rgba.width() / 2));
        EXPECT_EQ(shown, t / 10) << "at " << t << " hundredths, format " << int(format);
        EXPECT_EQ(got.value()->pts(), MediaTime::make(t / 10, 10)) << t;
      }
    }
  }
}

// A clip's last picture held after it (the source's last tick stretched over the rest of the
// clip) shows that picture, read on from the open file: playback reaching the end of a clip does
// not open the file again to decode up to that picture once more, which the file gone since the
// reader opened it shows. A reader that starts in the hold decodes the picture by itself.
TEST_F(VideoLaneReaderTest, ALastPictureHeldIsReadOnFromTheOpenFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = test::makeCountingClip(path("held.mp4"), 4, 10);
  ASSERT_FALSE(file.isEmpty());
  const auto asset = Asset::createForPath(file);
  const auto tracks = asset->tracks(MediaType::Video);
  ASSERT_TRUE(tracks.ok() && !tracks->empty());
  const AssetTrack& track = tracks->front();
  const MediaTime tick = MediaTime::make(1, track.timeRange.duration.timescale());
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  ASSERT_FALSE(lane->insertTimeRange(track.timeRange, *asset, track, MediaTime::zero()));
  ASSERT_FALSE(lane->insertTimeRange({track.timeRange.end() - tick, tick}, *asset, track, MediaTime::make(4, 1)));
  ASSERT_FALSE(lane->scaleTimeRange({MediaTime::make(4, 1), tick}, MediaTime::make(1, 20)));
  const auto shows = [](VideoLaneReader& reader, int hundredths) -> std::optional<int> {
    const auto got = reader.frameAt(MediaTime::make(hundredths, 100));
    if (!got.ok() || !got.value()) return std::nullopt;
    const Frame rgba = got.value()->toRGBA();
    return test::countingFrame(rgba.constScanLine(rgba.height() / 2) + 4 * (rgba.width() / 2));
  };
  VideoLaneReader fresh(*lane, PixelFormat::RGBA8);
  EXPECT_EQ(shows(fresh, 403), 39);
  VideoLaneReader playing(*lane, PixelFormat::RGBA8);
  EXPECT_EQ(shows(playing, 380), 38);
  EXPECT_EQ(shows(playing, 395), 39);
  ASSERT_TRUE(QFile::remove(file));
  for (int t : {400, 402, 404}) EXPECT_EQ(shows(playing, t), 39) << t;
}

}  // namespace
}  // namespace tovalen
