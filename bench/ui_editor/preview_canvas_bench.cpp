// The preview canvas at 1080p (1920 x 1080 points) over a 1920 x 1080 picture, at device pixel
// ratios 1 and 2, with 20 overlay boxes (one selected, showing its outline and handle) and 5
// labelled shapes, beside the same canvas with the picture alone:
// - BM_CanvasPaint/<ratio>/<boxes>: one paint of the canvas (boxes 0: the picture alone; the
//   budget for the boxes is 4 ms more than that);
// - BM_BoxMoveWhilePlaying/<ratio>: one mouse move of a box drag while the player delivers a new
//   picture, to the canvas repainted with the box at its new place; "p95_ms" (the budget is
//   16 ms) and "max_ms";
// - BM_Playback60s/<ratio>/<boxes>: 60 s of 30 fps playback, 1800 pictures each followed by a
//   repaint; "dropped" counts the pictures whose repaint took longer than the 33 ms before the
//   next one, which the boxes must not make more than the picture alone.
#include "engine/nolt_editor_engine.h"
#include "picture_player.h"
#include "platform/av/recording_player.h"
#include "platform/system/clock.h"
#include "ui/editor/preview_canvas.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/motion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tovalen;

namespace {

using bench::PicturePlayer;

struct Canvas {
  QTemporaryDir cache;
  PicturePlayer* player = nullptr;
  std::unique_ptr<NoltEditorEngine> engine;
  std::unique_ptr<EditorViewState> state;
  std::unique_ptr<PreviewCanvas> canvas;
  QImage image;
  std::optional<QUuid> selected;

  Canvas(double dpr, bool boxes) {
    ButtonMotion::setAnimationsEnabled(false);
    engine = bench::makePictureEngine(cache, player);
    state = std::make_unique<EditorViewState>(*engine);
    QList<EditorTrack> tracks;
    EditorTrack video;
    video.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
    video.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(60, 600)};
    tracks.append(video);
    if (boxes) {
      for (int i = 0; i < 25; ++i) {
        EditorTrack t;
        t.timeRangeInAsset = video.timeRangeInAsset;
        t.layerIndex = i + 1;
        t.normalizedTextPosition = QPointF(0.1 + 0.16 * (i % 5), 0.1 + 0.2 * (i / 5));
        t.boxSize = QSizeF(0.14, 0.12);
        if (i < 20) {
          t.textPayload = QStringLiteral("Title %1").arg(i);
        } else {
          t.shapePayload = ShapePayload(ShapeType(i % 5));
          t.textPayload = QStringLiteral("Label %1").arg(i);
        }
        tracks.append(t);
      }
    }
    engine->setTracks(tracks);
    if (boxes) {
      selected = tracks[3].id();
      engine->setSelectedTrackID(selected);
    }
    canvas = std::make_unique<PreviewCanvas>(*engine, *state);
    canvas->resize(1920, 1080);
    canvas->show();
    player->showNextPicture();
    QApplication::processEvents();
    image = QImage(canvas->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    paint();  // caches warm
  }
  void paint() {
    QPainter p(&image);
    canvas->render(&p);
  }
};

void BM_CanvasPaint(benchmark::State& s) {
  Canvas c(double(s.range(0)), s.range(1) != 0);
  for (auto _ : s) {
    c.paint();
    benchmark::DoNotOptimize(c.image.constBits());
  }
  s.counters["boxes"] = double(c.canvas->boxes().size());
}

void BM_BoxMoveWhilePlaying(benchmark::State& s) {
  Canvas c(double(s.range(0)), true);
  const QRectF box = c.canvas->box(*c.selected, CanvasLayerKind::textBox)->rect;
  const QPointF start = c.canvas->mapToGlobal(box.center());
  const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    const QPointF local = c.canvas->mapFromGlobal(global);
    QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(c.canvas.get(), &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  std::vector<double> steps;
  int step = 0;
  QElapsedTimer timer;
  for (auto _ : s) {
    timer.start();
    c.player->showNextPicture();
    // Back and forth over 400 points, 4 points a step.
    const double dx = 12 + 4.0 * (step % 200 < 100 ? step % 100 : 100 - step % 100);
    ++step;
    send(QEvent::MouseMove, start + QPointF(dx, dx / 2), Qt::LeftButton);
    c.paint();
    benchmark::DoNotOptimize(c.image.constBits());
    steps.push_back(timer.nsecsElapsed() / 1e6);
  }
  send(QEvent::MouseButtonRelease, start, Qt::NoButton);
  std::sort(steps.begin(), steps.end());
  s.counters["p95_ms"] = steps.empty() ? 0 : steps[size_t(0.95 * double(steps.size() - 1))];
  s.counters["max_ms"] = steps.empty() ? 0 : steps.back();
}

void BM_Playback60s(benchmark::State& s) {
  Canvas c(double(s.range(0)), s.range(1) != 0);
  int dropped = 0;
  QElapsedTimer timer;
  for (auto _ : s) {
    for (int frame = 0; frame < 60 * 30; ++frame) {
      timer.start();
      c.player->showNextPicture();
      c.engine->setCurrentTime(MediaTime::make(frame, 30));
      c.paint();
      if (timer.nsecsElapsed() > 1'000'000'000LL / 30) ++dropped;
    }
  }
  s.counters["dropped"] = dropped;
}

BENCHMARK(BM_CanvasPaint)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxMoveWhilePlaying)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Playback60s)->ArgsProduct({{1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
