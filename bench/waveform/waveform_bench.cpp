// Waveform analysis of a 10-minute stereo 48 kHz AAC file, reported as a multiple of real time.
// Two readings: the whole file in one span (held as 16-bit samples) and the same file with the
// hold limit lowered, so it is decoded twice and reduced while streaming (the long-file path).
//
// The file is made with the ffmpeg CLI into $TMPDIR/tovalen-bench-media on first use.
#include "media/audio_waveform_analyzer.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kSeconds = 600.0;
QString g_file;

QString ensureFile() {
  return tovalen::bench::ensureMedia("waveform_10min.m4a",
                                     {"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*220*t)*sin(2*PI*0.5*t)|0.3*sin(2*PI*330*t):s=48000",
                                      "-t", "600", "-c:a", "aac", "-b:a", "192k", "-f", "mp4"});
}

void analyse(benchmark::State& state, int64_t holdLimit) {
  using namespace tovalen;
  for (auto _ : state) {
    AudioWaveformAnalyzer analyzer;
    analyzer.setMaxHeldSamplesForTesting(holdLimit);
    const auto t0 = std::chrono::steady_clock::now();
    const auto levels = analyzer.generateWaveform(Asset::createForPath(g_file), std::nullopt, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!levels) {
      state.SkipWithError(levels.error().description.toStdString().c_str());
      return;
    }
    state.SetIterationTime(s);
    state.counters["levels"] = static_cast<double>(levels->size());
    state.counters["x_realtime"] = kSeconds / s;
  }
}

void BM_WaveformHeld(benchmark::State& state) { analyse(state, 0); }
void BM_WaveformStreamed(benchmark::State& state) { analyse(state, 1'000'000); }

BENCHMARK(BM_WaveformHeld)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveformStreamed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return tovalen::bench::benchMain(argc, argv, ensureFile, &g_file); }
