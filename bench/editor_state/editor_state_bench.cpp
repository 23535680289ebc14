// The editor window's drop router: a drop of 50 files, from the drop to the moment every file has
// been handed to the engine's import (which then works on its own), through the real engine
// calls. Target: under 50 ms.
// - onto an empty timeline: 50 movies, each handed to the import at time 0;
// - onto a timeline with clips: 50 movies at the playhead;
// - 50 pictures: each read of the playhead and its overlay queued.
// The files need not exist: the imports read them later, outside the measured span. The engine's
// clock stands still, so no rebuild or proxy task runs while the router works.
#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "ui/editor/state/editor_view_state.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace tovalen;

QList<QUrl> dropOf(const QString& folder, const char* extension) {
  QList<QUrl> urls;
  for (int i = 0; i < 50; ++i) {
    urls.append(QUrl::fromLocalFile(folder + QStringLiteral("/clip_%1.").arg(i) + QLatin1String(extension)));
  }
  return urls;
}

void routeDrop(benchmark::State& state, const char* extension, bool timelineHasClips) {
  ConsoleLog::setSink([](const QString&) {});
  QTemporaryDir dir;
  const QList<QUrl> urls = dropOf(dir.path(), extension);
  for (auto _ : state) {
    state.PauseTiming();
    EngineServices services;
    services.clock = std::make_shared<ManualClock>();
    services.cacheFolder = [&dir] { return dir.path(); };
    auto engine = std::make_unique<NoltEditorEngine>(std::move(services));
    if (timelineHasClips) {
      EditorTrack clip;
      clip.assetURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("first.mov")));
      clip.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::make(6000, 600)};
      engine->setTracks({clip});
      engine->setCurrentTime(MediaTime::make(1800, 600));
    }
    auto view = std::make_unique<EditorViewState>(*engine);
    state.ResumeTiming();

    const auto t0 = std::chrono::steady_clock::now();
    const bool handled = view->handleDroppedURLs(urls);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);

    state.PauseTiming();
    if (!handled) state.SkipWithError("the drop was not handled");
    view.reset();
    engine.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  ConsoleLog::setSink(nullptr);
}

void BM_DropOf50MoviesOntoAnEmptyTimeline(benchmark::State& state) { routeDrop(state, "mov", false); }
void BM_DropOf50MoviesOntoClips(benchmark::State& state) { routeDrop(state, "mov", true); }
void BM_DropOf50Pictures(benchmark::State& state) { routeDrop(state, "png", true); }

BENCHMARK(BM_DropOf50MoviesOntoAnEmptyTimeline)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropOf50MoviesOntoClips)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropOf50Pictures)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
