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
  const int times[] = {0, 10, 20, 25, 30, 299, 300, 120, 120, 135, 390, 0, 5, 399, 150, 151, 100, 104, 105, 96};
  for (const QString& file : {h264, prores}) {
    SCOPED_TRACE(file.toStdString());
    const auto asset = Asset::createForPath(file);
    const auto tracks = asset->tracks(MediaType::Video);
    ASSERT_TRUE(tracks.ok() && !tracks->empty());
    MutableComposition composition;
    MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
    ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), MediaTime::make(4, 1)}, *asset, tracks->front(), MediaTime::zero()));
    // Read for no frame, the picture showing at each time; read for frames of 1/10 s, as the
    // export and playback read, the picture nearest it: the latest that starts less than 1/20 s
    // after it.
    for (const bool frames : {false, true}) {
      for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::YUV420P}) {
        VideoLaneReader reader(*lane, format, frames ? MediaTime::make(1, 10) : MediaTime::invalid());
        for (int t : times) {
          const int expected = std::min(39, frames ? (t + 4) / 10 : t / 10);
          const auto got = reader.frameAt(MediaTime::make(t, 100));
          ASSERT_TRUE(got.ok()) << t;
          ASSERT_TRUE(got.value().has_value()) << t;
          const Frame rgba = got.value()->toRGBA();
          const std::optional<int> shown = test::countingFrame(rgba.constScanLine(rgba.height() / 2) + 4 * (rgba.width() / 2));
          EXPECT_EQ(shown, expected) << "at " << t << " hundredths, format " << int(format) << (frames ? ", frames" : "");
          EXPECT_EQ(got.value()->pts(), MediaTime::make(expected, 10)) << t;
        }
      }
    }
  }
}

// A clip's first picture held before it, the clip, the piece of it after a cut and its last
// picture held after it (each held picture the source's first or last tick stretched), read for
// frames of 1/20 s, show the picture nearest each time within their own piece, read on from the
// open file: playback going from one to the next does not open the file again to decode up to
// its picture once more, which the file gone since the reader opened it shows. A reader that
// starts in the last picture held decodes the picture by itself.
TEST_F(VideoLaneReaderTest, HeldPicturesAndTheNextPieceAreReadOnFromTheOpenFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = test::makeCountingClip(path("held.mp4"), 4, 10);
  ASSERT_FALSE(file.isEmpty());
  const auto asset = Asset::createForPath(file);
  const auto tracks = asset->tracks(MediaType::Video);
  ASSERT_TRUE(tracks.ok() && !tracks->empty());
  const AssetTrack& track = tracks->front();
  const MediaTime tick = MediaTime::make(1, track.timeRange.duration.timescale());
  const MediaTime hold = MediaTime::make(1, 20);
  const MediaTime cut = MediaTime::make(2, 1);
  MutableComposition composition;
  MutableCompositionTrack* lane = composition.addMutableTrack(MediaType::Video);
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), tick}, *asset, track, MediaTime::zero()));
  ASSERT_FALSE(lane->scaleTimeRange({MediaTime::zero(), tick}, hold));
  ASSERT_FALSE(lane->insertTimeRange({MediaTime::zero(), cut}, *asset, track, hold));
  ASSERT_FALSE(lane->insertTimeRange(MediaTimeRange::fromStartEnd(cut, track.timeRange.end()), *asset, track, hold + cut));
  const MediaTime end = hold + track.timeRange.end();
  ASSERT_FALSE(lane->insertTimeRange({track.timeRange.end() - tick, tick}, *asset, track, end));
  ASSERT_FALSE(lane->scaleTimeRange({end, tick}, hold));
  const auto shows = [](VideoLaneReader& reader, int hundredths) -> std::optional<int> {
    const auto got = reader.frameAt(MediaTime::make(hundredths, 100));
    if (!got.ok() || !got.value()) return std::nullopt;
    const Frame rgba = got.value()->toRGBA();
    return test::countingFrame(rgba.constScanLine(rgba.height() / 2) + 4 * (rgba.width() / 2));
  };
  VideoLaneReader fresh(*lane, PixelFormat::RGBA8, MediaTime::make(1, 20));
  EXPECT_EQ(shows(fresh, 407), 39);
  VideoLaneReader playing(*lane, PixelFormat::RGBA8, MediaTime::make(1, 20));
  // The first picture held, then the clip 5/100 s later: at 0.16 s, 0.11 s into it, picture 1.
  for (const auto& [t, picture] : {std::pair{0, 0}, {3, 0}, {10, 0}, {16, 1}, {200, 19}}) EXPECT_EQ(shows(playing, t), picture) << t;
  ASSERT_TRUE(QFile::remove(file));
  // Just before the cut, the nearest picture of the piece before it; then the piece after it, to
  // the last picture held.
  for (const auto& [t, picture] : {std::pair{204, 19}, {205, 20}, {280, 27}, {404, 39}, {406, 39}, {409, 39}})
    EXPECT_EQ(shows(playing, t), picture) << t;
}

}  // namespace
}  // namespace tovalen
