// Drawing one overlay layer of a 1920 x 1080 frame: a two-line title with a background, a
// rounded rectangle with a label, a drawing of three strokes (one of 200 points) and an emoji.
// Each is drawn into a bitmap of its own bounds (what the compositor is handed) and, for
// comparison, into a bitmap of the whole frame (arg 1). Reported as time per layer.
//
// BM_SixHundredTitles: 600 titles on five lanes (120 a lane) drawn by the compositor into 1920 x
// 1080 frames, all starting at one moment (one frame shows all 600) or laid end to end (600
// frames of one title each, the same titles drawn): "box" 1 gives each title a box filling the
// frame, 0 the subtitle import's box (0.8 x 0.15 of the frame, near the bottom). Reported as the
// whole process's processor time and its peak resident memory ("peak_MB", the kernel's
// high-water mark reset before each run; what the process's cache of set titles holds from an
// earlier run counts in it).
//
// BM_DrawingExport: one second of a 1920 x 1080 export (30 frames drawn by the compositor) of a
// drawing of two-point pen strokes, each 1,366 px long: diagonal (at 45 degrees, side by side
// across the frame) or the same ink horizontal (one above the other). Reported as time for the
// second of frames, the time of its first frame alone ("first_ms", where the drawing is drawn;
// the frames after it take the layer kept) and the peak resident memory as above.
//
// BM_Strokes: the same strokes alone, laid one after the other into a 1920 x 1080 layer (RGBA,
// premultiplied, as the compositor's layers are) with the stroke drawer (time per layer; "rows"
// and "edge_px" the work of a layer: the rows its segments crossed and the pixels whose share of
// the line was worked out).
//
// Titles and drawings are kept once drawn, process-wide (BM_Title measures taking the kept title):
// every drawing drawn here is one not drawn before (its widths a trace apart), so what is
// measured is its drawing, into a bitmap of fresh memory (the one drawn before stays kept).
#include "platform/image/stroke_drawing.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "support/bench_main.h"
#include "support/peak_memory.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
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

// A different trace for each drawing drawn here, to be added to a width: no two are the same.
double freshTrace() {
  static int drawn = 0;
  return ++drawn * 1e-9;
}

void BM_Drawing(benchmark::State& state) {
  QList<DrawingPointValues> wave;
  for (int i = 0; i < 200; ++i) wave.append({0.3 + 0.002 * i, 0.5 + 0.1 * std::sin(i * 0.1)});
  run(state, [&](CanvasExtent e) {
    EditorTrack t;
    t.drawingPayload = DrawingPayload{{DrawingStroke(QUuid(), DrawingTool::pen, RGBColor::white, 6 + freshTrace(), wave),
                                       DrawingStroke(QUuid(), DrawingTool::marker, RGBColor{1, 1, 0, 1}, 20, {{0.3, 0.45}, {0.7, 0.45}}),
                                       DrawingStroke(QUuid(), DrawingTool::eraser, RGBColor::black, 5, {{0.5, 0.3}, {0.5, 0.7}})}};
    return overlay::drawDrawing(t, kFrame, e);
  });
}
BENCHMARK(BM_Drawing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Emoji(benchmark::State& state) {
  EditorTrack t;
  t.emojiPayload = EmojiPayload(QString::fromUtf8("\U0001F600"), TrackAnimation::wiggle, 1);
  t.boxSize = {0.15, 0.15};
  run(state, [&](CanvasExtent e) { return overlay::drawEmoji(t, kFrame, MediaTime::make(1, 3), e); });
}
BENCHMARK(BM_Emoji)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Title I of the 600, on lane I / 120, from START for 2 s.
EditorTrack stackedTitle(int i, double start, bool fullBox) {
  EditorTrack t;
  t.textPayload = QStringLiteral("Title number %1 of the stack").arg(i);
  t.fontName = QStringLiteral("Helvetica-Bold");
  t.fontSize = 48;
  t.backgroundColor = RGBColor{0, 0, 0, 0.5};
  t.boxSize = fullBox ? QSizeF(1, 1) : QSizeF(0.8, 0.15);
  t.normalizedTextPosition = fullBox ? QPointF(0.5, 0.5) : QPointF(0.5, 0.85);
  t.layerIndex = i / 120;
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(2, 1)};
  return t;
}

std::shared_ptr<const NoltVideoInstruction> titlesInstruction(const QList<EditorTrack>& titles, double start) {
  const QSizeF size(1920, 1080);
  return std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::fromSeconds(start, 600), MediaTime::make(2, 1)},
                                                QList<EditorTrack>{}, titles, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                QHash<QUuid, int32_t>{}, false, MediaTime::zero(), size, size);
}

void BM_SixHundredTitles(benchmark::State& state) {
  const bool oneMoment = state.range(0) != 0;
  const bool fullBox = state.range(1) != 0;
  constexpr int kTitles = 600;
  // The instructions and the times of the frames drawn: one slice of all the titles, or one
  // slice per title, each drawn 1 s into its title.
  std::vector<std::pair<std::shared_ptr<const NoltVideoInstruction>, MediaTime>> frames;
  if (oneMoment) {
    QList<EditorTrack> all;
    for (int i = 0; i < kTitles; ++i) all.append(stackedTitle(i, 0, fullBox));
    frames.emplace_back(titlesInstruction(all, 0), MediaTime::make(1, 1));
  } else {
    for (int i = 0; i < kTitles; ++i)
      frames.emplace_back(titlesInstruction({stackedTitle(i, 2.0 * i, fullBox)}, 2.0 * i), MediaTime::fromSeconds(2.0 * i + 1, 600));
  }
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const NoltVideoCompositor compositor;
    bench::resetPeakMemory();
    state.ResumeTiming();
    for (const auto& [instruction, time] : frames) {
      MediaResult<Frame> frame = compositor.renderPixelBuffer(*instruction, time);
      if (!frame) state.SkipWithError("no frame");
      benchmark::DoNotOptimize(frame);
    }
    state.PauseTiming();
    peak = std::max(peak, bench::peakMegabytes());
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_SixHundredTitles)
    ->ArgNames({"one_moment", "box"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// STROKES two-point pen strokes of WIDTH (and a trace), each 1,366 px long on a 1920 x 1080 frame.
EditorTrack strokesDrawing(int strokes, double width, bool diagonal) {
  const double trace = freshTrace();
  QList<DrawingStroke> list;
  for (int i = 0; i < strokes; ++i) {
    const double f = double(i) / strokes;
    const QList<DrawingPointValues> points =
        diagonal ? QList<DrawingPointValues>{{0.05 + 0.4 * f, 0.05}, {0.55 + 0.4 * f, 0.95}}
                 : QList<DrawingPointValues>{{0.05 + 0.2 * f, 0.05 + 0.9 * f}, {0.7615 + 0.2 * f, 0.05 + 0.9 * f}};
    list.append(DrawingStroke(QUuid::createUuid(), DrawingTool::pen, RGBColor{1, 0.2, 0.1, 1}, width + trace, points));
  }
  EditorTrack t;
  t.drawingPayload = DrawingPayload{std::move(list)};
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(10, 1)};
  return t;
}

void BM_Strokes(benchmark::State& state) {
  const EditorTrack drawing = strokesDrawing(int(state.range(0)), double(state.range(1)), state.range(2) != 0);
  std::vector<std::vector<QPointF>> strokes;
  for (const DrawingStroke& stroke : drawing.drawingPayload->strokes) {
    const QList<QPointF> points = mapStrokePoints(stroke.cgPoints(), QRectF(0, 0, 1920, 1080));
    strokes.emplace_back(points.begin(), points.end());
  }
  const double width = drawing.drawingPayload->strokes.front().lineWidth;
  QImage layer(1920, 1080, QImage::Format_RGBA8888_Premultiplied);
  const image::StrokeWork before = image::strokeWork();
  for (auto _ : state) {
    state.PauseTiming();
    layer.fill(Qt::transparent);
    state.ResumeTiming();
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    for (const std::vector<QPointF>& points : strokes)
      image::drawStroke(p, points, width, QColor(255, 51, 25), image::StrokeBlend::paint);
  }
  const image::StrokeWork after = image::strokeWork();
  state.counters["rows"] = double(after.rowSpans - before.rowSpans) / double(state.iterations());
  state.counters["edge_px"] = double(after.edgePixels - before.edgePixels) / double(state.iterations());
}
BENCHMARK(BM_Strokes)
    ->ArgNames({"strokes", "width", "diagonal"})
    ->Args({100, 5, 1})
    ->Args({100, 5, 0})
    ->Args({1000, 40, 1})
    ->Args({1000, 40, 0})
    ->Unit(benchmark::kMillisecond);

void BM_DrawingExport(benchmark::State& state) {
  const QSizeF size(1920, 1080);
  double peak = 0, first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const EditorTrack drawing = strokesDrawing(int(state.range(0)), double(state.range(1)), state.range(2) != 0);
    const NoltVideoInstruction instruction({MediaTime::zero(), MediaTime::make(10, 1)}, {}, {}, {}, {}, {drawing}, {},
                                           {}, {}, false, MediaTime::zero(), size, size);
    const NoltVideoCompositor compositor;
    bench::resetPeakMemory();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 30; ++frame) {
      MediaResult<Frame> out = compositor.renderPixelBuffer(instruction, MediaTime::make(frame, 30));
      if (!out) state.SkipWithError("no frame");
      benchmark::DoNotOptimize(out);
      if (frame == 0) first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    state.PauseTiming();
    peak = std::max(peak, bench::peakMegabytes());
    state.ResumeTiming();
  }
  state.counters["first_ms"] = first;
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_DrawingExport)
    ->ArgNames({"strokes", "width", "diagonal"})
    ->Args({100, 5, 1})
    ->Args({100, 5, 0})
    ->Args({1000, 40, 1})
    ->Args({1000, 40, 0})
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tovalen::bench::drawOffScreenUnlessTold();
  QGuiApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
