// One denoising step of the diffusion pipeline on 2 threads (libtorch's operators at 2), with a
// 64 x 64 latent (a 512 x 512 image): a random-weight network of four 3 x 3 convolutions of 64
// channels stands in for a real one, so the figure is the pipeline's own cost per step (noise,
// guidance, the scheduler, moving tensors in and out) plus that small network. Reported as
// milliseconds per step, timed from one step's progress report to the next.
#include "platform/ml/diffusion_pipeline.h"
#include "platform/ml/torch_script_net.h"
#include "support/bench_main.h"
#include "support/diffusion_fixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

std::unique_ptr<tovalen::ml::DiffusionPipeline> benchPipeline(const QTemporaryDir& dir) {
  tovalen::test::TinyDiffusionOptions options;
  options.latentSize = 64;
  options.unetChannels = 64;
  options.unetLayers = 2;
  QString error;
  if (!tovalen::test::writeTinyVariantFolder(dir.filePath("model"), tovalen::test::TinyDiffusionFamily::Base,
                                             tovalen::test::TinyDiffusionFormat::TorchScript, options, &error)) {
    std::fprintf(stderr, "cannot write the model: %s\n", qPrintable(error));
    return nullptr;
  }
  auto pipeline = tovalen::ml::loadDiffusionPipeline(dir.filePath("model"), false, &error);
  if (!pipeline) std::fprintf(stderr, "cannot load the model: %s\n", qPrintable(error));
  return pipeline;
}

void BM_DiffusionStep64x64TwoThreads(benchmark::State& state) {
  tovalen::ml::setTorchThreadCount(2);
  QTemporaryDir dir;
  auto pipeline = benchPipeline(dir);
  if (!pipeline) {
    state.SkipWithError("no model");
    return;
  }
  tovalen::ml::DiffusionSettings settings;
  settings.prompt = "a red cat on the sun";
  settings.stepCount = 6;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Clock::time_point first;
    Clock::time_point last;
    QString error;
    pipeline->generate(settings, [&](int step, int) {
      (step == 1 ? first : last) = Clock::now();
      return true;
    }, &error);
    // Five whole steps lie between the first report and the last.
    state.SetIterationTime(std::chrono::duration<double>(last - first).count() / (settings.stepCount - 1));
  }
}
BENCHMARK(BM_DiffusionStep64x64TwoThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
