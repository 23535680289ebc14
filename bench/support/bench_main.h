// What every benchmark program's main does around its own set-up.
#pragma once

#include <QtGlobal>

#include <benchmark/benchmark.h>

namespace tovalen::bench {

/// Makes Qt draw off screen unless the environment names a platform; call before the application.
inline void drawOffScreenUnlessTold() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

/// Runs the registered benchmarks as the command line asks; the program's exit code.
inline int runRegisteredBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tovalen::bench
