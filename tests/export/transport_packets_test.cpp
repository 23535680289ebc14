// MPEG-TS in packets longer than its 188 bytes: M2TS (192 bytes, 4 bytes of arrival time before
// each packet, as camcorders and Blu-ray discs write it) and 204-byte packets (16 bytes of error
// correction after each), against the MPEG-TS of the same packets. FFmpeg states each packet as
// many bytes before its sync byte as its raw packet adds, and a reading sent there finds its way
// again on the first byte 0x47 it meets: one in an arrival time passes over the packet, and over a
// key picture that is the picture of the next key picture, seconds later, shown frozen until then.
#include "export_support.h"
#include "support/recording_fixtures.h"

#include <QFileInfo>

#include <vector>

namespace tovalen::test {
namespace transport_packets_test {

struct Packing {
  const char* name;
  int bytes;
};

void PrintTo(const Packing& packing, std::ostream* out) { *out << packing.name; }

class TransportPacketsTest : public ExportTest, public ::testing::WithParamInterface<Packing> {};

// The number a picture shows, -1 where none reads (or there is none).
int numberIn(const QImage& picture) { return picture.isNull() ? -1 : frameCounterValue(picture).value_or(-1); }

// The number a frame of RGBA bytes at 1280 x 720 shows.
int numberIn(const QByteArray& rgba) {
  if (rgba.size() != 1280 * 720 * 4) return -1;
  return numberIn(QImage(reinterpret_cast<const uchar*>(rgba.constData()), 1280, 720, QImage::Format_RGBA8888));
}

// What every reader of a clip of a file shows: a render as the export draws it and the paused
// player's canvas at Home and after a seek to each of the times, the filmstrip's thumbnails there,
// and every frame of the export.
struct Shown {
  std::vector<int> rendered, canvas, thumbnails, exported;
};

// A numbered 10 fps movie made 25 fps, 15 s, its pictures numbered 0 to 149 and its one key
// picture after the start 13 s in (as a surveillance camera's, whose key pictures come seldom),
// in MPEG-TS and in packets of the row's length: at Home, after a seek to 1 s, 5 s and 12 s (the
// thumbnails there too) and on every frame of the export, each file shows the picture the MPEG-TS
// of the same packets shows. A reading that passes over the first key picture shows picture 130
// at each of those times, no thumbnail, and 130 on 325 of the export's 376 frames.
TEST_P(TransportPacketsTest, EveryReaderShowsWhatTheSamePacketsShowInMpegTs) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString ts = makeNumberedMovie(workDir.path(), "keyed.ts", "10", 15,
                                       {"-r", "25", "-fps_mode", "cfr", "-c:v", "libx264", "-g", "325", "-sc_threshold", "0", "-c:a",
                                        "aac", "-f", "mpegts"});
  ASSERT_FALSE(ts.isEmpty());
  const QString packed = withTransportPackets(ts, workDir.filePath(QStringLiteral("keyed.%1").arg(QLatin1String(GetParam().name))),
                                              GetParam().bytes);
  ASSERT_FALSE(packed.isEmpty());
  const auto length = Asset::createForPath(ts)->duration();
  ASSERT_TRUE(length.ok());
  engine->setProjectFPS(25);
  const double times[] = {0, 1, 5, 12};
  const auto shownBy = [&](const QString& file) {
    Shown s;
    EXPECT_TRUE(build(clipWithSound(file, length->seconds())));
    for (const double t : times) {
      s.rendered.push_back(numberIn(itemFrame(t)));
      s.canvas.push_back(numberIn(shownAt(MediaTime::fromSeconds(t, 600))));
      // As the filmstrip takes them, a generator for each.
      ImageGenerator thumbnails(Asset::createForPath(file));
      thumbnails.requestedTimeToleranceBefore = thumbnails.requestedTimeToleranceAfter = MediaTime::make(600, 600);
      thumbnails.refusesDamagedPictures = true;
      s.thumbnails.push_back(numberIn(thumbnails.copyImage(MediaTime::fromSeconds(t, 600)).image));
    }
    s.exported = numbersShown(exportAll(QFileInfo(file).fileName() + QStringLiteral(".mp4"), ExportSettings::FileType::video,
                                        ExportSettings::Framerate::matchProject));
    return s;
  };
  const Shown expected = shownBy(ts);
  ASSERT_EQ(expected.rendered, (std::vector<int>{0, 10, 50, 120}));
  const Shown got = shownBy(packed);
  EXPECT_EQ(got.rendered, expected.rendered);
  EXPECT_EQ(got.canvas, expected.canvas);
  EXPECT_EQ(got.thumbnails, expected.thumbnails);
  expectSameFrames(got.exported, expected.exported, expected.exported.size());
}

INSTANTIATE_TEST_SUITE_P(Packings, TransportPacketsTest, ::testing::Values(Packing{"m2ts", 192}, Packing{"ts204", 204}),
                         [](const ::testing::TestParamInfo<Packing>& param) { return std::string(param.param.name); });

}  // namespace transport_packets_test
}  // namespace tovalen::test
