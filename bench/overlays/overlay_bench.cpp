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
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "support/bench_main.h"
#include "support/peak_memory.h"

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
      std::optional<Frame> frame = compositor.renderPixelBuffer(*instruction, time);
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

}  // namespace

int main(int argc, char** argv) {
  tovalen::bench::drawOffScreenUnlessTold();
  QGuiApplication app(argc, argv);
  return tovalen::bench::runRegisteredBenchmarks(argc, argv);
}
