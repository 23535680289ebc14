// Composing 1080p frames with NoltVideoCompositor, at 2 threads, beside an FFmpeg filter graph
// that does the same work with 2 filter threads. Sources are decoded once in advance (4:2:0 YUV,
// as the reader hands them over), so both sides measure composition alone:
//   cover     one 1440 x 1080 source covering the output, zoomed by 1.5 and panned, cropped
//   quad      four 1920 x 1080 sources in the quarters of the output
//   pip       one full-screen 1920 x 1080 source and three picture-in-picture insets
//   titles    one full-screen source under four static titles, a pulsing emoji, rain and fog, at
//             successive frame times 1/30 s apart over 8 s (no FFmpeg counterpart)
// Each reading is ms per output frame (wall time; the CPU column is the whole process's); FFmpeg's is (time for 2N frames - time for N) / N from a
// one-frame raw input looped (-stream_loop), so its start-up and file reading cancel out.
//
// A scenario is a row of scenarios(): tracks for the instruction, its sources and the FFmpeg
// graph over inputs [0].. [3] (each the source of the same index); add a row to add a reading.
#include "platform/image/work_pool.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using namespace tovalen;

constexpr int kThreads = 2;

struct Source {
  int width, height;
  QString rawFile;  // one raw yuv420p frame of testsrc2
  Frame frame;
};

struct Scenario {
  std::string name;
  std::vector<int> sourceSizes;  // per input: 1440 or 1920 wide (1080 high)
  std::function<QList<EditorTrack>()> tracks;  // one per input, in input order
  QString ffmpegGraph;
};

EditorTrack videoTrack(int64_t lane, LayoutPreference layout, float cropScale = 1, QPointF pan = {}) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/bench/source.mp4"));
  t.layerIndex = lane;
  t.layoutPreference = layout;
  t.cropScale = cropScale;
  if (!pan.isNull()) t.setPositionKeyframes({PositionKeyframe(MediaTime::zero(), pan)});
  return t;
}

std::vector<Scenario> scenarios() {
  return {
      {"cover", {1440},
       [] { return QList<EditorTrack>{videoTrack(0, LayoutPreference::fullScreen, 1.5f, {0.5, 0.2})}; },
       "[0]scale=2880:2160:flags=bilinear,crop=1920:1080:720:648,format=rgba"},
      {"quad", {1920, 1920, 1920, 1920},
       [] {
         return QList<EditorTrack>{videoTrack(0, LayoutPreference::quad), videoTrack(1, LayoutPreference::quad),
                                   videoTrack(2, LayoutPreference::quad), videoTrack(3, LayoutPreference::quad)};
       },
       "[0]scale=960:540:flags=bilinear[a];[1]scale=960:540:flags=bilinear[b];[2]scale=960:540:flags=bilinear[c];"
       "[3]scale=960:540:flags=bilinear[d];[a][b][c][d]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,format=rgba"},
      {"pip", {1920, 1920, 1920, 1920},
       [] {
         return QList<EditorTrack>{videoTrack(0, LayoutPreference::fullScreen), videoTrack(1, LayoutPreference::pip),
                                   videoTrack(2, LayoutPreference::pip), videoTrack(3, LayoutPreference::pip)};
       },
       "[1]scale=672:378:flags=bilinear[a];[2]scale=672:378:flags=bilinear[b];[3]scale=672:378:flags=bilinear[c];"
       "[0][a]overlay=1152:54[x];[x][b]overlay=1056:108[y];[y][c]overlay=960:162,format=rgba"},
  };
}

// One raw frame of testsrc2 at WIDTH x 1080 (BT.709, video range), as a file and as a Frame.
Source source(int width) {
  bench::TestFrame made = bench::testsrcFrame(width, 1080);
  return Source{width, 1080, made.rawFile, made.frame};
}

std::map<int, Source>& sources() {
  static std::map<int, Source> all;
  return all;
}

const Source& sourceOf(int width) {
  auto it = sources().find(width);
  if (it == sources().end()) it = sources().emplace(width, source(width)).first;
  return it->second;
}

void compose(benchmark::State& state, const Scenario& scenario) {
  image::WorkPool::shared().setThreadCount(kThreads);
  const QList<EditorTrack> tracks = scenario.tracks();
  QHash<QUuid, int32_t> map;
  std::map<int32_t, Frame> frames;
  for (int i = 0; i < tracks.size(); ++i) {
    map.insert(tracks[i].id(), i + 1);
    frames.emplace(i + 1, sourceOf(scenario.sourceSizes[size_t(i)]).frame);
  }
  const auto instruction = std::make_shared<NoltVideoInstruction>(
      MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, tracks, QList<EditorTrack>{}, QList<EditorTrack>{},
      QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{}, map, false, MediaTime::zero(),
      QSizeF(1920, 1080), QSizeF(1920, 1080));
  auto context = std::make_shared<VideoCompositionRenderContext>(QSize(1920, 1080), 4);
  NoltVideoCompositor compositor;
  for (auto _ : state) {
    auto request = std::make_shared<VideoCompositionRequest>(MediaTime::make(1, 1), instruction, frames, context);
    compositor.startVideoCompositionRequest(request);
    if (request->outcome() != VideoCompositionRequest::Outcome::Composed) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(request->composedFrame().constData());
  }
}

// TRACK on LANE, lasting the ten seconds of the slice.
EditorTrack overlayTrack(EditorTrack t, int64_t lane) {
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(10, 1)};
  t.layerIndex = lane;
  return t;
}

// A text track of TEXT in a box centred at (X, Y) (canvas fractions, y from the top).
EditorTrack titleTrack(const QString& text, double x, double y) {
  EditorTrack t;
  t.textPayload = text;
  t.fontName = QStringLiteral("DejaVuSans-Bold");
  t.fontSize = 64;
  t.boxSize = {0.4, 0.15};
  t.normalizedTextPosition = {x, y};
  t.textColor = RGBColor{1, 1, 0.9, 1};
  t.backgroundColor = RGBColor{0, 0, 0, 0.4};
  return overlayTrack(t, 1);
}

// The titles scenario: frames 1/30 s apart over 8 s, so the emoji, the rain and the fog move.
void composeTitles(benchmark::State& state) {
  image::WorkPool::shared().setThreadCount(kThreads);
  const EditorTrack video = videoTrack(0, LayoutPreference::fullScreen);
  const QList<EditorTrack> titles = {titleTrack(QStringLiteral("Summer in the Alps"), 0.3, 0.15),
                                     titleTrack(QStringLiteral("Day 3: the glacier"), 0.7, 0.15),
                                     titleTrack(QStringLiteral("Filmed by Ana & Joe"), 0.3, 0.85),
                                     titleTrack(QStringLiteral("Music: river sounds"), 0.7, 0.85)};
  EditorTrack emoji;
  emoji.emojiPayload = EmojiPayload(QStringLiteral("☀️"), TrackAnimation::pulse, 1);
  emoji.boxSize = {0.15, 0.15};
  emoji.normalizedTextPosition = {0.85, 0.45};
  EditorTrack rain, fog;
  rain.effectPayload = EffectPayload(EffectType::rain, 0.7f, 1, RGBColor::white, 11);
  fog.effectPayload = EffectPayload(EffectType::fog, 0.6f, 1, RGBColor::white, 12);
  const std::map<int32_t, Frame> frames{{1, sourceOf(1920).frame}};
  const auto instruction = std::make_shared<NoltVideoInstruction>(
      MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, QList<EditorTrack>{video}, titles, QList<EditorTrack>{},
      QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{overlayTrack(rain, 2), overlayTrack(fog, 2)},
      QList<EditorTrack>{overlayTrack(emoji, 2)}, QHash<QUuid, int32_t>{{video.id(), 1}}, false, MediaTime::zero(),
      QSizeF(1920, 1080), QSizeF(1920, 1080));
  auto context = std::make_shared<VideoCompositionRenderContext>(QSize(1920, 1080), 4);
  NoltVideoCompositor compositor;
  // A few frames first, untimed: the first ones load the fonts and grow the allocator's pools.
  for (int i = 0; i < 10; ++i)
    compositor.startVideoCompositionRequest(
        std::make_shared<VideoCompositionRequest>(MediaTime::make(i, 30), instruction, frames, context));
  int frame = 0;
  for (auto _ : state) {
    const MediaTime time = MediaTime::make(30 + frame++ % 240, 30);
    auto request = std::make_shared<VideoCompositionRequest>(time, instruction, frames, context);
    compositor.startVideoCompositionRequest(request);
    if (request->outcome() != VideoCompositionRequest::Outcome::Composed) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(request->composedFrame().constData());
  }
}

// FFmpeg's ms per frame for SCENARIO's graph.
void ffmpegGraph(benchmark::State& state, const Scenario& scenario) {
  const auto run = [&](int frames) -> std::optional<double> {
    QStringList args{"-v", "error", "-nostdin", "-filter_threads", QString::number(kThreads), "-threads", QString::number(kThreads)};
    for (int width : scenario.sourceSizes)
      args << "-stream_loop" << QString::number(frames - 1) << "-f" << "rawvideo" << "-pix_fmt" << "yuv420p" << "-s"
           << QStringLiteral("%1x1080").arg(width) << "-i" << sourceOf(width).rawFile;
    args << "-filter_complex" << scenario.ffmpegGraph << "-frames:v" << QString::number(frames) << "-f" << "null" << "-";
    return bench::timeCommand("ffmpeg", args);
  };
  constexpr int kFrames = 60;
  for (auto _ : state) {
    const std::optional<double> once = run(kFrames), twice = run(2 * kFrames);
    if (!once || !twice) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(std::max(0.0, (*twice - *once) / kFrames));
  }
}

QString ensureSources() {
  for (int width : {1440, 1920})
    if (sourceOf(width).frame.isNull()) return {};
  return sourceOf(1920).rawFile;
}

}  // namespace

int main(int argc, char** argv) {
  // The titles and the emoji need fonts, which need a GUI application (off screen).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  for (const Scenario& s : scenarios()) {
    benchmark::RegisterBenchmark(("BM_Compositor/" + s.name).c_str(), [s](benchmark::State& st) { compose(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_FfmpegGraph/" + s.name).c_str(), [s](benchmark::State& st) { ffmpegGraph(st, s); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("BM_Compositor/titles", composeTitles)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  QString file;
  return tovalen::bench::benchMain(argc, argv, ensureSources, &file);
}
