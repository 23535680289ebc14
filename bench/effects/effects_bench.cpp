// Cost of the procedural effects per 1920 x 1080 frame, at the clip times of a 30 fps playback.
//   RainAndFog     rain and fog at intensity 0.5, the pair an effect-heavy title sequence adds to
//                  every frame; with two threads, each renders its own frames at the same time
//   Effect/<type>  each effect alone at intensity 0.5 (the burst over the first two thirds of its
//                  clip, the lightning during its flash)
// --cv_threads=N limits OpenCV's own worker threads (the blur and the enlargement of wide blurs);
// with N = 1 and two benchmark threads the work runs on two threads in total.
#include "render/effect_renderer.h"
#include "support/bench_main.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace tovalen;

// Renders PAYLOADS at the frames of the first SPAN seconds of a 3 s clip, over and over.
void renderAt(benchmark::State& state, const std::vector<EffectPayload>& payloads, double span = 2) {
  int frame = 0;
  for (auto _ : state) {
    const double t = std::fmod(frame++ / 30.0, span);
    for (const EffectPayload& p : payloads) {
      auto layer = EffectRenderer::render(p, t, 3, 1920, 1080);
      benchmark::DoNotOptimize(layer);
    }
  }
}

void BM_RainAndFog(benchmark::State& state) {
  renderAt(state, {EffectPayload(EffectType::rain, 0.5f, 1, RGBColor::white, 1),
                   EffectPayload(EffectType::fog, 0.5f, 1, RGBColor::white, 2)});
}
BENCHMARK(BM_RainAndFog)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);

void BM_Effect(benchmark::State& state) {
  const auto type = static_cast<EffectType>(state.range(0));
  state.SetLabel(rawValue(type).toStdString());
  // The flash lasts 0.15 s of every period: time the frames that show it.
  renderAt(state, {EffectPayload(type, 0.5f, 1, RGBColor{1, 0.8, 0.6, 1}, 7)}, type == EffectType::lightning ? 0.15 : 2);
}
BENCHMARK(BM_Effect)->Unit(benchmark::kMillisecond)->UseRealTime()->DenseRange(0, 10);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--cv_threads=", 13) == 0) {
      cv::setNumThreads(std::stoi(argv[i] + 13));
      std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));
      --argc, --i;
    }
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
