// The editor window at its default size, 1440 x 900, showing a 1920 x 1080 picture with the
// inspector open:
// - BM_WindowRepaint/1 and /2: one repaint of the whole window at device pixel ratio 1 and 2
//   (the budget is 8 ms);
// - BM_HandleMoveWhilePlaying/1 and /2: one step of a timeline resize while the player delivers
//   a new picture for every step: the handle's move, the layout it causes and the repaint of the
//   window (the budget is 16 ms). "max_ms" is the slowest step; a step under the 33 ms between two
//   pictures at 30 frames per second drops no picture, and "dropped" counts the steps that took
//   longer.
// - BM_OpenProject: the window as the program builds it (the timeline panel and the inspector in
//   their slots) opening a project of 20,000 titles, 2 s each, on 20,000 lanes (one a lane) or on
//   five lanes, until the window and the engine are idle: the composition rebuilt and every event
//   handled (after one untimed opening). "window" 0 opens it in the engine alone. Reported as the whole process's processor
//   time (the window's part is the difference), the wall time, and the largest time the event
//   loop did not turn ("longest_turn_ms").
#include "engine/nolt_editor_engine.h"
#include "picture_player.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timeline_resize_handle.h"
#include "ui/editor/top_bar.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/kit/motion.h"
#include "ui/timeline/timeline_panel.h"
#include "model/project_document.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace tovalen;

namespace {

using bench::PicturePlayer;

struct Window {
  QTemporaryDir cache;
  PicturePlayer* player = nullptr;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<QWidget> window;
  EditorCanvasView* view = nullptr;

  Window() {
    ButtonMotion::setAnimationsEnabled(false);
    engine = bench::makePictureEngine(cache, player);
    state = std::make_unique<EditorViewState>(*engine);
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Tovalen Video[*]"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new EditorCanvasView(*engine, *state, {}, window.get());
    layout->addWidget(view);
    window->resize(1440, 900);
    window->show();
    // Three clips, the first selected: the inspector comes in.
    for (int i = 0; i < 3; ++i) engine->addText(QStringLiteral("Title %1").arg(i), MediaTime::fromSeconds(i * 5, 600));
    QApplication::processEvents();
    engine->setSelectedTrackID(engine->tracks()[0].id());
    player->showNextPicture();
    QApplication::processEvents();
    window->layout()->activate();
  }
};

void paintInto(QWidget& w, QImage& image) {
  QPainter p(&image);
  w.render(&p);
}

void BM_WindowRepaint(benchmark::State& s) {
  Window w;
  const double dpr = double(s.range(0));
  QImage image(w.window->size() * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  paintInto(*w.window, image);  // caches warm
  for (auto _ : s) {
    paintInto(*w.window, image);
    benchmark::DoNotOptimize(image.constBits());
  }
  s.counters["inspector"] = w.view->isInspectorShown();
}

void BM_HandleMoveWhilePlaying(benchmark::State& s) {
  Window w;
  const double dpr = double(s.range(0));
  QImage image(w.window->size() * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  TimelineResizeHandle* handle = w.view->resizeHandle();
  const QPointF start = handle->mapToGlobal(QPointF(handle->width() / 2.0, handle->height() / 2.0));
  const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    const QPointF local = handle->mapFromGlobal(global);
    QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  int step = 0;
  double slowest = 0;
  int dropped = 0;
  QElapsedTimer timer;
  for (auto _ : s) {
    timer.start();
    w.player->showNextPicture();
    // Up and down over 300 points, 4 points a step.
    const double dy = -12 - 4.0 * (step % 150 < 75 ? step % 75 : 75 - step % 75);
    ++step;
    send(QEvent::MouseMove, start + QPointF(0, dy), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    paintInto(*w.window, image);
    benchmark::DoNotOptimize(image.constBits());
    const double ms = timer.nsecsElapsed() / 1e6;
    slowest = std::max(slowest, ms);
    if (ms > 1000.0 / 30) ++dropped;
  }
  send(QEvent::MouseButtonRelease, start, Qt::NoButton);
  s.counters["max_ms"] = slowest;
  s.counters["dropped"] = dropped;
  s.counters["timeline_px"] = w.state->timelineHeight();
}

// The top bar alone at 2400 px (every group inline, about 25 glass tiles): one full repaint, and
// a hover sweep across its buttons (enter, repaint, leave) with the slowest frame as "max_ms".
void BM_TopBarRepaint(benchmark::State& s) {
  Window w;
  w.window->resize(2400, 900);
  w.window->layout()->activate();
  QApplication::processEvents();
  QWidget& bar = *w.view->topBar();
  const double dpr = double(s.range(0));
  QImage image(bar.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  paintInto(bar, image);
  for (auto _ : s) paintInto(bar, image);
}

void BM_TopBarHoverSweep(benchmark::State& s) {
  Window w;
  w.window->resize(2400, 900);
  w.window->layout()->activate();
  QApplication::processEvents();
  QWidget& bar = *w.view->topBar();
  const double dpr = double(s.range(0));
  QImage image(bar.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  QList<QAbstractButton*> buttons;
  for (QAbstractButton* b : bar.findChildren<QAbstractButton*>())
    if (b->isVisible()) buttons.append(b);
  paintInto(bar, image);
  double slowest = 0;
  for (auto _ : s) {
    for (QAbstractButton* b : buttons) {
      QElapsedTimer t;
      t.start();
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), b->mapToGlobal(QPointF(2, 2)));
      QApplication::sendEvent(b, &enter);
      paintInto(bar, image);
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(b, &leave);
      slowest = std::max(slowest, t.nsecsElapsed() / 1e6);
    }
  }
  s.counters["buttons"] = buttons.size();
  s.counters["ms_per_repaint"] =
      benchmark::Counter(double(s.iterations()) * buttons.size(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  s.counters["max_ms"] = slowest;
}

// A project of COUNT titles, 2 s each, on COUNT lanes (one each) or LANES lanes, written to PATH.
bool writeTitlesProject(const QString& path, int count, int lanes) {
  NoltProjectManifest manifest;
  manifest.projectFPS = 30;
  manifest.tracks.reserve(count);
  for (int i = 0; i < count; ++i) {
    TrackManifest t;
    t.id = QUuid::createUuid();
    t.textPayload = QStringLiteral("Title %1").arg(i);
    t.timeRangeDuration = 2;
    t.layerIndex = lanes > 0 ? i % lanes : i;
    t.startTimeInTimeline = lanes > 0 ? 2.0 * (i / lanes) : 2.0 * (i % 100);
    t.normalizedPositionX = 0.5;
    t.normalizedPositionY = 0.85;
    t.boxSizeWidth = 0.8;
    t.boxSizeHeight = 0.15;
    t.fontName = QStringLiteral("Helvetica-Bold");
    t.fontSize = 48;
    manifest.tracks.append(std::move(t));
  }
  QFile f(path);
  const QByteArray bytes = manifest.encode();
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void BM_OpenProject(benchmark::State& s) {
  const bool withWindow = s.range(0) != 0;
  const int lanes = int(s.range(1));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("titles.nolt"));
  if (!writeTitlesProject(path, 20'000, lanes)) return s.SkipWithError("cannot write the project");
  {
    // Untimed: what the process sets up once (fonts, text layout) is not the project's.
    QTemporaryDir cache;
    bench::PicturePlayer* player = nullptr;
    auto engine = bench::makePictureEngine(cache, player);
    engine->loadProject(QUrl::fromLocalFile(path));
  }
  double longestTurn = 0;
  for (auto _ : s) {
    s.PauseTiming();
    ButtonMotion::setAnimationsEnabled(false);
    QTemporaryDir cache;
    bench::PicturePlayer* player = nullptr;
    auto clock = std::make_shared<ManualClock>();
    EngineServices services;
    services.clock = clock;
    services.cacheFolder = [&cache] { return cache.path(); };
    services.makePlayer = [&player, clock] {
      auto made = std::make_unique<bench::PicturePlayer>(clock);
      player = made.get();
      return made;
    };
    auto engine = std::make_unique<NoltEditorEngine>(std::move(services));
    std::unique_ptr<EditorViewState> state;
    std::unique_ptr<QWidget> window;
    if (withWindow) {
      state = std::make_unique<EditorViewState>(*engine);
      window = std::make_unique<QWidget>();
      auto* layout = new QVBoxLayout(window.get());
      layout->setContentsMargins(0, 0, 0, 0);
      auto* view = new EditorCanvasView(*engine, *state, {}, window.get());
      view->setTimelineView(new TimelinePanel(*engine));
      view->setInspectorView(new InspectorPanel(*engine, *state));
      layout->addWidget(view);
      window->resize(1440, 900);
      window->show();
      QApplication::processEvents();
    }
    s.ResumeTiming();
    QElapsedTimer turn;
    turn.start();
    const auto spin = [&] {
      QApplication::processEvents();
      longestTurn = std::max(longestTurn, turn.nsecsElapsed() / 1e6);
      turn.restart();
    };
    if (!engine->loadProject(QUrl::fromLocalFile(path))) s.SkipWithError("the project did not open");
    longestTurn = std::max(longestTurn, turn.nsecsElapsed() / 1e6);
    turn.restart();
    // The rebuild's wait and every delayed task on the manual clock, with the event loop turning
    // in between, until nothing is pending; then a few more turns for what the last one posted.
    for (int i = 0; i < 200 && engine->hasPendingWork(); ++i) {
      spin();
      clock->advance(std::chrono::milliseconds(100));
    }
    for (int i = 0; i < 5; ++i) spin();
    if (engine->tracks().size() != 20'000) s.SkipWithError("not every track opened");
    s.PauseTiming();
    window.reset();
    state.reset();
    engine.reset();
    s.ResumeTiming();
  }
  s.counters["longest_turn_ms"] = longestTurn;
}

BENCHMARK(BM_WindowRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProject)
    ->ArgNames({"window", "lanes"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 5})
    ->Args({1, 5})
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopBarRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopBarHoverSweep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleMoveWhilePlaying)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
