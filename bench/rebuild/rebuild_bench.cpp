// The composition rebuild of a large timeline, from the end of its 50 ms wait to the hand-over of
// the new item: 300 clips (150 pictures, each with its sound) from 20 files, with the files'
// probes already cached as they are after the first rebuild of a session.
//
// "wall" is the whole rebuild as the engine sees it, the round trips of the source-track loads to
// a worker included; "main thread CPU" is the time the main thread itself spent on it (what an
// edit costs the interface). The insertion log lines are formatted but not written out.
#include "support/bench_support.h"

#include "engine/nolt_editor_engine.h"
#include "platform/av/player.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

using namespace tovalen;
using namespace std::chrono_literals;

constexpr int kFiles = 20;
constexpr int kPictures = 150;

std::vector<QString> gFiles;

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Clips of 4 s every 3 s, so that neighbours overlap by a second and take turns on two lanes;
// each with its sound, faded in and out.
QList<EditorTrack> timeline() {
  QList<EditorTrack> tracks;
  for (int i = 0; i < kPictures; ++i) {
    EditorTrack picture;
    picture.assetURL = QUrl::fromLocalFile(gFiles[size_t(i % kFiles)]);
    picture.timeRangeInAsset = MediaTimeRange{MediaTime::make(i % 5, 1), MediaTime::make(4, 1)};
    picture.startTimeInTimeline = MediaTime::make(3 * i, 1);
    picture.layerIndex = i % 2;
    EditorTrack sound;
    sound.assetURL = picture.assetURL;
    sound.timeRangeInAsset = picture.timeRangeInAsset;
    sound.startTimeInTimeline = picture.startTimeInTimeline;
    sound.isAudioOnly = true;
    sound.layerIndex = 2 + i % 2;
    sound.fadeInDuration = 0.5;
    sound.fadeOutDuration = 0.5;
    picture.linkedTrackID = sound.id();
    sound.linkedTrackID = picture.id();
    tracks << picture << sound;
  }
  return tracks;
}

void BM_RebuildAfterTheWait(benchmark::State& state) {
  auto clock = std::make_shared<ManualClock>();
  EngineServices services;
  services.clock = clock;
  NoltEditorEngine engine(std::move(services));
  engine.setTracks(timeline());
  engine.updateMasterDuration();
  ConsoleLog::setSink([](const QString&) {});
  double mainThread = 0;
  size_t lastInstructions = 0;
  const auto rebuild = [&](double* wall, double* cpu) {
    bool done = false;
    engine.rebuildComposition([&] { done = true; });
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadSeconds();
    clock->advance(50ms);  // the wait ends: from here the rebuild works
    while (!done) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      clock->advance(0s);  // the player's seek completes on its clock
    }
    *cpu = threadSeconds() - c0;
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    clock->advance(200ms);  // the new item's status watch ends
  };
  double wall = 0;
  double cpu = 0;
  rebuild(&wall, &cpu);  // warms the probe cache
  for (auto _ : state) {
    rebuild(&wall, &cpu);
    state.SetIterationTime(wall);
    mainThread += cpu;
    lastInstructions = engine.cachedInstructions().size();
  }
  ConsoleLog::setSink(nullptr);
  state.counters["main_thread_cpu_ms"] = benchmark::Counter(mainThread * 1000, benchmark::Counter::kAvgIterations);
  state.counters["instructions"] = double(lastInstructions);
  state.counters["audio_lanes_mapped"] = double(engine.audioTrackMap().size());
}
BENCHMARK(BM_RebuildAfterTheWait)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QString first;
  return bench::benchMain(argc, argv, [] {
    gFiles = bench::ensureSmallClips(kFiles);
    return gFiles.empty() ? QString() : gFiles.front();
  }, &first);
}
