// A clip's file saved again under its name while the project is open (another program's render
// or grade copied over it: a new inode, size and time) is exported as it is now, never from the
// proxy made of the file before, and the clip gets a new proxy in the background; a shorter file
// fails the export, naming the file, as a file cut short in place does. The same holds for a clip
// swapped for its constant-frame-rate copy: the copy stands for the file only while the file is
// unchanged.
#include "export_support.h"

#include "app/engine_cache_services.h"
#include "platform/av/media_pump.h"

#include <atomic>
#include <cstdio>

namespace tovalen::test {
namespace {

using namespace std::chrono_literals;

class ReplacedSourceTest : public ExportTest {
 protected:
  // A flat red clip of SECONDS at RATE frames a second with an 880 Hz tone, as the bug report made it.
  QString makeRed(const QString& name, double seconds, int rate = 30) {
    return makeMedia(workDir.filePath(name),
                     {"-f", "lavfi", "-i", QStringLiteral("color=c=red:s=320x240:r=%1:d=%2").arg(rate).arg(seconds), "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=880:sample_rate=48000:duration=%1").arg(seconds), "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  }
  // Puts the file at FROM in TO's place, as a program saving over TO does.
  static bool saveOver(const QString& to, const QString& from) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
  }
  // Frame N of FILE (any size) as ffmpeg decodes it, scaled to 1280 x 720, RGBA.
  static QByteArray ffmpegFrame(const QString& file, int n) {
    return ffmpegOutput({"-i", file, "-vf", QStringLiteral("select=eq(n\\,%1),scale=1280:720").arg(n), "-frames:v", "1", "-f",
                         "rawvideo", "-pix_fmt", "rgba"});
  }
  // That the exported MOVIE shows the flat red FRAME and plays the 880 Hz tone, and so does the
  // item the canvas draws: the 4:3 picture pillarboxed, its middle the picture.
  void expectShown(const QString& movie, const QByteArray& frame) {
    for (const int n : {0, 45, 170}) EXPECT_GE(psnr(exportedFrame(movie, n), frame), 35) << n;
    EXPECT_NEAR(toneOf(movie), 880, 10);
    const auto middle = [](const QByteArray& rgba) {
      return QImage(reinterpret_cast<const uchar*>(rgba.constData()), 1280, 720, QImage::Format_RGBA8888).copy(200, 0, 880, 720);
    };
    const QByteArray shown = itemFrame(1.5);
    ASSERT_EQ(shown.size(), frame.size());
    EXPECT_GE(psnr(middle(shown), middle(frame)), 35);
  }
  // The frequency of the sound of FILE from 1 s to 2 s, by its zero crossings.
  static double toneOf(const QString& file) {
    const std::vector<float> samples = decodeTimeline(file);
    if (samples.size() < 96000) return 0;
    int crossings = 0;
    for (size_t i = 48001; i < 96000; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0;
  }
};

// The bug report's case, the project kept open: a 6 s clip with its proxy attached, exported,
// then red.mp4 saved over its file. The next export shows the red pictures and plays the 880 Hz
// tone of the new file, as does the item the canvas draws; the old proxy is gone and a new one,
// made of the new file in the background, plays afterwards and exports the same.
TEST_F(ReplacedSourceTest, AFileSavedOverWhileOpenIsExportedAsItIsNowAndGetsANewProxy) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(6);
  const QString red = makeRed(QStringLiteral("red.mp4"), 6);
  ASSERT_FALSE(clip.isEmpty() || red.isEmpty());
  importFile(clip);
  attachProxy();
  const QUrl oldProxy = *engine->tracks().front().proxyURL;
  ASSERT_FALSE(exportAll(QStringLiteral("before.mp4")).isEmpty());
  const QByteArray redFrame = ffmpegFrame(red, 45);
  ASSERT_EQ(redFrame.size(), 1280 * 720 * 4);
  EXPECT_LT(psnr(exportedFrame(outPath(QStringLiteral("before.mp4")), 45), redFrame), 15);

  ASSERT_TRUE(saveOver(clip, red));
  const QString after = exportAll(QStringLiteral("after.mp4"));
  ASSERT_FALSE(after.isEmpty());
  expectShown(after, redFrame);
  for (const EditorTrack& t : engine->tracks()) EXPECT_NE(t.proxyURL, oldProxy) << "the old proxy stands for another file";
  EXPECT_FALSE(QFile::exists(oldProxy.toLocalFile()));
  EXPECT_FALSE(engine->activeProxyURLs().contains(oldProxy));

  // The new proxy, 2 s after the change was noticed on the clock, as after an import.
  advance(std::chrono::seconds(2));
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  ASSERT_EQ(engine->activeProxyURLs().size(), 1);
  for (const EditorTrack& t : engine->tracks()) ASSERT_TRUE(t.proxyURL);
  EXPECT_NE(*engine->tracks().front().proxyURL, oldProxy);
  const QString proxied = exportAll(QStringLiteral("proxied.mp4"));
  ASSERT_FALSE(proxied.isEmpty());
  EXPECT_GE(psnr(exportedFrame(proxied, 45), redFrame), 35);
  EXPECT_NEAR(toneOf(proxied), 880, 10);
}

// A file saved over by a shorter one (3 s under a 6 s clip) fails the export, naming the file,
// whether the clip plays a proxy or not, and leaves no file; before, the proxy's 6 s were
// exported as complete.
TEST_F(ReplacedSourceTest, AShorterFileSavedOverAClipFailsTheExportNamingIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(6);
  const QString red = makeRed(QStringLiteral("red.mp4"), 3);
  ASSERT_FALSE(clip.isEmpty() || red.isEmpty());
  importFile(clip);
  attachProxy();
  ASSERT_TRUE(saveOver(clip, red));
  const QString movie = outPath(QStringLiteral("short.mp4"));
  const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0.0, engine->masterDuration().seconds(), movie));
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->description.startsWith(QStringLiteral("Missing or unreadable media: ") + clip))
      << outcome.error->description.toStdString();
  EXPECT_TRUE(outcome.error->description.contains(QStringLiteral("but a clip plays it up to 6.000 s")))
      << outcome.error->description.toStdString();
  EXPECT_FALSE(QFile::exists(movie));
}

// With the program's media optimisation: a clip at no standard rate plays its constant-frame-rate
// copy in the cache folder.
class ReplacedCopiedSourceTest : public ReplacedSourceTest {
 protected:
  void customize(EngineServices& services) override { installCacheServices(services); }
  // A 6 s clip at 20 fps with a 440 Hz tone, imported and swapped for its copy; the clip's file.
  QString importSwapped() {
    const QString clip = makeMedia(workDir.filePath(QStringLiteral("clip.mp4")),
                                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=20:duration=6", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                    "-c:a", "aac", "-shortest"});
    if (clip.isEmpty()) return {};
    importFile(clip);
    const QUrl file = QUrl::fromLocalFile(clip);
    if (!runUntil([&] { return engine->tracks().front().assetURL != file && engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }))
      return {};
    for (const EditorTrack& t : engine->tracks()) {
      if (!t.assetURL->fileName().endsWith(QStringLiteral("_optimized.mp4")) || t.originalSourceURL != file) return {};
    }
    return clip;
  }
};

// The case of the bug report, kept open: red.mp4 saved over a 20 fps clip that plays its copy. The
// export and the canvas show the red pictures and play the 880 Hz tone, and the clip plays the new
// file (a standard 30 fps: no copy is made of it); before, they showed the copy's old pictures.
TEST_F(ReplacedCopiedSourceTest, AFileSavedOverWhileItsCopyPlaysIsExportedAsItIsNow) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = importSwapped();
  const QString red = makeRed(QStringLiteral("red.mp4"), 6);
  ASSERT_FALSE(clip.isEmpty() || red.isEmpty()) << log.lines().join('\n').toStdString();
  const QByteArray redFrame = ffmpegFrame(red, 45);
  ASSERT_EQ(redFrame.size(), 1280 * 720 * 4);

  ASSERT_TRUE(saveOver(clip, red));
  const QString after = exportAll(QStringLiteral("after.mp4"));
  ASSERT_FALSE(after.isEmpty());
  expectShown(after, redFrame);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  for (const EditorTrack& t : engine->tracks()) {
    EXPECT_EQ(t.assetURL, QUrl::fromLocalFile(clip));
    EXPECT_FALSE(t.originalSourceURL);
  }
  EXPECT_TRUE(log.startingWith(QStringLiteral("✅ Engine: Seamlessly swapped")).size() == 1);
}

// A 3 s file saved over the 6 s clip that plays its copy fails the export, naming the user's file,
// and leaves no file; before, the copy's 6 s were exported as complete. The file, at 20 fps too,
// gets a new copy, to which the clips move: the export still names the user's file, where it named
// the new copy in the cache folder ("…/TovalenCache/…_optimized.mp4 holds 3.000 s of media").
TEST_F(ReplacedCopiedSourceTest, AShorterFileSavedOverAClipThatPlaysItsCopyFailsTheExportNamingIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = importSwapped();
  const QString red = makeRed(QStringLiteral("red.mp4"), 3, 20);
  ASSERT_FALSE(clip.isEmpty() || red.isEmpty()) << log.lines().join('\n').toStdString();
  const QUrl oldCopy = *engine->tracks().front().assetURL;
  ASSERT_TRUE(saveOver(clip, red));
  const QString movie = outPath(QStringLiteral("short.mp4"));
  for (const char* plays : {"the file", "its new copy"}) {
    SCOPED_TRACE(plays);
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0.0, engine->masterDuration().seconds(), movie));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->description,
              QStringLiteral("Missing or unreadable media: ") + clip + QStringLiteral(" holds 3.000 s of media, but a clip plays it up to 6.000 s"));
    EXPECT_FALSE(QFile::exists(movie));
    // The new copy, made in the background as after an import: waited for itself, as once, on
    // two busy cores, a wait for the engine to stand idle ended before the new copy was made.
    const auto onNewCopy = [&] {
      for (const EditorTrack& t : engine->tracks())
        if (t.assetURL == oldCopy || !t.assetURL->fileName().endsWith(QStringLiteral("_optimized.mp4"))) return false;
      return true;
    };
    ASSERT_TRUE(runUntil([&] { return onNewCopy() && engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
    for (const EditorTrack& t : engine->tracks()) {
      EXPECT_TRUE(t.assetURL != oldCopy && t.assetURL->fileName().endsWith(QStringLiteral("_optimized.mp4")));
      EXPECT_EQ(t.originalSourceURL, QUrl::fromLocalFile(clip));
    }
  }
}

// The copy a clip plays gone while the export reads it (the cache folder cleared meanwhile): the
// export fails naming the user's file, said to be the copy played in its place; before, it named
// the copy ("The file \"…_optimized.mp4\" does not exist.").
TEST_F(ReplacedCopiedSourceTest, ACopyGoneWhileTheExportReadsItIsNamedAsTheUsersFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = importSwapped();
  ASSERT_FALSE(clip.isEmpty()) << log.lines().join('\n').toStdString();
  // Two pieces of the copy, the second read from 4 s of it: its reader opens the copy when its
  // first frame is drawn, after the copy went.
  QList<EditorTrack> pieces;
  for (const EditorTrack& t : engine->tracks()) {
    if (t.isAudioOnly) continue;
    EditorTrack first = t;
    first.timeRangeInAsset = MediaTimeRange{timeAt(0), timeAt(1)};
    first.linkedTrackID.reset();
    EditorTrack second(QUuid::createUuid(), first);
    second.startTimeInTimeline = timeAt(1);
    second.timeRangeInAsset.start = timeAt(4);
    pieces << first << second;
  }
  ASSERT_EQ(pieces.size(), 2);
  const QString copy = pieces.front().assetURL->toLocalFile();
  ASSERT_TRUE(build(pieces));
  std::atomic<bool> deleted{false};
  MediaPump::Hooks hooks;
  hooks.appended = [&](MediaPump&, int lane, int64_t appended) {
    if (lane == 0 && appended == 1) deleted = QFile::remove(copy);
  };
  MediaPump::setHooks(hooks);
  const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0, 2, outPath(QStringLiteral("gone.mp4"))));
  MediaPump::setHooks({});
  EXPECT_TRUE(deleted);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->description.contains(QStringLiteral("\"clip.mp4\" (the copy played in its place)")))
      << outcome.error->description.toStdString();
  EXPECT_FALSE(outcome.error->description.contains(QStringLiteral("_optimized"))) << outcome.error->description.toStdString();
  EXPECT_TRUE(exportFolderEntries().isEmpty()) << exportFolderEntries().join(' ').toStdString();
}

}  // namespace
}  // namespace tovalen::test
