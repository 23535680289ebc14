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
#include "canvas_bench_support.h"
#include "support/bench_main.h"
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

struct Canvas : bench::CanvasBench {
  std::optional<QUuid> selected;

  Canvas(double dpr, bool boxes) {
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
    open(tracks, dpr);
    if (boxes) {
      selected = tracks[3].id();
      engine->setSelectedTrackID(selected);
      paint();  // the selected box's caches warm too
    }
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
  bench::dragWhilePlaying(s, c, start);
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
  bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  return bench::runRegisteredBenchmarks(argc, argv);
}
