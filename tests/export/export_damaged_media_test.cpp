// Clips with damage through the driver: imported (a proxy made meanwhile for a clip with a
// picture) and exported. The exports finish with the clip's length, the sound as long as the
// picture, and the log says once what was skipped in which stream of which file. Recordings as
// recorders leave them export whole, as ffmpeg reads them.
#include "export_support.h"
#include "support/media_fixtures.h"
#include "support/program_run.h"
#include "support/recording_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace tovalen::test {
namespace {

double seconds(const QString& file, const QString& streams, const char* entry) {
  bool ok = false;
  const double value = probeEntry(file, streams, QString::fromLatin1(entry)).toDouble(&ok);
  return ok ? value : -1;
}

// Runs the driver on SCRIPT, written into DIR as NAME.txt, with data and cache folders of NAME's own.
ProgramRun runScript(const QDir& dir, const QString& name, const QString& script) {
  QFile file(dir.filePath(name + ".txt"));
  if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0) return {};
  file.close();
  return runProgram(QStringLiteral(TOVALEN_DRIVER_PATH), {file.fileName()}, ErrorOutput::apart, 240000,
                    {QStringLiteral("XDG_DATA_HOME=") + dir.filePath(name + "-data"), QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(name + "-cache"),
                     QStringLiteral("QT_QPA_PLATFORM=offscreen")});
}

TEST(ExportDamagedMediaTest, AClipWithADamagedPacketImportsAndExports) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QDir dir(work.path());
  // Each driver run exports a 1080p movie (the project's size), a second of which takes more
  // processor time under the sanitizers than the rest of the run: the clips are as short as the
  // damage inside them allows, with pictures and sound after it.
  // The trailer: MPEG-4 part 2 and AC-3 in AVI, a sound packet damaged inside the beep at 1 s.
  // The phone clip: H.264 and MP3 in MP4, the header of the picture at 1.5 s damaged.
  const QString trailer = makeBeepClip(dir.filePath("trailer.avi"), 2, {"-c:v", "mpeg4", "-c:a", "ac3"});
  const QString beeps = makeBeepClip(dir.filePath("beeps.wav"), 2, {"-c:a", "pcm_s16le"}, false);
  const QString phone = makeMedia(dir.filePath("phone.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-i", beeps,
                                                              "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"});
  ASSERT_FALSE(trailer.isEmpty() || phone.isEmpty());
  struct Case {
    QString file;
    const char* stream;
    double seconds;  // the clip's length
    double frame;    // seconds of one frame of the clip's picture (the project's rate)
  };
  std::vector<Case> cases{{makeDamagedCopy(trailer, dir.filePath("damaged trailer.avi"), "a:0", 1.0, 20, 100, '\xff'), "audio stream 1", 2, 1.0 / 30},
                          {makeDamagedCopy(phone, dir.filePath("damaged phone.mp4"), "v:0", 1.5, 4, 8, '\xff'), "video stream 0", 2, 1.0 / 30}};
  // Trailers of a second whose last sound packet was cut before they were muxed.
  for (const char* name : {"cut trailer.avi", "cut trailer.mkv", "cut trailer.mp4", "cut trailer.mov"})
    cases.push_back({makeCutSoundTailClip(dir.filePath(name), 1), "audio stream 1", 1, 1.0 / 24});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.file.isEmpty());
    const QString name = QFileInfo(c.file).completeBaseName();
    SCOPED_TRACE(name.toStdString());
    const QString movie = dir.filePath(name + " export.mp4");
    const QString sound = dir.filePath(name + " export.m4a");
    // The exports start before the proxy is made, so they read the damaged file; idle waits for the proxy.
    const ProgramRun run =
        runScript(dir, name, QStringLiteral("import \"%1\"\nexport \"%2\"\nexport \"%3\"\nidle\n").arg(c.file, movie, sound));
    const QString log = QString::fromUtf8(run.errors);
    ASSERT_TRUE(run.succeeded()) << run.output.toStdString() << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("❌"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Proxy Generator: Successfully created proxy"))) << log.toStdString();
    const QStringList lines = log.split('\n').filter(QStringLiteral("⚠️ Media: %1: %2: skipped ").arg(QFileInfo(c.file).fileName(), c.stream));
    EXPECT_EQ(lines.size(), 1) << log.toStdString();

    const double picture = seconds(movie, "v:0", "stream=duration");
    EXPECT_NEAR(picture, c.seconds, c.frame + 1e-3);
    EXPECT_NEAR(seconds(movie, "a:0", "stream=duration"), picture, c.frame);
    EXPECT_NEAR(seconds(sound, "a:0", "stream=duration"), c.seconds, c.frame);
  }
}

// Sound files cut off at their end through the driver: imported as long as they hold (a file
// that states no length of its own measured by its frames), and exported as long as the clip,
// their damage said once at the damaged packet's time. Files whose data falls well short of the
// length they state (M4A, FLAC) are imported as long as their data and export whole too, saying
// once where their data ends.
TEST(ExportDamagedMediaTest, SoundCutAtItsEndExportsWhole) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QDir dir(work.path());
  const std::vector<CutSoundFile> files = makeCutSoundFiles(work.path());
  ASSERT_FALSE(files.empty());
  for (const CutSoundFile& c : files) {
    const QString name = QFileInfo(c.path).fileName();
    SCOPED_TRACE(name.toStdString());
    const QString sound = dir.filePath(name + " export.m4a");
    const ProgramRun run = runScript(dir, name, QStringLiteral("import \"%1\"\nstate\nexport \"%2\"\n").arg(c.path, sound));
    const QString log = QString::fromUtf8(run.errors);
    ASSERT_TRUE(run.exited) << log.toStdString();
    const nlohmann::json state = nlohmann::json::parse(run.output.split('\n').value(0).toStdString(), nullptr, false);
    ASSERT_TRUE(state.contains("tracks") && state["tracks"].size() == 1) << run.output.toStdString();
    const double clip = state["tracks"][0].value("timeRangeDuration", -1.0);
    EXPECT_NEAR(clip, c.seconds, 1e-6);
    EXPECT_TRUE(run.succeeded()) << run.output.toStdString() << log.toStdString();
    if (!run.succeeded()) continue;
    EXPECT_FALSE(log.contains(QStringLiteral("❌"))) << log.toStdString();
    const QStringList lines = log.split('\n').filter(QStringLiteral("⚠️ Media: %1: ").arg(name));
    if (c.damageAt.isEmpty() && c.cutOffAt.isEmpty()) {
      EXPECT_TRUE(lines.isEmpty()) << log.toStdString();
    } else {
      ASSERT_EQ(lines.size(), 1) << log.toStdString();
      EXPECT_TRUE(lines.front().startsWith(QStringLiteral("⚠️ Media: %1: audio stream 0: ").arg(name))) << lines.front().toStdString();
      if (!c.damageAt.isEmpty()) {
        EXPECT_TRUE(lines.front().contains(QStringLiteral(": skipped 1 damaged packet at %1 s").arg(c.damageAt))) << lines.front().toStdString();
      }
      if (!c.cutOffAt.isEmpty()) {
        EXPECT_TRUE(lines.front().endsWith(QStringLiteral("its data ends at %1 s: the file was cut off").arg(c.cutOffAt))) << lines.front().toStdString();
      }
    }
    // The export's sound is AAC at 44.1 kHz: its length comes in frames of 1,024 samples.
    EXPECT_NEAR(seconds(sound, "a:0", "stream=duration"), clip, 1024 / 44100.0);
  }
}

// A file imported as a clip of what ffmpeg reads of it: the clip is as long as ffmpeg reads the
// file, its export is complete and holds the clip's length, its picture each of BEFORE seconds
// before the end the one ffmpeg's conversion at the export's rate puts on that frame (nearer to it
// than to the pictures before and after it), and its proxy is made. A sound file's export holds
// its sound to where ffmpeg reads it.
class ClipOfWhatFfmpegReadsTest : public ExportTest {
 protected:
  void exportsWhatFfmpegReads(const QString& file, std::initializer_list<double> before) {
    const FfmpegReading ffmpeg = ffmpegReading(file);
    importFile(file);
    const double length = engine->masterDuration().seconds();
    EXPECT_NEAR(length, ffmpeg.end, 0.2);
    if (ffmpeg.video < 0) {
      const QString sound = exportSound(QStringLiteral("file.m4a"));
      ASSERT_FALSE(sound.isEmpty());
      // AAC at 44.1 kHz: its length comes in frames of 1,024 samples.
      EXPECT_NEAR(probeEntry(sound, "a:0", "stream=duration").toDouble(), length, 1024 / 44100.0);
      return;
    }
    const QString movie = exportAll(QStringLiteral("file.mp4"));
    ASSERT_FALSE(movie.isEmpty());
    EXPECT_NEAR(probeEntry(movie, "v:0", "stream=duration").toDouble(), length, 1.0 / 30 + 1e-3);

    // The 4:3 pictures fill the 16:9 frame: the rows in its middle are compared.
    const ShownPictures shown(file, QSize(320, 240));
    const auto pictureAt = [&](double t) { return shown.onFrameAt(startOf(file) + t, 30).copy(0, 30, 320, 180); };
    for (const double seconds : before) {
      // The frame nearest the middle of the picture showing then, which no rounding puts on another.
      const auto showing = std::find_if(shown.times.rbegin(), shown.times.rend(), [&](double p) { return p <= startOf(file) + length - seconds; });
      ASSERT_TRUE(showing != shown.times.rend() && showing != shown.times.rbegin());
      const double picture = *std::prev(showing) - *showing;
      const int n = int(std::lround((*showing - startOf(file) + picture / 2) * 30));
      const std::vector<QByteArray> frames = exportedFrames(movie, {n});
      ASSERT_EQ(frames.size(), 1u);
      const QImage got = QImage(reinterpret_cast<const uchar*>(frames[0].constData()), 1280, 720, QImage::Format_RGBA8888)
                             .scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      const double t = n / 30.0;
      const double dB = psnr(got, pictureAt(t));
      const double neighbours = std::max(psnr(got, pictureAt(t - picture)), psnr(got, pictureAt(t + picture)));
      EXPECT_GE(dB, 22.0) << "frame " << n;
      EXPECT_GE(dB, neighbours + 3.0) << "frame " << n << ", a picture away " << neighbours << " dB";
    }
    attachProxy();
  }
};

class RecordingExportTest : public ClipOfWhatFfmpegReadsTest, public ::testing::WithParamInterface<const char*> {};

// A recording cut off or damaged on the way, or written live without a length, imported, with its
// picture a few frames before its end.
TEST_P(RecordingExportTest, ExportsWhatFfmpegReads) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = makeRecording(workDir.filePath(QStringLiteral("recordings")), QLatin1String(GetParam()), 2);
  ASSERT_FALSE(file.isEmpty());
  exportsWhatFfmpegReads(file, {0.25});
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordingExportTest,
                         ::testing::Values("live70.mkv", "zeros.ts", "cut.vob", "cut.mp4", "short.wmv"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return QString::fromLatin1(param.param).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
                         });

struct CutOffExport {
  const char* name;
  int percent;  // of the file's bytes kept (a file not cut: 100)
};
void PrintTo(const CutOffExport& c, std::ostream* os) { *os << c.name << " at " << c.percent << " %"; }

class CutOffExportTest : public ClipOfWhatFfmpegReadsTest, public ::testing::WithParamInterface<CutOffExport> {};

// A file that states its length and whose data ends before it (a download or a copy that stopped,
// a conversion written to a pipe and stopped, a stream copy of an AVI file whose recorder dropped
// its last frames) imported, with its pictures 2 s and 0.5 s before its end.
TEST_P(CutOffExportTest, ExportsWhatFfmpegReads) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = makeCutOff(workDir.filePath(QStringLiteral("cut")), QLatin1String(GetParam().name), 4, GetParam().percent);
  ASSERT_FALSE(file.isEmpty());
  exportsWhatFfmpegReads(file, {2.0, 0.5});
}

INSTANTIATE_TEST_SUITE_P(CutOff, CutOffExportTest,
                         ::testing::Values(CutOffExport{"web.mp4", 60}, CutOffExport{"finished.mkv", 85}, CutOffExport{"finished.webm", 60},
                                           CutOffExport{"stopped.mkv", 60}, CutOffExport{"podcast.m4a", 30}, CutOffExport{"album.flac", 60},
                                           CutOffExport{"vbr.mp3", 60}, CutOffExport{"trimmed.avi", 100}),
                         [](const ::testing::TestParamInfo<CutOffExport>& param) {
                           return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString() + "_" +
                                  std::to_string(param.param.percent);
                         });

}  // namespace
}  // namespace tovalen::test
