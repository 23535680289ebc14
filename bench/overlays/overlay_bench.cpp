// Drawing one overlay layer of a 1920 x 1080 frame: a two-line title with a background, a
// rounded rectangle with a label, a drawing of three strokes (one of 200 points) and an emoji.
// Each is drawn into a bitmap of its own bounds (what the compositor is handed) and, for
// comparison, into a bitmap of the whole frame (arg 1). Reported as time per layer.
#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "support/bench_main.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace tovalen;
using overlay::CanvasExtent;

const FrameGeometry kFrame = FrameGeometry::make({1920, 1080}, {1920, 1080});

CanvasExtent extentOf(const benchmark::State& state) { return state.range(0) ? CanvasExtent::fullFrame : CanvasExtent::bounds; }

template <typename Draw>
void run(benchmark::State& state, Draw draw) {
  for (auto _ : state) {
    auto layer = draw(extentOf(state));
    if (!layer) state.SkipWithError("no layer");
    benchmark::DoNotOptimize(layer);
  }
}

void BM_Title(benchmark::State& state) {
  EditorTrack t;
  t.textPayload = QStringLiteral("A title of two lines, set in bold on a box");
  t.backgroundColor = RGBColor{0, 0, 0, 0.6};
  t.boxSize = {0.4, 0.15};
  run(state, [&](CanvasExtent e) { return overlay::drawText(t, kFrame, MediaTime::zero(), e); });
}
BENCHMARK(BM_Title)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ShapeWithLabel(benchmark::State& state) {
  EditorTrack t;
  t.shapePayload = ShapePayload(ShapeType::roundedRectangle);
  t.textPayload = QStringLiteral("Label");
  t.boxSize = {0.3, 0.2};
  run(state, [&](CanvasExtent e) { return overlay::drawShape(t, kFrame, MediaTime::zero(), e); });
}
BENCHMARK(BM_ShapeWithLabel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Drawing(benchmark::State& state) {
  QList<DrawingPointValues> wave;
  for (int i = 0; i < 200; ++i) wave.append({0.3 + 0.002 * i, 0.5 + 0.1 * std::sin(i * 0.1)});
  EditorTrack t;
  t.drawingPayload = DrawingPayload{{DrawingStroke(QUuid(), DrawingTool::pen, RGBColor::white, 6, wave),
                                     DrawingStroke(QUuid(), DrawingTool::marker, RGBColor{1, 1, 0, 1}, 20, {{0.3, 0.45}, {0.7, 0.45}}),
                                     DrawingStroke(QUuid(), DrawingTool::eraser, RGBColor::black, 5, {{0.5, 0.3}, {0.5, 0.7}})}};
  run(state, [&](CanvasExtent e) { return overlay::drawDrawing(t, kFrame, e); });
}
BENCHMARK(BM_Drawing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Emoji(benchmark::State& state) {
  EditorTrack t;
  t.emojiPayload = EmojiPayload(QString::fromUtf8("\U0001F600"), TrackAnimation::wiggle, 1);
  t.boxSize = {0.15, 0.15};
  run(state, [&](CanvasExtent e) { return overlay::drawEmoji(t, kFrame, MediaTime::make(1, 3), e); });
}
BENCHMARK(BM_Emoji)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tovalen::bench::drawOffScreenUnlessTold();
  QGuiApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
