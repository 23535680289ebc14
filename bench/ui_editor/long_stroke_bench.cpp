// One long freehand stroke: a pen 4 points wide zigzagging up and down a 1920 x 1080 picture,
// each point a turn ([x, 0.05] and [x, 0.95] in turn, x creeping from left to right), as the
// document stores it: 100 points against 25,000 (a 0.66 MB project) and 50,000.
// - BM_CompositorZigzag/points/marker: the compositor drawing the drawing layer of a 1080p frame
//   (marker 1: the translucent marker, whose overlaps must not darken; 0: an opaque pen).
// - BM_DriverRender/points: the headless driver opening the project, waiting for its rebuild and
//   rendering the frame at the playhead as a PNG, a process of its own per reading: the wall
//   time and the process's processor time ("cpu_s"). TOVALEN_BENCH_DRIVER names another driver
//   to run (an older build, for a comparison).
// - BM_CanvasPaint/points/changed: one paint of a 1920 x 1080 preview canvas showing the drawing
//   over a picture, at device pixel ratio 1: changed 1 after the stroke changed (a new stroke of
//   the same points each time: the layer's image is drawn afresh, "draws" times in all; on
//   another thread when it is more than a little work, the paint showing the image before), 0
//   unchanged (the kept image). "shown_ms": from the change until a paint shows the new image.
// - BM_WindowOpen/points: the editor window as the program builds it (timeline and inspector in
//   their slots, 1440 x 900) opening the project until the window and the engine are idle
//   (window_opening.h); the wall time and the longest time the event loop did not turn
//   ("longest_turn_ms": the stroke drawn on the main thread, by the canvas for its layer and by
//   the engine for the frame of a timeline without video).
// - BM_WindowUndo/points: the same window with the project opened and its stroke removed
//   ("Remove Stroke"), untimed; then the undo that brings the stroke back, until all is idle: the
//   wall time and the longest turn.
// - BM_DragInProgress/points: a stroke of that many points drawn on the canvas of
//   BM_CanvasPaint, a pointer move and a paint each: the pen sweeps to and fro across the
//   picture 4 points a move, a little lower each sweep. The mean and longest time of a move with
//   its paint ("mean_ms", "max_ms"), the mean of the last hundred ("end_ms": the same as the
//   mean when a move costs the same however long the stroke is), and the release with its paint
//   ("commit_ms").
#include "canvas_bench_support.h"
#include "editing/overlay_edits.h"
#include "model/project_document.h"
#include "picture_player.h"
#include "platform/system/undo_manager.h"
#include "render/overlay_canvas.h"
#include "support/bench_main.h"
#include "support/bench_support.h"
#include "window_opening.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace tovalen;

namespace {

// The zigzag's points.
QList<DrawingPointValues> zigzag(int count) {
  QList<DrawingPointValues> points;
  points.reserve(count);
  for (int i = 0; i < count; ++i) points.append({0.05 + 0.9 * i / std::max(1, count - 1), i % 2 ? 0.95 : 0.05});
  return points;
}

DrawingPayload zigzagDrawing(int count, DrawingTool tool) {
  return DrawingPayload{{DrawingStroke(QUuid::createUuid(), tool, RGBColor{1, 0, 0, 1}, 4, zigzag(count))}};
}

// The project of one 5 s drawing track holding the zigzag of COUNT points, in a folder kept for
// the whole run (the driver readings and the window readings open the same files).
QString zigzagProject(int count) {
  static QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("zigzag-%1.nolt").arg(count));
  if (QFile::exists(path)) return path;
  NoltProjectManifest manifest;
  manifest.projectFPS = 30;
  TrackManifest t;
  t.id = QUuid::createUuid();
  t.timeRangeDuration = 5;
  t.drawingPayload = zigzagDrawing(count, DrawingTool::pen);
  manifest.tracks.append(std::move(t));
  QFile f(path);
  const QByteArray bytes = manifest.encode();
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
  return path;
}

void BM_CompositorZigzag(benchmark::State& s) {
  const FrameGeometry frame = FrameGeometry::make({1920, 1080}, {1920, 1080});
  EditorTrack t;
  t.drawingPayload = zigzagDrawing(int(s.range(0)), s.range(1) ? DrawingTool::marker : DrawingTool::pen);
  for (auto _ : s) {
    auto layer = overlay::drawDrawing(t, frame, overlay::CanvasExtent::bounds);
    if (!layer) s.SkipWithError("no layer");
    benchmark::DoNotOptimize(layer);
  }
}

void BM_DriverRender(benchmark::State& s) {
  const QString project = zigzagProject(int(s.range(0)));
  QTemporaryDir work;
  const QString script = work.filePath(QStringLiteral("render.txt"));
  {
    QFile f(script);
    if (project.isEmpty() || !f.open(QIODevice::WriteOnly)) return s.SkipWithError("cannot write the project");
    f.write(QStringLiteral("open %1\nrebuild-wait\nrender %2\n").arg(project, work.filePath("frame.png")).toUtf8());
  }
  const QString driver = qEnvironmentVariableIsEmpty("TOVALEN_BENCH_DRIVER") ? QStringLiteral(TOVALEN_DRIVER_PATH)
                                                                              : qEnvironmentVariable("TOVALEN_BENCH_DRIVER");
  double cpu = 0;
  for (auto _ : s) {
    const std::optional<bench::CommandCost> cost = bench::measureCommand(driver, {script});
    if (!cost) return s.SkipWithError("the driver failed");
    s.SetIterationTime(cost->seconds);
    cpu += cost->cpuSeconds;
  }
  s.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_CanvasPaint(benchmark::State& s) {
  bench::CanvasBench c;
  EditorTrack drawing = edits::newDrawingTrack(MediaTime::zero(), 0);
  drawing.drawingPayload = zigzagDrawing(int(s.range(0)), DrawingTool::pen);
  c.open({drawing}, 1);
  const auto shown = [&c] {
    while (c.canvas->drawingLayersPending()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      QApplication::processEvents();
    }
  };
  shown();
  double untilShown = 0;
  QElapsedTimer sinceChange;
  for (auto _ : s) {
    if (s.range(1)) {
      s.PauseTiming();
      drawing.drawingPayload->strokes[0].id = QUuid::createUuid();
      c.engine->setTracks({drawing});
      s.ResumeTiming();
      sinceChange.start();
    }
    c.paint();
    benchmark::DoNotOptimize(c.image.constBits());
    if (s.range(1)) {
      s.PauseTiming();
      shown();
      c.paint();
      untilShown += sinceChange.nsecsElapsed() / 1e6;
      s.ResumeTiming();
    }
  }
  s.counters["draws"] = c.canvas->drawingLayerDraws(drawing.id());
  s.counters["shown_ms"] = benchmark::Counter(untilShown, benchmark::Counter::kAvgIterations);
}

void BM_WindowOpen(benchmark::State& s) {
  const QString project = zigzagProject(int(s.range(0)));
  if (project.isEmpty()) return s.SkipWithError("cannot write the project");
  double longestTurn = 0;
  for (auto _ : s)
    if (bench::openUntilIdle(s, project, true, longestTurn) < 0) s.SkipWithError("the project did not open");
  s.counters["longest_turn_ms"] = longestTurn;
}

void BM_WindowUndo(benchmark::State& s) {
  const QString project = zigzagProject(int(s.range(0)));
  if (project.isEmpty()) return s.SkipWithError("cannot write the project");
  double longestTurn = 0;
  const bench::TimedEdit undo{[](NoltEditorEngine& e) { e.removeStroke(e.tracks().value(0).id()); },
                              [](NoltEditorEngine& e) { e.undoManager()->undo(); }};
  for (auto _ : s) {
    if (bench::openUntilIdle(s, project, true, longestTurn, undo) < 0) s.SkipWithError("the project did not open");
  }
  s.counters["longest_turn_ms"] = longestTurn;
}

void BM_DragInProgress(benchmark::State& s) {
  bench::CanvasBench c;
  EditorTrack drawing = edits::newDrawingTrack(MediaTime::zero(), 0);
  c.open({drawing}, 1);
  c.engine->setSelectedTrackID(drawing.id());
  c.state->setIsDrawMode(true);
  const int moves = int(s.range(0));
  std::vector<double> steps;
  double commit = 0;
  QElapsedTimer timer;
  for (auto _ : s) {
    steps.clear();
    const QPointF origin = c.canvas->mapToGlobal(QPointF(0, 0));
    QPointF at(96, 100);
    double dx = 4;
    c.send(QEvent::MouseButtonPress, origin + at, Qt::LeftButton);
    for (int i = 0; i < moves; ++i) {
      timer.start();
      at.rx() += dx;
      if (at.x() > 1824 || at.x() < 96) {
        dx = -dx;
        at += QPointF(2 * dx, 12);
      }
      c.send(QEvent::MouseMove, origin + at, Qt::LeftButton);
      c.paint();
      benchmark::DoNotOptimize(c.image.constBits());
      steps.push_back(timer.nsecsElapsed() / 1e6);
    }
    timer.start();
    c.send(QEvent::MouseButtonRelease, origin + at, Qt::NoButton);
    c.paint();
    commit = timer.nsecsElapsed() / 1e6;
    s.PauseTiming();
    c.engine->undoManager()->undo();
    c.paint();
    s.ResumeTiming();
  }
  const size_t last = std::min<size_t>(100, steps.size());
  double sum = 0, end = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    sum += steps[i];
    if (i + last >= steps.size()) end += steps[i];
  }
  s.counters["mean_ms"] = steps.empty() ? 0 : sum / double(steps.size());
  s.counters["end_ms"] = last ? end / double(last) : 0;
  s.counters["max_ms"] = steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end());
  s.counters["commit_ms"] = commit;
}

BENCHMARK(BM_CompositorZigzag)
    ->ArgNames({"points", "marker"})
    ->Args({100, 0})
    ->Args({25'000, 0})
    ->Args({50'000, 0})
    ->Args({100, 1})
    ->Args({25'000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverRender)->ArgName("points")->Arg(100)->Arg(25'000)->Arg(50'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasPaint)
    ->ArgNames({"points", "changed"})
    ->Args({100, 1})
    ->Args({25'000, 1})
    ->Args({25'000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowOpen)->ArgName("points")->Arg(100)->Arg(25'000)->Arg(50'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowUndo)->ArgName("points")->Arg(100)->Arg(25'000)->Arg(50'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragInProgress)->ArgName("points")->Arg(1'000)->Arg(10'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  return bench::runRegisteredBenchmarks(argc, argv);
}
