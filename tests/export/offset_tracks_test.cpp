// Files whose picture and sound start at different times, as camcorder MPEG-TS captures, screen
// recordings and many MP4 files do: a clip shows and sounds what ffmpeg reads from the file at
// every moment, measured from the file's start, in the export from the file, from its ProRes
// proxy and in its constant-frame-rate copy; before the late track's first packet there is no
// picture (the background) or silence.
#include "export_support.h"

#include "render/nolt_video_compositor.h"

namespace tovalen::test {
namespace offset_tracks_test {

// Two seconds of a moving picture at 30 fps and 2.1 s of a 440 Hz tone, one of them starting
// half a second into the file; an MPEG-TS file's times start at 1.4 s besides.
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
  const QStringList picture{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2"};
  const QStringList sound{"-f", "lavfi", "-i", "sine=f=440:d=2.1"};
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

// The pictures of FILE as ffmpeg shows them at 1280 x 720, at times from the file's start.
class FilePictures {
 public:
  explicit FilePictures(const QString& file)
      : shown_(file, QSize(1280, 720)), start_(std::max(0.0, probeEntry(file, {}, "format=start_time").toDouble())),
        first_(shown_.times.empty() ? 0.0 : shown_.times.front() - start_) {}
  /// The picture showing at T, RGBA; the background before the first picture. Times on a
  /// picture's own come rounded to microseconds by ffprobe: within 10 us counts as at.
  QByteArray at(double t) const {
    if (t + 1e-5 < first_) return background();
    return rgbaBytes(shown_.at(t + start_ + 1e-5));
  }
  static QByteArray background() {
    QImage flat(1280, 720, QImage::Format_RGBA8888);
    flat.fill(NoltVideoCompositor::backgroundColor());
    return rgbaBytes(flat);
  }

 private:
  ShownPictures shown_;
  double start_;
  double first_;
};

class OffsetTracksTest : public ExportTest {};

// The moments compared: before the late track starts, and in the middle and near the end of both.
const std::vector<double> kTimes{0.2, 1.0, 1.9};

// SHOWN (RGBA at 1280 x 720) is the file's picture at T: nearer to it than to the pictures a frame
// before and after (a frame apart they measure 17 to 23 dB here, the same picture 27 to 37: a
// proxy and a copy convert the colours of this small untagged clip again), or the background
// where the file shows no picture yet.
void expectPictureAt(const QByteArray& shown, const FilePictures& file, double t) {
  const QByteArray expected = file.at(t);
  const double dB = psnr(shown, expected);
  if (expected == FilePictures::background()) {
    EXPECT_GE(dB, 40.0) << "at " << t << " s, where the file shows no picture";
    return;
  }
  const double neighbours = std::max(psnr(shown, file.at(t - 1 / 30.0)), psnr(shown, file.at(t + 1 / 30.0)));
  EXPECT_GE(dB, 25.0) << "at " << t << " s";
  EXPECT_GE(dB, neighbours + 3.0) << "at " << t << " s, a frame away " << neighbours << " dB";
}

// MOVIE (an export at 30 fps) shows SOURCE's pictures at every time compared, and its sound
// starts where SOURCE's does.
void expectSameTiming(const QString& movie, const QString& source, const char* what) {
  SCOPED_TRACE(what);
  std::vector<int> numbers;
  for (double t : kTimes) numbers.push_back(int(std::lround(t * 30)));
  const std::vector<QByteArray> frames = exportedFrames(movie, numbers);
  ASSERT_EQ(frames.size(), kTimes.size());
  const FilePictures file(source);
  for (size_t i = 0; i < kTimes.size(); ++i) expectPictureAt(frames[i], file, kTimes[i]);
  EXPECT_NEAR(soundStart(movie), soundStart(source), 0.01);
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
    expectSameTiming(exportAll(QStringLiteral("file-") + o.name + QStringLiteral(".mp4")), source, "from the file");
    attachProxy();
    expectSameTiming(exportAll(QStringLiteral("proxy-") + o.name + QStringLiteral(".mp4")), source, "from the proxy");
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
