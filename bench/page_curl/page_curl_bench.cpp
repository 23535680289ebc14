// The page curl of two 1920 x 1080 image clips in an export frame, at 2 threads:
//   frame   the whole frame through NoltVideoCompositor at a progress of 0.5: both pictures
//           placed and rendered into bitmaps, the curl, and the frame rendered into its output
//           (the pictures are decoded once, in untimed warm-up frames, and then come from the
//           image cache)
//   kernel  the curl alone over two bitmaps already rendered, progress 0.5
// Each reading is ms per frame (wall time; the CPU column is the whole process's).
#include "platform/image/page_curl.h"
#include "platform/image/work_pool.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "support/bench_support.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

namespace {

using namespace tovalen;

constexpr int kThreads = 2;

QString outgoingFile() {
  return bench::ensureMedia(QStringLiteral("testsrc2_1920x1080.png"),
                            {"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1", "-f", "image2"});
}
QString incomingFile() {
  return bench::ensureMedia(QStringLiteral("smptehdbars_1920x1080.png"),
                            {"-f", "lavfi", "-i", "smptehdbars=size=1920x1080", "-frames:v", "1", "-f", "image2"});
}

// Image clip of FILE lasting 5 s from START, filling the canvas.
EditorTrack imageClip(const QString& file, double start) {
  EditorTrack t;
  t.imageURL = QUrl::fromLocalFile(file);
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(5, 1)};
  t.boxSize = {1, 1};
  t.imageFitMode = ImageFitMode::fit;
  return t;
}

void curlFrame(benchmark::State& state) {
  image::WorkPool::shared().setThreadCount(kThreads);
  EditorTrack out = imageClip(outgoingFile(), 0), in = imageClip(incomingFile(), 4);
  out.imageTransition = ImageTransition::pageCurl;
  out.imageTransitionDuration = 1;
  const NoltVideoInstruction instruction(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, {}, {}, {out, in}, {},
                                         {}, {}, {}, {}, false, MediaTime::zero(), QSizeF(1920, 1080), QSizeF(1920, 1080));
  NoltVideoCompositor compositor;
  const MediaTime half = MediaTime::make(45, 10);
  for (int i = 0; i < 3; ++i) compositor.renderPixelBuffer(instruction, half);
  if (compositor.imageCache.count() != 2) state.SkipWithError("the pictures could not be read");
  for (auto _ : state) {
    MediaResult<Frame> frame = compositor.renderPixelBuffer(instruction, half);
    if (!frame) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(frame->constData());
  }
}

void curlKernel(benchmark::State& state) {
  image::WorkPool::shared().setThreadCount(kThreads);
  const QImage sheet = QImage(outgoingFile()).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const QImage incoming = QImage(incomingFile()).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const std::vector<uint8_t> ramp = image::horizontalRamp(1920);
  image::PageCurlParams params;
  params.progress = 0.5;
  params.radius = 0.06 * 1920;
  params.backsideGain = 0.7;
  QImage target = incoming.copy();
  for (auto _ : state) {
    state.PauseTiming();
    target = incoming.copy();
    state.ResumeTiming();
    image::drawPageCurl(sheet, target, params, ramp);
    benchmark::DoNotOptimize(target.constBits());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::RegisterBenchmark("BM_PageCurl/frame", curlFrame)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_PageCurl/kernel", curlKernel)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  QString file;
  return bench::benchMain(argc, argv, [] { return incomingFile().isEmpty() ? QString() : outgoingFile(); }, &file);
}
