// Subtitles: a SubRip file of 10,000 cues (two lines each, with tags and entities, CR LF line
// ends), parsed from its bytes, and imported through the engine from the file on disk to the
// caption clips on the timeline (read, strict UTF-8 decoding, parsing, the undo step and the
// clips; the rebuild that follows waits on a clock that stands still). Target: under 100 ms.
#include "engine/nolt_editor_engine.h"
#include "model/subtitle_parser.h"
#include "platform/system/clock.h"
#include "platform/system/console_log.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tovalen;

constexpr int kCues = 10'000;

QByteArray subRipFile() {
  QByteArray out;
  out.reserve(kCues * 90);
  const auto stamp = [](int ms) {
    return QByteArray::number(ms / 3'600'000).rightJustified(2, '0') + ':' +
           QByteArray::number(ms / 60'000 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(ms / 1000 % 60).rightJustified(2, '0') + ',' + QByteArray::number(ms % 1000).rightJustified(3, '0');
  };
  for (int i = 0; i < kCues; ++i) {
    const int start = i * 2500;
    out += QByteArray::number(i + 1) + "\r\n" + stamp(start) + " --> " + stamp(start + 2000) + "\r\n";
    out += "<i>Line " + QByteArray::number(i) + " of the talk</i>\r\nTom &amp; Jerry say hello\r\n\r\n";
  }
  return out;
}

void BM_ParseSubRip(benchmark::State& state) {
  const QByteArray bytes = subRipFile();
  for (auto _ : state) {
    QList<SubtitleCue> cues = SubtitleParser::parseFile(bytes, u"srt");
    state.PauseTiming();
    if (cues.size() != kCues) state.SkipWithError("wrong cue count");
    benchmark::DoNotOptimize(cues);
    cues = {};  // the texts are freed outside the measurement, as the import keeps them
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ParseSubRip)->Unit(benchmark::kMillisecond);

void BM_ImportSubRip(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("talk.srt"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(subRipFile()) < 0) {
    state.SkipWithError("cannot write the file");
    return;
  }
  f.close();
  ConsoleLog::setSink([](const QString&) {});
  for (auto _ : state) {
    state.PauseTiming();
    EngineServices services;
    services.clock = std::make_shared<ManualClock>();
    auto engine = std::make_unique<NoltEditorEngine>(std::move(services));
    state.ResumeTiming();
    engine->importSubtitleFile(QUrl::fromLocalFile(path), MediaTime::zero());
    const QDeadlineTimer guard(30'000);
    while (engine->tracks().size() < kCues && !guard.hasExpired()) QCoreApplication::processEvents();
    state.PauseTiming();
    if (engine->tracks().size() != kCues) state.SkipWithError("wrong clip count");
    engine.reset();
    state.ResumeTiming();
  }
  ConsoleLog::setSink(nullptr);
}
BENCHMARK(BM_ImportSubRip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
