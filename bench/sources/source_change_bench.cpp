// What a file saved again under a clip costs, as the program notices it and makes what it keeps
// of the file again:
// - the check of an unchanged file against its recorded identity (a stat), as an export and a
//   still frame look at each file the item was built from, and the watch after a change in a
//   folder; the same for the 20 files of a timeline at once, per file;
// - the rebuild's load of a clip that plays its proxy: the proxy's kept probe and the check that
//   it still stands for the clip's file, against the kept probe alone (what the load cost before
//   the check);
// - taking a file's identity once it changed: its first and last MiB read and digested (a 60 s
//   1080p file);
// - end to end in an engine on the system clock, a 10 s 1080p clip with its proxy: from another
//   file renamed over it to the program noticing it on its own (the folder watch, which waits for
//   the folder to be quiet for 300 ms), to the rebuilt item that plays the new file, and to the
//   new proxy attached (2 s after the notice, as after an import, and its making).
//
// Sources are made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use and reused.
#include "support/bench_support.h"

#include "engine/nolt_editor_engine.h"
#include "engine/proxy_generator.h"
#include "platform/av/asset.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "platform/system/file_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace tovalen;
using namespace std::chrono_literals;

QString gFile;                  // the 60 s 1080p30 H.264 + AAC file
std::vector<QString> gSmall;    // 20 files of 10 s
QString gProxy;                 // the proxy of gSmall[0]

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the event loop until DONE, for at most LIMIT; false when it did not come.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 600s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void BM_CheckOfAnUnchangedFile(benchmark::State& state) {
  const std::optional<FileIdentity> identity = FileIdentity::of(gFile);
  if (!identity) return state.SkipWithError("no identity");
  for (auto _ : state) benchmark::DoNotOptimize(identity->matches(gFile));
}

void BM_ChangedFilesOfATimeline(benchmark::State& state) {
  QHash<QString, FileIdentity> files;
  for (const QString& f : gSmall) files.insert(f, *FileIdentity::of(f));
  for (auto _ : state) benchmark::DoNotOptimize(NoltEditorEngine::changedFiles(files));
  state.SetItemsProcessed(state.iterations() * files.size());
}

// The rebuild's load of a clip playing its proxy, with the probes kept: RANGE(0) 1 checks that the
// proxy stands for the clip's file, 0 loads the proxy's tracks alone.
void BM_LoadOfAProxiedClip(benchmark::State& state) {
  const bool check = state.range(0) == 1;
  for (auto _ : state) {
    const auto probed = Asset::create(QUrl::fromLocalFile(gProxy))->probe();
    bool stands = probed.ok();
    if (check) stands = stands && probed.value()->madeFrom && probed.value()->madeFrom->matches(gSmall[0]);
    if (!stands) return state.SkipWithError("the proxy does not stand for its file");
    benchmark::DoNotOptimize(probed.value()->tracksOfType(MediaType::Video));
  }
}

// Taking the identity of the 60 s file once its stat changed (another modification time each
// round, as after it was written again): its ends read and digested.
void BM_IdentityOfAFileWrittenAgain(benchmark::State& state) {
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const struct timespec when{1'600'000'000 + ++round, 0};
    const struct timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, QFile::encodeName(gFile).constData(), times, 0);
    state.ResumeTiming();
    const std::optional<FileIdentity> identity = FileIdentity::of(gFile);
    if (!identity || identity->digest.isEmpty()) return state.SkipWithError("no digest");
  }
}

// A 10 s 1080p clip with its proxy in an engine on the system clock; each round another file is
// renamed over it, and the times until the engine noticed it, rebuilt from the new file and
// attached a new proxy of it are taken.
void BM_FileSavedOverAnOpenProject(benchmark::State& state) {
  ConsoleLog::setSink([](const QString&) {});
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
  const QString sources[2] = {bench::ensureMedia(QStringLiteral("sources_1080p_10s_a.mp4"),
                                                 {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi",
                                                  "-i", "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                                                  "-pix_fmt", "yuv420p", "-c:a", "aac"}),
                              bench::ensureMedia(QStringLiteral("sources_1080p_10s_b.mp4"),
                                                 {"-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                                                  "sine=frequency=880:duration=10", "-t", "10", "-c:v", "libx264", "-preset",
                                                  "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"})};
  if (sources[0].isEmpty() || sources[1].isEmpty() || !QFile::copy(sources[0], clip)) return state.SkipWithError("no media");
  EngineServices services;
  services.clock = SystemClock::create();
  NoltEditorEngine engine(std::move(services));
  bool imported = false;
  engine.loadMedia(QUrl::fromLocalFile(clip), MediaTime::zero(), [&] { imported = true; });
  std::optional<QUrl> before;  // the proxy the clip had before the round
  const auto proxied = [&] {
    return !engine.tracks().isEmpty() && engine.tracks().front().proxyURL && engine.tracks().front().proxyURL != before &&
           engine.runningMediaTasks() == 0 && !engine.hasPendingWork();
  };
  if (!runUntil([&] { return imported && proxied(); })) return state.SkipWithError("no proxy came");
  double notice = 0, rebuilt = 0, proxy = 0;
  int round = 0;
  for (auto _ : state) {
    before = engine.tracks().front().proxyURL;
    const QString next = dir.filePath(QStringLiteral("next.mp4"));
    QFile::copy(sources[++round % 2], next);
    bool noticed = false, handedOver = false;
    const auto a = QObject::connect(&engine, &NoltEditorEngine::sourceFilesChanged, [&] { noticed = true; });
    const auto b = QObject::connect(&engine, &NoltEditorEngine::rebuildHandedOver, [&] { handedOver = noticed; });
    const auto t0 = std::chrono::steady_clock::now();
    std::rename(QFile::encodeName(next).constData(), QFile::encodeName(clip).constData());
    if (!runUntil([&] { return noticed; })) return state.SkipWithError("the change was not noticed");
    notice += since(t0);
    if (!runUntil([&] { return handedOver; })) return state.SkipWithError("no rebuild");
    rebuilt += since(t0);
    if (!runUntil([&] { return proxied(); })) return state.SkipWithError("no new proxy");
    proxy += since(t0);
    state.SetIterationTime(since(t0));
    QObject::disconnect(a);
    QObject::disconnect(b);
  }
  ConsoleLog::setSink(nullptr);
  const double n = double(state.iterations());
  state.counters["noticed_ms"] = notice / n * 1000;
  state.counters["rebuilt_ms"] = rebuilt / n * 1000;
  state.counters["new_proxy_ms"] = proxy / n * 1000;
}

BENCHMARK(BM_CheckOfAnUnchangedFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangedFilesOfATimeline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOfAProxiedClip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdentityOfAFileWrittenAgain)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FileSavedOverAnOpenProject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QString first;
  return bench::benchMain(argc, argv, [] {
    // Its times are changed by the benchmark: a copy of its own.
    const QString decode = bench::ensureDecodeFile();
    if (decode.isEmpty()) return QString();
    gFile = QFileInfo(decode).dir().filePath(QStringLiteral("sources_identity.mp4"));
    if (!QFileInfo::exists(gFile) && !QFile::copy(decode, gFile)) return QString();
    gSmall = bench::ensureSmallClips(20);
    if (gSmall.empty()) return QString();
    QObject context;
    std::optional<ProxyGenerator::Result> made;
    ProxyGenerator::generateProxy(QUrl::fromLocalFile(gSmall[0]), &context, [&](const ProxyGenerator::Result& r) { made = r; });
    if (!runUntil([&] { return made.has_value(); }) || !std::get_if<QUrl>(&*made)) return QString();
    gProxy = std::get<QUrl>(*made).toLocalFile();
    return gFile;
  }, &first, [] { ProxyGenerator::removeProxy(QUrl::fromLocalFile(gProxy)); });
}
