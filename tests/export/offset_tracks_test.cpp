// Files whose picture and sound start at different times, as camcorder MPEG-TS captures, screen
// recordings and many MP4 files do: a clip shows and sounds what ffmpeg reads from the file at
// every moment, measured from the file's start, in the export from the file, from its ProRes
// proxy and in its constant-frame-rate copy; before the late track's first packet there is no
// picture (the background) or silence.
#include "export_support.h"

#include "render/nolt_video_compositor.h"

namespace tovalen::test {
namespace offset_tracks_test {

// A second of a moving picture at 30 fps and 1.1 s of a 440 Hz tone, one of them starting half a
// second into the file; an MPEG-TS file's times start at 1.4 s besides.
struct Offset {
  const char* name;
  bool videoLate;
  bool transportStream;
};

const Offset kOffsets[] = {
    {"vlate.mp4", true, false},
    {"alate.mp4", false, false},
    {"vlate.ts", true, true},
    {"alate.ts", false, true},
};

QString makeOffsetFile(const QString& folder, const Offset& o) {
  QStringList args;
  const QStringList picture{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1"};
  const QStringList sound{"-f", "lavfi", "-i", "sine=f=440:d=1.1"};
  args << (o.videoLate ? QStringList{"-itsoffset", "0.5"} : QStringList{}) << picture
       << (o.videoLate ? QStringList{} : QStringList{"-itsoffset", "0.5"}) << sound;
  // The pictures keep their times: ffmpeg would otherwise repeat the first one back to zero.
  args << "-fps_mode" << "passthrough" << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-g" << "15" << "-c:a" << "aac";
  if (o.transportStream) args << "-f" << "mpegts";
  return makeMedia(QDir(folder).filePath(QString::fromLatin1(o.name)), args);
}

// The time of the first sample of FILE's sound louder than a tenth of full scale, from the file's
// start; -1 when there is none.
double soundStart(const QString& file) {
  const std::vector<float> samples = decodeTimeline(file);
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(samples[i]) > 0.1f) return double(i) / 48000.0;
  return -1;
}

// The size pictures are compared at: twice the files' own, a quarter of an export's 1280 x 720,
// each scaled to it by the ffmpeg CLI. A picture and its neighbours measure the same here as at
// the export's size; at the files' own size the export's enlarged picture, scaled down again, is
// blurred too much to be told from its neighbours by as much.
const QSize kCompared(640, 360);

// The pictures of FILE as ffmpeg shows them at the size compared, at times from the file's start.
class FilePictures {
 public:
  explicit FilePictures(const QString& file)
      : shown_(file, kCompared), start_(std::max(0.0, probeEntry(file, {}, "format=start_time").toDouble())),
        first_(shown_.times.empty() ? 0.0 : shown_.times.front() - start_) {}
  /// The picture showing at T, RGBA; the background before the first picture. Times on a
  /// picture's own come rounded to microseconds by ffprobe: within 10 us counts as at.
  QByteArray at(double t) const {
    if (t + 1e-5 < first_) return background();
    return rgbaBytes(shown_.at(t + start_ + 1e-5));
  }
  static QByteArray background() {
    QImage flat(kCompared, QImage::Format_RGBA8888);
    flat.fill(NoltVideoCompositor::backgroundColor());
    return rgbaBytes(flat);
  }

 private:
  ShownPictures shown_;
  double start_;
  double first_;
};

// What ffmpeg reads from a file, decoded once for all that is compared with it: its pictures and
// where its sound starts.
struct FileTiming {
  explicit FileTiming(const QString& file) : pictures(file), soundStart(offset_tracks_test::soundStart(file)) {}
  FilePictures pictures;
  double soundStart;
};

class OffsetTracksTest : public ExportTest {};

// The moments compared: before the late track starts, and in the middle and near the end of both.
const std::vector<double> kTimes{0.2, 0.7, 0.9};

// SHOWN (RGBA at the size compared) is the file's picture at T: nearer to it than to the pictures
// a frame before and after (a frame apart they measure 20 to 24 dB here, the same picture 28 to
// 31: an export, a proxy and a copy convert the colours of this small untagged clip again), or the
// background where the file shows no picture yet.
void expectPictureAt(const QByteArray& shown, const FilePictures& file, double t) {
  const QByteArray expected = file.at(t);
  const auto psnrOf = [](const QByteArray& a, const QByteArray& b) { return psnr(a, b, kCompared.width(), kCompared.height()); };
  const double dB = psnrOf(shown, expected);
  if (expected == FilePictures::background()) {
    EXPECT_GE(dB, 40.0) << "at " << t << " s, where the file shows no picture";
    return;
  }
  const double neighbours = std::max(psnrOf(shown, file.at(t - 1 / 30.0)), psnrOf(shown, file.at(t + 1 / 30.0)));
  EXPECT_GE(dB, 25.0) << "at " << t << " s";
  EXPECT_GE(dB, neighbours + 3.0) << "at " << t << " s, a frame away " << neighbours << " dB";
}

// MOVIE (an export at 30 fps) shows the source's pictures at every time compared, and its sound
// starts where the source's does.
void expectSameTiming(const QString& movie, const FileTiming& source, const char* what) {
  SCOPED_TRACE(what);
  std::vector<int> numbers;
  for (double t : kTimes) numbers.push_back(int(std::lround(t * 30)));
  const std::vector<QByteArray> frames = exportedFrames(movie, numbers, kCompared);
  ASSERT_EQ(frames.size(), kTimes.size());
  for (size_t i = 0; i < kTimes.size(); ++i) expectPictureAt(frames[i], source.pictures, kTimes[i]);
  EXPECT_NEAR(soundStart(movie), source.soundStart, 0.01);
}

TEST_F(OffsetTracksTest, TheExportKeepsTheFilesTimingFromTheFileAndFromItsProxy) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const Offset& o : kOffsets) {
    SCOPED_TRACE(o.name);
    engine->resetProject();
    ASSERT_TRUE(settle());
    const QString source = makeOffsetFile(workDir.path(), o);
    ASSERT_FALSE(source.isEmpty());
    importFile(source);
    ASSERT_EQ(engine->tracks().size(), 2);
    const FileTiming file(source);
    expectSameTiming(exportAll(QStringLiteral("file-") + o.name + QStringLiteral(".mp4")), file, "from the file");
    attachProxy();
    expectSameTiming(exportAll(QStringLiteral("proxy-") + o.name + QStringLiteral(".mp4")), file, "from the proxy");
  }
}

// The constant-frame-rate copy shows the file's pictures at the file's times, none before the
// file's first, and keeps its sound where it was.
TEST_F(OffsetTracksTest, TheConstantFrameRateCopyKeepsTheFilesTiming) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const Offset& o : kOffsets) {
    SCOPED_TRACE(o.name);
    const QString source = makeOffsetFile(workDir.path(), o);
    ASSERT_FALSE(source.isEmpty());
    const QString copy = constantRateCopy(source, QStringLiteral("copy-") + o.name + QStringLiteral(".mp4"));
    ASSERT_FALSE(copy.isEmpty());
    const FilePictures file(source), copied(copy);
    for (double t : kTimes) expectPictureAt(copied.at(t), file, t);
    EXPECT_NEAR(soundStart(copy), soundStart(source), 0.01);
  }
}

}  // namespace offset_tracks_test
}  // namespace tovalen::test
