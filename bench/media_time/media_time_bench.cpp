// Cost of the media-time operations the timeline runs per frame and per clip.
#include "core/media_time.h"

#include <benchmark/benchmark.h>

using tovalen::MediaTime;

static void BM_AddSameTimescale(benchmark::State& state) {
  MediaTime t = MediaTime::make(0, 600000);
  // One step is 20000/600000 s, a thirtieth of a second. The sum carries into the next pass, so
  // each addition waits for the one before.
  const MediaTime step = MediaTime::make(20000, 600000);
  for (auto _ : state) {
    t = t + step;
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_AddSameTimescale);

static void BM_AddMixedTimescales(benchmark::State& state) {
  MediaTime t = MediaTime::make(0, 600000);
  const MediaTime frame = MediaTime::make(1001, 24000);
  for (auto _ : state) {
    // The left side is made afresh each pass, so the operands stay the same. 600000 is 25 times
    // 24000, so the frame is exactly 25025 ticks of the finer scale.
    t = MediaTime::make(1, 600000) + frame;
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_AddMixedTimescales);

static void BM_Compare(benchmark::State& state) {
  // 172799627/24000 s falls 373/24000 s short of the 7200 s in b, so the two are nearly equal.
  const MediaTime a = MediaTime::make(172627LL * 1001, 24000);
  const MediaTime b = MediaTime::make(4320000000, 600000);
  for (auto _ : state) benchmark::DoNotOptimize(MediaTime::compare(a, b));
}
BENCHMARK(BM_Compare);

static void BM_ConvertScale(benchmark::State& state) {
  const MediaTime a = MediaTime::make(172627LL * 1001, 24000);
  for (auto _ : state) benchmark::DoNotOptimize(a.convertScale(600));
}
BENCHMARK(BM_ConvertScale);

static void BM_FromSeconds(benchmark::State& state) {
  double s = 0.0;
  for (auto _ : state) {
    s += 1.0 / 30.0;
    benchmark::DoNotOptimize(MediaTime::fromSeconds(s, 600000));
  }
}
BENCHMARK(BM_FromSeconds);
BENCHMARK_MAIN();
