// The classical stylizer on a 1080p frame, on 2 threads, two ways:
//   TwoFramesAtOnce   two threads stylize a frame each at the same time, OpenCV's own threads off
//                     (as in the program, where the picture pool switches them off and the player
//                     and the export keep two frames in flight)
//   OneFrameTwoThreads one frame at a time with OpenCV's own threads at 2
// Reported as milliseconds per frame (wall clock) and frames per second over all threads.
#include "platform/ml/classical_stylizer.h"
#include "support/bench_main.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <random>

namespace {

// A frame with what a stylizer meets in footage: smooth gradients, hard-edged shapes and grain.
QImage testFrame() {
  QImage frame(1920, 1080, QImage::Format_RGBA8888_Premultiplied);
  QPainter p(&frame);
  QLinearGradient sky(0, 0, 0, 1080);
  sky.setColorAt(0, QColor(70, 130, 210));
  sky.setColorAt(1, QColor(240, 200, 150));
  p.fillRect(frame.rect(), sky);
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    const QRectF r(random() % 1800, random() % 1000, 40 + random() % 300, 40 + random() % 300);
    QRadialGradient g(r.center(), r.width() / 2);
    g.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 180, 230));
    g.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 200, 90));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    if (i % 2) p.drawEllipse(r); else p.drawRect(r);
  }
  p.end();
  std::uniform_int_distribution<int> grain(-12, 12);
  for (int y = 0; y < frame.height(); ++y) {
    uchar* line = frame.scanLine(y);
    for (int x = 0; x < frame.width() * 4; ++x)
      if (x % 4 != 3) line[x] = static_cast<uchar>(std::clamp(line[x] + grain(random), 0, 255));
  }
  return frame;
}

const QImage& frame() {
  static const QImage f = testFrame();
  return f;
}

void stylizeFrames(benchmark::State& state) {
  const tovalen::ml::ClassicalStylizer stylizer;
  for (auto _ : state) benchmark::DoNotOptimize(stylizer.stylize(frame()));
  state.SetItemsProcessed(state.iterations());
}

void BM_ClassicalStylizer1080pTwoFramesAtOnce(benchmark::State& state) { stylizeFrames(state); }

void BM_ClassicalStylizer1080pOneFrameTwoThreads(benchmark::State& state) {
  cv::setNumThreads(2);
  stylizeFrames(state);
  cv::setNumThreads(0);
}

BENCHMARK(BM_ClassicalStylizer1080pTwoFramesAtOnce)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassicalStylizer1080pOneFrameTwoThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  frame();  // made before any timing starts
  cv::setNumThreads(0);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
