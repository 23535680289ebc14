// Subtitles: SubRip files of typical cues (two lines each, with tags and entities, CR LF line
// ends) of 10,000 cues and of as many as one import takes (kMaxTimedImportEntries), parsed from
// their bytes, and imported through the engine from the file on disk to the caption clips on the
// timeline (read, strict UTF-8 decoding, parsing, the undo step and the clips; the rebuild that
// follows waits on a clock that stands still), then with the rebuild of the composition too, and
// then with the auto-save that follows 3 s after the import as well (what `import-subtitles` and
// `idle` in the driver run: the project of every caption written as the recovery file); a 60 MB
// file of more cues than an import takes, refused; files without a blank line, which are one cue
// of all their text; and one edit of one caption among 10,000 and among as many as an import
// takes. The readings that rebuild also report the whole process's processor time.
// Targets: 10,000 cues under 100 ms; the 60 MB file parsed or refused in under 3 s and 300 MB; an
// edit at the limit, its rebuild included, under 300 ms.
//
// Each measurement also reports the process's peak resident memory while it ran ("peak_MB", from
// getrusage after the kernel's high-water mark is reset), bytes of the file included.
#include "engine/nolt_editor_engine.h"
#include "model/subtitle_parser.h"
#include "model/timed_import_limit.h"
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

#include <chrono>
#include <memory>
#include <optional>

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

// The file of a reading: CUES cues (and at least MB megabytes of them), or with ONEBLOCK one cue
// of MB megabytes of text. *CUES is the number of cues it holds, or -1 for the one block (how
// many clips that makes is the reader's to decide).
QByteArray readingFile(const benchmark::State& state, int* cues) {
  const int minCues = int(state.range(0));
  const qsizetype megabytes = state.range(1);
  *cues = -1;
  return state.range(2) ? oneBlockFile(megabytes * kMB) : subRipFile(megabytes * kMB, minCues, cues);
}

// Whether a file of CUES cues is more than one import takes.
bool refused(int cues) { return cues > kMaxTimedImportEntries; }

// Parses the reading's file: the cues, or the refusal of a file of more than an import takes.
void BM_ParseSubRip(benchmark::State& state) {
  int cues = 0;
  const QByteArray bytes = readingFile(state, &cues);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeakMemory();
    state.ResumeTiming();
    QList<SubtitleCue> parsed;
    std::optional<SubtitleParser::ParseError::Kind> failure;
    try {
      parsed = SubtitleParser::parseFile(bytes, u"srt");
    } catch (const SubtitleParser::ParseError& e) {
      failure = e.kind();
    }
    state.PauseTiming();
    peak = std::max(peak, peakMegabytes());
    if (cues >= 0 && (refused(cues) ? failure != SubtitleParser::ParseError::Kind::tooManyCues : parsed.size() != cues))
      state.SkipWithError("wrong cue count");
    benchmark::DoNotOptimize(parsed);
    parsed = {};  // the texts are freed outside the measurement, as the import keeps them
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
  state.counters["file_MB"] = double(bytes.size()) / double(kMB);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParseSubRip)->ArgNames({"cues", "MB", "one_block"})->Args({kCues, 0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSubRip)->ArgNames({"cues", "MB", "one_block"})->Args({kMaxTimedImportEntries, 0, 0})
    ->Args({0, 60, 0})->Args({0, 60, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes the reading's file (readingFile) as "talk.srt" into DIR; "" when it cannot be written.
QString writeSubRip(const benchmark::State& state, const QTemporaryDir& dir, int* cues) {
  const QString path = dir.filePath(QStringLiteral("talk.srt"));
  QFile f(path);
  const QByteArray bytes = readingFile(state, cues);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
}

// How far an import runs.
enum class Until { clipsPlaced, rebuilt, autoSaved };

// Imports the file of CUES cues into an empty timeline and runs until UNTIL: the clips on the
// timeline, the rebuild of the composition that follows at its end (the caption clips on the
// playback timeline, their text laid out), or the auto-save after that (the recovery file
// written). A file of more cues than an import takes runs until its refusal.
void importSubRip(benchmark::State& state, const QString& path, int cues, Until until) {
  if (path.isEmpty()) {
    state.SkipWithError("cannot write the file");
    return;
  }
  ConsoleLog::setSink([](const QString&) {});
  const bool refusal = refused(cues);
  if (refusal) until = Until::rebuilt;  // the refusal ends the import at once
  const qsizetype placed = refusal ? 0 : cues;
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
        case Until::clipsPlaced: return engine->tracks().size() >= placed;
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
    if (!finished() || (cues >= 0 && engine->tracks().size() != placed) ||
        (until == Until::autoSaved && !QFile::exists(engine->autoSaveFilePath()))) {
      state.SkipWithError("the import did not finish");
    }
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
  ConsoleLog::setSink(nullptr);
}

// Imports the reading's file.
void BM_ImportSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  int cues = 0;
  const QString path = writeSubRip(state, dir, &cues);
  importSubRip(state, path, cues, Until::clipsPlaced);
}
BENCHMARK(BM_ImportSubRip)->ArgNames({"cues", "MB", "one_block"})->Args({kCues, 0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSubRip)->ArgNames({"cues", "MB", "one_block"})->Args({kMaxTimedImportEntries, 0, 0})
    ->Args({0, 60, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

// Imports the reading's file and rebuilds the composition.
void BM_ImportAndRebuildSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  int cues = 0;
  const QString path = writeSubRip(state, dir, &cues);
  importSubRip(state, path, cues, Until::rebuilt);
}
BENCHMARK(BM_ImportAndRebuildSubRip)->ArgNames({"cues", "MB", "one_block"})->Args({kCues, 0, 0})
    ->Args({kMaxTimedImportEntries, 0, 0})->Args({0, 6, 1})->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Imports the reading's file, rebuilds the composition and writes the auto-save.
void BM_ImportRebuildAndAutoSaveSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  int cues = 0;
  const QString path = writeSubRip(state, dir, &cues);
  importSubRip(state, path, cues, Until::autoSaved);
}
BENCHMARK(BM_ImportRebuildAndAutoSaveSubRip)->ArgNames({"cues", "MB", "one_block"})
    ->Args({kMaxTimedImportEntries, 0, 0})->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One edit of one caption on a timeline of N captions (one a second, half a second each): its
// undo step, the edit and the rebuild that follows, to the hand-over of the new item, as the
// main thread of the window would spend it after a drag; then the auto-save that comes 3 s later.
void BM_EditAmongCaptions(benchmark::State& state) {
  ConsoleLog::setSink([](const QString&) {});
  const int count = int(state.range(0));
  QList<SubtitleCue> cues;
  cues.reserve(count);
  for (int i = 0; i < count; ++i) cues.append(SubtitleCue{QStringLiteral("x"), double(i), double(i) + 0.5});
  QTemporaryDir cache;
  auto clock = std::make_shared<ManualClock>();
  EngineServices services;
  services.clock = clock;
  services.cacheFolder = [&cache] { return cache.path(); };
  NoltEditorEngine engine(std::move(services));
  const auto settle = [&] {
    const QDeadlineTimer guard(600'000);
    do {
      QCoreApplication::processEvents();
      clock->advance(std::chrono::milliseconds(60));
    } while (engine.isRebuildPending() && !guard.hasExpired());
  };
  bool imported = false;
  engine.importSubtitleCues(cues, QUrl::fromLocalFile(QStringLiteral("/tmp/talk.srt")), MediaTime::zero(),
                            [&imported] { imported = true; });
  settle();
  if (!imported || engine.tracks().size() != count) {
    state.SkipWithError("the captions were not imported");
    ConsoleLog::setSink(nullptr);
    return;
  }
  engine.flushPendingAutoSave();
  const QUuid middle = engine.tracks().at(count / 2).id();
  double seconds = double(count / 2);
  double autoSaveMs = 0;
  for (auto _ : state) {
    seconds += 0.1;
    engine.updateStartTime(middle, seconds, true);
    settle();
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    engine.flushPendingAutoSave();
    autoSaveMs = std::max(autoSaveMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.ResumeTiming();
  }
  state.counters["auto_save_ms"] = autoSaveMs;
  ConsoleLog::setSink(nullptr);
}
BENCHMARK(BM_EditAmongCaptions)->ArgName("captions")->Arg(kCues)->Arg(kMaxTimedImportEntries)->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tovalen::bench::drawOffScreenUnlessTold();
  QGuiApplication app(argc, argv);  // the rebuild lays out the captions' text
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
