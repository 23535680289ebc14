// The canvas editors at 1080p (a 1920 x 1080 canvas over a 1920 x 1080 picture), at device pixel
// ratios 1 and 2:
// - BM_DrawingLayer/<ratio>/<cached>: one paint of a drawing layer of 200 strokes x 500 points
//   (100,000 points): cached 1 blends the kept layer image, as the first repaint after a new
//   picture does, cached 0 paints every stroke into the image again, as a canvas without the
//   cache would on every repaint;
// - BM_CanvasRepaint/<ratio>: one repaint of the whole canvas (picture and that drawing) when
//   neither changed since the last one, as a box moved above it, a stroke drawn over it or the
//   window exposed asks for: a copy of the kept ground (the budget is 3 ms);
// - BM_CopyFloor/<ratio>: one plain copy of an image of the canvas's device pixels, the least a
//   repaint that changes every pixel can cost on this machine;
// - BM_StrokeCapture/<ratio>: one pointer move of a stroke drawn at 240 Hz over that drawing, to
//   the canvas repainted with the longer stroke; "p95_ms" and "max_ms" (the budget is 16 ms);
// - BM_PanDragWhilePlaying/<ratio>: one pointer move of a pan-and-scan window drag while the
//   player delivers a new picture, to the canvas repainted; "p95_ms" (the budget is 16 ms).
#include "canvas_bench_support.h"
#include "support/bench_main.h"
#include "ui/editor/drawing_layer.h"

#include <QElapsedTimer>

#include <cmath>
#include <cstring>
#include <functional>

using namespace tovalen;

namespace {


// 200 wandering strokes of 500 points each, pens and markers of several widths.
QList<DrawingStroke> manyStrokes() {
  QList<DrawingStroke> strokes;
  for (int i = 0; i < 200; ++i) {
    DrawingStroke s(i % 3 == 2 ? DrawingTool::marker : DrawingTool::pen,
                    RGBColor{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, i % 3 == 2 ? 0.55 : 1.0}, 2 + i % 12);
    const double cx = 0.1 + 0.8 * ((i * 37) % 100) / 100.0, cy = 0.1 + 0.8 * ((i * 59) % 100) / 100.0;
    for (int k = 0; k < 500; ++k) {
      const double a = k * 0.05 + i;
      s.addPoint(QPointF(cx + 0.08 * std::cos(a) * (1 + k / 500.0), cy + 0.08 * std::sin(a * 1.3)));
    }
    strokes.append(s);
  }
  return strokes;
}

struct Canvas : bench::CanvasBench {
  EditorTrack video, drawing;

  explicit Canvas(double dpr) {
    video.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"));
    video.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(60, 600)};
    drawing.timeRangeInAsset = video.timeRangeInAsset;
    drawing.layerIndex = 1;
    drawing.drawingPayload = DrawingPayload{manyStrokes()};
    open({video, drawing}, dpr);
  }
};

void BM_DrawingLayer(benchmark::State& s) {
  const double dpr = double(s.range(0));
  const bool cached = s.range(1) != 0;
  const QList<DrawingStroke> strokes = manyStrokes();
  const QSizeF picture(1920, 1080);
  QImage target(QSize(1920, 1080) * dpr, QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(dpr);
  target.fill(Qt::darkGray);
  // Drawn on this thread, the drawing handed back through the event loop: its whole time.
  const DrawingLayerImage::Start here = [](std::function<void()> task) { task(); };
  DrawingLayerImage layer({}, here);
  layer.image(strokes, picture, 1, dpr);
  QApplication::processEvents();
  for (auto _ : s) {
    if (!cached) {
      layer = DrawingLayerImage({}, here);
      layer.image(strokes, picture, 1, dpr);
      QApplication::processEvents();
    }
    QPainter p(&target);
    layer.paint(p, QRectF(QPointF(0, 0), picture));
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  s.counters["points"] = 200 * 500;
}

void BM_CanvasRepaint(benchmark::State& s) {
  Canvas c(double(s.range(0)));
  c.paint();
  for (auto _ : s) {
    c.paint();
    benchmark::DoNotOptimize(c.image.constBits());
  }
}

void BM_CopyFloor(benchmark::State& s) {
  const QSize pixels = QSize(1920, 1080) * int(s.range(0));
  QImage from(pixels, QImage::Format_ARGB32_Premultiplied), to(pixels, QImage::Format_ARGB32_Premultiplied);
  from.fill(Qt::darkGray);
  to.fill(Qt::black);
  for (auto _ : s) {
    std::memcpy(to.bits(), from.constBits(), size_t(from.sizeInBytes()));
    benchmark::DoNotOptimize(to.constBits());
  }
}

void BM_StrokeCapture(benchmark::State& s) {
  Canvas c(double(s.range(0)));
  c.engine->setSelectedTrackID(c.drawing.id());
  c.state->setIsDrawMode(true);
  c.paint();
  const QPointF start = c.canvas->mapToGlobal(QPointF(400, 300));
  std::vector<double> steps;
  int step = 0;
  QElapsedTimer timer;
  c.send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  for (auto _ : s) {
    // A pointer at 240 Hz moves a few points a report; a stroke is let go every 1000 points.
    if (step % 1000 == 999) {
      c.send(QEvent::MouseButtonRelease, start, Qt::NoButton);
      c.engine->removeStroke(c.drawing.id());  // the drawing stays at 100,000 points
      c.send(QEvent::MouseButtonPress, start, Qt::LeftButton);
      c.paint();
    }
    const double a = step * 0.02;
    ++step;
    timer.start();
    c.send(QEvent::MouseMove, start + QPointF(600 * std::sin(a), 300 * std::sin(a * 1.7)), Qt::LeftButton);
    c.paint();
    benchmark::DoNotOptimize(c.image.constBits());
    steps.push_back(timer.nsecsElapsed() / 1e6);
  }
  c.send(QEvent::MouseButtonRelease, start, Qt::NoButton);
  bench::reportSteps(s, steps);
}

void BM_PanDragWhilePlaying(benchmark::State& s) {
  Canvas c(double(s.range(0)));
  c.engine->updateCropScale(c.video.id(), false, 2);
  c.engine->setSelectedTrackID(c.video.id());
  c.paint();
  const QPointF start = c.canvas->mapToGlobal(c.canvas->panScanWindow()->rect.center());
  bench::dragWhilePlaying(s, c, start);
}

BENCHMARK(BM_DrawingLayer)->ArgsProduct({{1, 2}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeCapture)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanDragWhilePlaying)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::drawOffScreenUnlessTold();
  QApplication app(argc, argv);
  return bench::runRegisteredBenchmarks(argc, argv);
}
