// The canvas benches' common ground: a 1920 x 1080 preview canvas over a PicturePlayer's
// picture, painted into an image at a device pixel ratio, the pointer events a user sends it, and
// the percentiles of per-step times.
#pragma once

#include "picture_player.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace tovalen::bench {

struct CanvasBench {
  QTemporaryDir cache;
  PicturePlayer* player = nullptr;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<PreviewCanvas> canvas;
  QImage image;

  CanvasBench() {
    ButtonMotion::setAnimationsEnabled(false);
    engine = makePictureEngine(cache, player);
    state = std::make_unique<EditorViewState>(*engine);
  }
  /// Sets TRACKS and shows the canvas with the first picture, painted once at DPR (caches warm).
  void open(const QList<EditorTrack>& tracks, double dpr) {
    engine->setTracks(tracks);
    canvas = std::make_unique<PreviewCanvas>(*engine, *state);
    canvas->resize(1920, 1080);
    canvas->show();
    player->showNextPicture();
    QApplication::processEvents();
    image = QImage(canvas->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    paint();
  }
  void paint() {
    QPainter p(&image);
    canvas->render(&p);
  }
  /// A pointer event at GLOBAL.
  void send(QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    const QPointF local = canvas->mapFromGlobal(global);
    QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas.get(), &e);
  }
};

/// "p95_ms" and "max_ms" of STEPS (milliseconds).
inline void reportSteps(benchmark::State& s, std::vector<double>& steps) {
  std::sort(steps.begin(), steps.end());
  s.counters["p95_ms"] = steps.empty() ? 0 : steps[size_t(0.95 * double(steps.size() - 1))];
  s.counters["max_ms"] = steps.empty() ? 0 : steps.back();
}

/// A drag from START (global) while playing: each step the player delivers a new picture, the
/// pointer moves back and forth over 400 points (4 a step) and the canvas is repainted; reports
/// the steps' times.
inline void dragWhilePlaying(benchmark::State& s, CanvasBench& c, const QPointF& start) {
  c.send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  std::vector<double> steps;
  int step = 0;
  QElapsedTimer timer;
  for (auto _ : s) {
    timer.start();
    c.player->showNextPicture();
    const double dx = 12 + 4.0 * (step % 200 < 100 ? step % 100 : 100 - step % 100);
    ++step;
    c.send(QEvent::MouseMove, start + QPointF(dx, dx / 2), Qt::LeftButton);
    c.paint();
    benchmark::DoNotOptimize(c.image.constBits());
    steps.push_back(timer.nsecsElapsed() / 1e6);
  }
  c.send(QEvent::MouseButtonRelease, start, Qt::NoButton);
  reportSteps(s, steps);
}

}  // namespace tovalen::bench
