// Subtitles: SubRip files of typical cues (two lines each, with tags and entities, CR LF line
// ends) of 10,000 cues, 6 MB and 60 MB, parsed from their bytes, and imported through the engine
// from the file on disk to the caption clips on the timeline (read, strict UTF-8 decoding,
// parsing, the undo step and the clips; the rebuild that follows waits on a clock that stands
// still), then with the rebuild of the composition too, and then with the auto-save that follows
// 3 s after the import as well (what `import-subtitles` and `idle` in the driver run: the project
// of every caption written as the recovery file); and files without a blank line, which are one
// cue of all their text. The readings that rebuild also report the whole process's processor time.
// Targets: 10,000 cues under 100 ms; the 60 MB file parsed in under 3 s and 300 MB.
//
// Each measurement also reports the process's peak resident memory while it ran ("peak_MB", from
// getrusage after the kernel's high-water mark is reset), bytes of the file included.
#include "engine/nolt_editor_engine.h"
#include "model/subtitle_parser.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "support/bench_main.h"
#include "support/peak_memory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tovalen;
using bench::peakMegabytes;
using bench::resetPeakMemory;

constexpr int kCues = 10'000;
constexpr qsizetype kMB = 1000 * 1000;

QByteArray stamp(int ms) {
  return QByteArray::number(ms / 3'600'000).rightJustified(2, '0') + ':' +
         QByteArray::number(ms / 60'000 % 60).rightJustified(2, '0') + ':' +
         QByteArray::number(ms / 1000 % 60).rightJustified(2, '0') + ',' + QByteArray::number(ms % 1000).rightJustified(3, '0');
}

// Cues until the file holds at least MINBYTES (and at least MINCUES cues); *CUES is their count.
QByteArray subRipFile(qsizetype minBytes, int minCues, int* cues) {
  QByteArray out;
  out.reserve(minBytes + 256);
  int i = 0;
  for (; i < minCues || out.size() < minBytes; ++i) {
    const int start = i * 2500;
    out += QByteArray::number(i + 1) + "\r\n" + stamp(start) + " --> " + stamp(start + 2000) + "\r\n";
    out += "<i>Line " + QByteArray::number(i) + " of the talk</i>\r\nTom &amp; Jerry say hello\r\n\r\n";
  }
  *cues = i;
  return out;
}

// One timing line, then text lines up to MINBYTES with no blank line between them.
QByteArray oneBlockFile(qsizetype minBytes) {
  QByteArray out = "1\r\n00:00:01,000 --> 00:00:03,000\r\n";
  out.reserve(minBytes + 128);
  while (out.size() < minBytes) out += "<b>Tom</b> &amp; Jerry say hello again and again\r\n";
  return out;
}

// Parses a file of at least MB megabytes (0: the 10,000 cues).
void BM_ParseSubRip(benchmark::State& state) {
  int cues = 0;
  const QByteArray bytes = state.range(1) ? oneBlockFile(state.range(0) * kMB) : subRipFile(state.range(0) * kMB, kCues, &cues);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeakMemory();
    state.ResumeTiming();
    QList<SubtitleCue> parsed;
    try {
      parsed = SubtitleParser::parseFile(bytes, u"srt");
    } catch (const SubtitleParser::ParseError&) {
    }
    state.PauseTiming();
    peak = std::max(peak, peakMegabytes());
    if (!state.range(1) && parsed.size() != cues) state.SkipWithError("wrong cue count");
    benchmark::DoNotOptimize(parsed);
    parsed = {};  // the texts are freed outside the measurement, as the import keeps them
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
  state.counters["file_MB"] = double(bytes.size()) / double(kMB);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParseSubRip)->ArgNames({"MB", "one_block"})->Args({0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSubRip)->ArgNames({"MB", "one_block"})->Args({6, 0})->Args({60, 0})->Args({60, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes the file an import reads into DIR: cues until at least MB megabytes (and MINCUES cues;
// *CUES is their count), or with ONEBLOCK one cue of MB megabytes of text (*CUES is -1: how many
// clips that makes is the reader's to decide); "" when it cannot be written.
QString writeSubRip(const QTemporaryDir& dir, qsizetype megabytes, int minCues, bool oneBlock, int* cues) {
  const QString path = dir.filePath(QStringLiteral("talk.srt"));
  *cues = -1;
  QFile f(path);
  const QByteArray bytes = oneBlock ? oneBlockFile(megabytes * kMB) : subRipFile(megabytes * kMB, minCues, cues);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
}

// How far an import runs.
enum class Until { clipsPlaced, rebuilt, autoSaved };

// Imports the file into an empty timeline and runs until UNTIL: the clips on the timeline, the
// rebuild of the composition that follows at its end (the caption clips on the playback timeline,
// their text laid out), or the auto-save after that (the recovery file written).
void importSubRip(benchmark::State& state, const QString& path, int cues, Until until) {
  if (path.isEmpty()) {
    state.SkipWithError("cannot write the file");
    return;
  }
  ConsoleLog::setSink([](const QString&) {});
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir cache;
    auto clock = std::make_shared<ManualClock>();
    EngineServices services;
    services.clock = clock;
    services.cacheFolder = [&cache] { return cache.path(); };
    auto engine = std::make_unique<NoltEditorEngine>(std::move(services));
    resetPeakMemory();
    state.ResumeTiming();
    bool done = false;
    engine->importSubtitleFile(QUrl::fromLocalFile(path), MediaTime::zero(), [&done] { done = true; });
    const QDeadlineTimer guard(600'000);
    const auto finished = [&] {
      switch (until) {
        case Until::clipsPlaced: return engine->tracks().size() >= cues;
        case Until::rebuilt: return done;
        case Until::autoSaved: return done && !engine->hasPendingWork();
      }
      return true;
    };
    while (!finished() && !guard.hasExpired()) {
      QCoreApplication::processEvents();
      if (until != Until::clipsPlaced) clock->advance(std::chrono::milliseconds(100));
    }
    state.PauseTiming();
    peak = std::max(peak, peakMegabytes());
    if (!finished() || (cues >= 0 && engine->tracks().size() != cues) ||
        (until == Until::autoSaved && !QFile::exists(engine->autoSaveFilePath()))) {
      state.SkipWithError("the import did not finish");
    }
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
  ConsoleLog::setSink(nullptr);
}

// Imports a file of at least MB megabytes (0: the 10,000 cues).
void BM_ImportSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  int cues = 0;
  const QString path = writeSubRip(dir, state.range(0), kCues, false, &cues);
  importSubRip(state, path, cues, Until::clipsPlaced);
}
BENCHMARK(BM_ImportSubRip)->ArgName("MB")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSubRip)->ArgName("MB")->Arg(6)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// Imports a file of at least MB megabytes (0: the 10,000 cues; with one_block, a file that is
// one cue) and rebuilds the composition.
void BM_ImportAndRebuildSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  int cues = 0;
  const QString path = writeSubRip(dir, state.range(0), kCues, state.range(1) != 0, &cues);
  importSubRip(state, path, cues, Until::rebuilt);
}
BENCHMARK(BM_ImportAndRebuildSubRip)->ArgNames({"MB", "one_block"})->Args({0, 0})->Args({6, 0})->Args({6, 1})
    ->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// Imports a file of at least MB megabytes, rebuilds the composition and writes the auto-save.
void BM_ImportRebuildAndAutoSaveSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  int cues = 0;
  const QString path = writeSubRip(dir, state.range(0), kCues, false, &cues);
  importSubRip(state, path, cues, Until::autoSaved);
}
BENCHMARK(BM_ImportRebuildAndAutoSaveSubRip)->ArgName("MB")->Arg(6)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tovalen::bench::drawOffScreenUnlessTold();
  QGuiApplication app(argc, argv);  // the rebuild lays out the captions' text
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
