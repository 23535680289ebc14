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
// - BM_OpenClipsProject: the same window (or, "window" 0, the engine alone) opening a project of
//   20,000 video clips cut from one 1 s clip with sound, on two lanes ("linked" 0: the clips
//   alternately on lanes 0 and 1, end to end; 1: 10,000 clips on lane 0, each with its sound as a
//   linked audio clip on lane 1), on the system clock and with the allocator set up as the program
//   runs (so its large lists come from fresh pages each time), until the main thread is idle. A precise 1 ms timer marks the event loop's turns: "longest_turn_ms" is the longest gap
//   between two of its ticks (the first gap holds the synchronous open) and "turns_over_200ms"
//   counts the gaps over 200 ms. The ticks also cut time into spans of about 100 ms; a span in
//   which the main thread used more than a quarter of it in processor time is busy. "idle_s" is the
//   end of the last busy span, from the open's start, once nothing is pending in the engine, no
//   media strip is loading or waiting and a whole second has passed without a busy span;
//   "main_busy_s" is the main thread's processor time until then, and "engine_s" the last tick at
//   which the engine still had work pending (its open and rebuild). With "a11y" 1 the lanes are
//   then read as a screen reader reads them (every accessible child of "Lanes": its name, state and
//   extents), timed as "a11y_read_ms" over "a11y_children" children.
#include "engine/nolt_editor_engine.h"
#include "picture_player.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"
#include "platform/system/process_memory.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timeline_resize_handle.h"
#include "ui/editor/top_bar.h"
#include "ui/inspector/inspector_panel.h"
#include "ui/kit/motion.h"
#include "ui/timeline/timeline_panel.h"
#include "model/project_document.h"
#include "support/bench_support.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/strips/clip_strips.h"
#include "window_opening.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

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
    const qsizetype tracks = bench::openUntilIdle(s, path, withWindow, longestTurn);
    if (tracks < 0) s.SkipWithError("the project did not open");
    else if (tracks != 20'000) s.SkipWithError("not every track opened");
  }
  s.counters["longest_turn_ms"] = longestTurn;
}

// The 1 s clip with sound the clips project cuts from, made on first use.
QString oneSecondClip() {
  return bench::ensureMedia(QStringLiteral("clip_1s_360p.mp4"),
                            {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"});
}

// A project of COUNT clips of the whole of FILE (1 s) on two lanes, written to PATH: alternately on
// lanes 0 and 1, end to end; with LINKED, each clip on lane 1 is the sound of the clip above it.
bool writeClipsProject(const QString& path, const QString& file, int count, bool linked) {
  NoltProjectManifest manifest;
  manifest.projectFPS = 30;
  manifest.tracks.reserve(count);
  const QUrl url = QUrl::fromLocalFile(file);
  for (int i = 0; i < count; ++i) {
    TrackManifest t;
    t.id = QUuid::createUuid();
    t.sourceURL = url;
    t.timeRangeDuration = 1;
    t.layerIndex = i % 2;
    t.startTimeInTimeline = double(i / 2);
    if (linked && i % 2 == 1) {
      t.isAudioOnly = true;
      t.linkedTrackID = manifest.tracks.last().id;
      manifest.tracks.last().linkedTrackID = t.id;
    }
    manifest.tracks.append(std::move(t));
  }
  QFile f(path);
  const QByteArray bytes = manifest.encode();
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_OpenClipsProject(benchmark::State& s) {
  constexpr int kClips = 20'000;
  const bool withWindow = s.range(0) != 0;
  const bool linked = s.range(1) != 0;
  const bool readAccessibility = s.range(2) != 0;
  const QString file = oneSecondClip();
  if (file.isEmpty()) return s.SkipWithError("cannot make the clip (ffmpeg)");
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("clips.nolt"));
  if (!writeClipsProject(path, file, kClips, linked)) return s.SkipWithError("cannot write the project");
  {
    // Untimed: what the process sets up once (the file's probe, fonts) is not the project's.
    QTemporaryDir cache;
    bench::PicturePlayer* player = nullptr;
    auto engine = bench::makePictureEngine(cache, player);
    engine->loadProject(QUrl::fromLocalFile(path));
  }
  double idle = 0, engineDone = 0, busy = 0, longest = 0, longTurns = 0, a11yMs = 0, a11yChildren = 0;
  for (auto _ : s) {
    ButtonMotion::setAnimationsEnabled(false);
    QTemporaryDir cache;
    bench::PicturePlayer* player = nullptr;
    auto engine = bench::makePictureEngine(cache, player, SystemClock::create());
    std::optional<bench::ProgramWindow> window;
    if (withWindow) window.emplace(*engine);
    TimelinePanel* panel = window ? window->panel : nullptr;

    QEventLoop loop;
    QElapsedTimer wall;
    const double cpuStart = threadSeconds();
    double spanStart = 0, spanCpu = cpuStart, activeCpu = cpuStart, activeAt = 0, engineAt = 0;
    int over = 0;
    bench::EventLoopGapMeter* meter = nullptr;
    const auto settled = [&] {
      if (engine->hasPendingWork()) return false;
      return !panel || (panel->strips()->loadsRunning() == 0 && panel->strips()->loadsWaiting() == 0);
    };
    bench::EventLoopGapMeter turns(
        [&] {
          const double now = double(wall.nsecsElapsed()) / 1e9;
          if (meter->lastGapMs() > 200) ++over;
          if (engine->hasPendingWork()) engineAt = now;
          if (now - spanStart < 0.1) return;
          // A span of 100 ms or more in which the thread worked more than a quarter of the time
          // (the ticks themselves, a caret's blink and the like stay well below).
          const double cpu = threadSeconds();
          if (cpu - spanCpu > 0.25 * (now - spanStart)) {
            activeAt = now;
            activeCpu = cpu;
          }
          spanStart = now;
          spanCpu = cpu;
          if ((now - activeAt > 1.0 && settled()) || now > 600) loop.quit();
        },
        1);
    meter = &turns;
    wall.start();
    turns.start();
    if (!engine->loadProject(QUrl::fromLocalFile(path))) s.SkipWithError("the project did not open");
    loop.exec();
    turns.stop();
    if (engine->tracks().size() != kClips) s.SkipWithError("not every track opened");
    idle = activeAt;
    engineDone = engineAt;
    busy = activeCpu - cpuStart;
    longest = turns.longestGapMs();
    longTurns = over;
    s.SetIterationTime(idle);

    if (readAccessibility && panel) {
      QElapsedTimer read;
      read.start();
      QAccessibleInterface* lanes = QAccessible::queryAccessibleInterface(panel->lanes());
      const int n = lanes->childCount();
      for (int i = 0; i < n; ++i) {
        QAccessibleInterface* clip = lanes->child(i);
        if (!clip) continue;
        benchmark::DoNotOptimize(clip->text(QAccessible::Name));
        benchmark::DoNotOptimize(clip->state());
        benchmark::DoNotOptimize(clip->rect());
      }
      a11yMs = double(read.nsecsElapsed()) / 1e6;
      a11yChildren = n;
    }
    window.reset();
    engine.reset();
  }
  s.counters["idle_s"] = idle;
  s.counters["engine_s"] = engineDone;
  s.counters["main_busy_s"] = busy;
  s.counters["longest_turn_ms"] = longest;
  s.counters["turns_over_200ms"] = longTurns;
  if (readAccessibility) {
    s.counters["a11y_read_ms"] = a11yMs;
    s.counters["a11y_children"] = a11yChildren;
  }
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
BENCHMARK(BM_OpenClipsProject)
    ->ArgNames({"window", "linked", "a11y"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopBarRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopBarHoverSweep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleMoveWhilePlaying)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it up at start: a large project's lists come from fresh
  // pages there, as here.
  configureProcessMemory();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
