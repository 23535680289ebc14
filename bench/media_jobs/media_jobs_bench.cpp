// Wall time and peak memory (getrusage's maximum resident set) of two large moments, each in a
// process of its own so that one's peak is not the other's:
// - "stacked": opening a project of 250 clips stacked at one instant, each a 640 x 360 H.264
//   clip with its sound, all copies of one file over the same 10 s of it, from the open to the
//   rebuilt item in the program's player with its first frame (target: under 3 s and 500 MB);
// - "import": importing 50 clips at once (1280 x 720 H.264 + AAC, 4 s; every fifth pair at
//   20 fps, which the import copies at a constant rate), with the waveform and filmstrip of each
//   clip asked for as the timeline asks for them, until every proxy, copy, waveform and filmstrip
//   is done (target: under 1 GB).
// `bench_media_jobs` runs both; `bench_media_jobs stacked|import` runs one in this process.
// Sources are made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use.
#include "app/desktop_engine_services.h"
#include "app/engine_cache_services.h"
#include "engine/nolt_editor_engine.h"
#include "media/waveform_cache.h"
#include "platform/av/asset.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/process_memory.h"
#include "support/bench_main.h"
#include "support/bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <sys/resource.h>

namespace {

using namespace tovalen;

constexpr int kStacked = 250;
constexpr int kImported = 50;

double peakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Processor seconds (user and system) of this process so far: steadier than the wall clock on a
// busy machine.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

bool runUntil(const std::function<bool()>& done, int seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The save panel answers with the path given.
class FixedSavePath : public FileChooser {
 public:
  explicit FixedSavePath(QString path) : path_(std::move(path)) {}
  void chooseSaveFile(const QString&, const QString&, const QString&, Completion completion) override { completion(path_); }
  void chooseOpenFile(const QString&, const QStringList&, Completion completion) override { completion(std::nullopt); }

 private:
  QString path_;
};

std::unique_ptr<NoltEditorEngine> programEngine() {
  EngineServices services;
  installCacheServices(services);
  services.clock = SystemClock::create();
  services.makePlayer = realPlayerMaker(services.clock);
  return std::make_unique<NoltEditorEngine>(std::move(services));
}

void report(const char* name, double seconds, double cpu, bool ok) {
  std::printf("%s: %.2f s wall, %.2f s cpu, peak %.0f MB%s\n", name, seconds, cpu, peakMegabytes(), ok ? "" : " (did not finish)");
  std::fflush(stdout);
}

int stacked() {
  const QString file = bench::ensureMedia(QStringLiteral("stacked_640x360_10s.mp4"),
                                          {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-c:a", "aac"});
  if (file.isEmpty()) return 1;
  QTemporaryDir dir;
  const QString project = dir.filePath("stacked.nolt");
  {
    // The project is written by an engine of its own whose clock stands still (it never
    // rebuilds), so the one measured starts cold.
    EngineServices services;
    services.clock = std::make_shared<ManualClock>();
    services.fileChooser = std::make_shared<FixedSavePath>(project);
    auto writer = std::make_unique<NoltEditorEngine>(std::move(services));
    QList<EditorTrack> tracks;
    for (int i = 0; i < kStacked; ++i) {
      EditorTrack picture;
      picture.assetURL = QUrl::fromLocalFile(file);
      picture.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)};
      picture.layerIndex = 2 * i;
      EditorTrack sound(QUuid::createUuid(), picture);
      sound.isAudioOnly = true;
      sound.layerIndex = 2 * i + 1;
      picture.linkedTrackID = sound.id();
      sound.linkedTrackID = picture.id();
      tracks << picture << sound;
    }
    writer->setTracks(tracks);
    writer->updateMasterDuration();
    bool saved = false;
    writer->saveProjectAs([&saved](bool) { saved = true; });
    if (!runUntil([&] { return saved; }, 60)) return 1;
  }
  Asset::clearProbeCache();
  auto engine = programEngine();
  QElapsedTimer t;
  t.start();
  const double cpu0 = cpuSeconds();
  engine->loadProject(QUrl::fromLocalFile(project));
  QCoreApplication::processEvents();
  const bool ok = runUntil([&] { return !engine->isRebuildPending(); }, 600);
  report("stacked_250_open", double(t.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0, ok && engine->tracks().size() == 2 * kStacked);
  return ok ? 0 : 1;
}

int import() {
  QStringList files;
  for (int i = 0; i < kImported; ++i) {
    const bool odd = i % 5 == 4;  // a rate no camera uses: copied at a constant rate
    const QString rate = odd ? QStringLiteral("20") : QStringLiteral("30");
    const QString file = bench::ensureMedia(
        QStringLiteral("import_%1_720p_4s.mp4").arg(i),
        {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1280x720:rate=%1:duration=4").arg(rate), "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=%1:duration=4").arg(200 + 10 * i), "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac"});
    if (file.isEmpty()) return 1;
    files << file;
  }
  Asset::clearProbeCache();
  auto engine = programEngine();
  QObject context;
  int imported = 0;
  int strips = 0;
  int stripsAsked = 0;
  QElapsedTimer t;
  t.start();
  const double cpu0 = cpuSeconds();
  for (const QString& file : files) {
    engine->loadMedia(QUrl::fromLocalFile(file), MediaTime::zero(), [&] {
      if (++imported < kImported) return;
      // The timeline asks for every new clip's waveform or filmstrip once the clips are there.
      for (const EditorTrack& clip : engine->tracks()) {
        if (!clip.assetURL) continue;
        ++stripsAsked;
        const auto asset = Asset::create(*clip.assetURL);
        const auto count = [&strips](const auto&) { ++strips; };
        if (clip.isAudioOnly) {
          WaveformCache::shared().waveform(asset, clip.timeRangeInAsset, clip.audioTrackIndex.value_or(0), &context, count);
        } else {
          ThumbnailCache::shared().thumbnails(asset, clip.timeRangeInAsset, &context, count);
        }
      }
    });
  }
  const bool ok = runUntil(
      [&] {
        return imported == kImported && strips == stripsAsked && engine->runningMediaTasks() == 0 && !engine->hasPendingWork();
      },
      1800);
  report("import_50_clips", double(t.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0, ok);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  configureProcessMemory();  // as the program does
  bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Tovalen");
  QCoreApplication::setApplicationName("TovalenBench");
  ConsoleLog::setSink([](const QString&) {});
  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 2 && args[1] == QStringLiteral("stacked")) return stacked();
  if (args.size() == 2 && args[1] == QStringLiteral("import")) return import();
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: bench_media_jobs [stacked|import]\n");
    return 2;
  }
  int failed = 0;
  for (const char* scenario : {"stacked", "import"}) {
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(scenario)});
    run.waitForFinished(-1);
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) ++failed;
  }
  return failed == 0 ? 0 : 1;
}
