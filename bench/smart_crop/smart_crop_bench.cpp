// Smart crop on 60 s of 1080p30 H.264 sampled every 2 s (30 samples):
//   fetch        ms per sample to fetch the picture (image generator: within 0.5 s, upright,
//                fitted inside 960 x 540), in ascending order as the analysis asks
//   detection    ms per sample to box the subject of that picture
//   analysis     ms per sample of the whole analysis through the service (worker, hand-overs)
//   main thread  the longest the main thread went without running its event loop meanwhile
//                (a 5 ms timer's largest gap)
// Each of the first three also says the processor time this process spent per sample (all its
// threads): on a loaded machine the wall-clock figures grow with the load, this one much less.
//   ffmpeg       the ffmpeg program extracting the same 30 frames scaled to 960 x 540 (`select`)
// Run it under `taskset -c 0,1` for the two-core reading.
#include "engine/smart_crop_service.h"
#include "platform/av/asset.h"
#include "support/bench_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace tovalen;

constexpr double kInterval = 2.0;
constexpr int kSamples = 30;

// Processor seconds (user and system) this process has used so far, all threads.
double processorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  const QString file = bench::ensureDecodeFile();
  if (file.isEmpty()) {
    std::fprintf(stderr, "could not make the 60 s 1080p source\n");
    return 1;
  }
  std::printf("%s\nsource: %s, %d samples every %.0f s\n", bench::affinityLine().c_str(), file.toUtf8().constData(),
              kSamples, kInterval);
  const auto asset = Asset::createForPath(file);
  const SmartCropService::Analyses platform = SmartCropService::platformAnalyses();

  // Fetch and detection timed apart, on this thread.
  {
    const SmartCropService::Analyses::FrameSource frames = platform.makeFrameSource(asset);
    std::vector<QImage> pictures;
    QElapsedTimer clock;
    clock.start();
    double cpu = processorSeconds();
    for (int i = 0; i < kSamples; ++i) pictures.push_back(frames(i * kInterval));
    const double fetchMs = clock.nsecsElapsed() / 1e6 / kSamples;
    const double fetchCpuMs = (processorSeconds() - cpu) * 1000 / kSamples;
    int found = 0, missing = 0;
    clock.restart();
    cpu = processorSeconds();
    for (const QImage& p : pictures) {
      if (p.isNull()) ++missing;
      else found += platform.subjectBox(p) ? 1 : 0;
    }
    const double detectMs = clock.nsecsElapsed() / 1e6 / kSamples;
    const double detectCpuMs = (processorSeconds() - cpu) * 1000 / kSamples;
    std::printf("fetch        %8.1f ms/sample, %.1f ms of processor (%d pictures missing, %dx%d)\n", fetchMs, fetchCpuMs,
                missing, pictures.empty() ? 0 : pictures.front().width(), pictures.empty() ? 0 : pictures.front().height());
    std::printf("detection    %8.1f ms/sample, %.1f ms of processor (a subject in %d of %d)\n", detectMs, detectCpuMs,
                found, kSamples);
  }

  // The whole analysis through the service, with the main thread watched.
  {
    SmartCropService service;
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
      sinceTick.restart();
    });
    QEventLoop loop;
    QObject::connect(&service, &SmartCropService::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    const double cpu = processorSeconds();
    sinceTick.start();
    tick.start();
    service.analyze(SmartCropService::VideoClip{asset, 0, 60, 0, 1}, 0, 60, kInterval);
    loop.exec();
    tick.stop();
    const double totalMs = clock.nsecsElapsed() / 1e6;
    const double totalCpuMs = (processorSeconds() - cpu) * 1000;
    std::printf("analysis     %8.1f ms/sample, %.1f ms of processor (%lld segments)\n", totalMs / kSamples,
                totalCpuMs / kSamples,
                static_cast<long long>(service.cropSegments().size()));
    std::printf("main thread  %8.1f ms longest gap between 5 ms ticks\n", longestGapNs / 1e6);
  }

  // The ffmpeg program: every 60th frame (2 s at 30 fps), scaled to 960 x 540.
  const auto ffmpeg = bench::measureCommand(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-i"), file,
       QStringLiteral("-vf"), QStringLiteral("select='not(mod(n\\,60))',scale=960:540"), QStringLiteral("-fps_mode"),
       QStringLiteral("vfr"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
  if (ffmpeg)
    std::printf("ffmpeg       %8.1f ms/sample (%.2f s for %d frames, %.2f s of processor)\n", ffmpeg->seconds * 1000 / kSamples,
                ffmpeg->seconds, kSamples, ffmpeg->cpuSeconds);
  else
    std::printf("ffmpeg       did not run\n");
  return 0;
}
