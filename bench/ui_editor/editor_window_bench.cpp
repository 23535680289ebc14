// The editor window at its default size, 1440 x 900, showing a 1920 x 1080 picture with the
// inspector open:
// - BM_WindowRepaint/1 and /2: one repaint of the whole window at device pixel ratio 1 and 2
//   (the budget is 8 ms);
// - BM_HandleMoveWhilePlaying/1 and /2: one step of a timeline resize while the player delivers
//   a new picture for every step: the handle's move, the layout it causes and the repaint of the
//   window (the budget is 16 ms). "max_ms" is the slowest step; a step under the 33 ms between two
//   pictures at 30 frames per second drops no picture, and "dropped" counts the steps that took
//   longer.
#include "engine/nolt_editor_engine.h"
#include "picture_player.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"
#include "ui/editor/editor_canvas_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timeline_resize_handle.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/motion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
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

BENCHMARK(BM_WindowRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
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
