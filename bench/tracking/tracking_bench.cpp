// Motion tracking of 10 s of 1080p30 beside a bare CSRT loop on the same frames.
//   ours       MotionTrackingService::track over the first 10 s of the decode benchmark's file
//              (frames decoded at a reduced size, turned upright, tracked, confidence measured)
//   bare CSRT  the same frames decoded at full size, converted to BGR and handed to OpenCV's
//              CSRT one after another, nothing else
// Readings in frames per second; each is the best of $TOVALEN_BENCH_REPEATS runs (1).
#include "engine/motion_tracking_service.h"
#include "platform/av/asset.h"
#include "platform/av/asset_reader.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include <cstdio>

namespace {

using namespace tovalen;

const QRectF kRegion(0.40, 0.40, 0.12, 0.15);

// Frames and seconds of the bare loop.
std::pair<int, double> bareLoop(const QString& file, const MediaTimeRange& range) {
  const std::shared_ptr<Asset> asset = Asset::createForPath(file);
  auto reader = AssetReader::create(asset);
  if (!reader) return {0, 0};
  (*reader)->setTimeRange(range);
  VideoTrackOutput* out = (*reader)->addVideoOutput(asset->tracks(MediaType::Video)->front());
  (*reader)->startReading();
  cv::Ptr<cv::TrackerCSRT> tracker = cv::TrackerCSRT::create();
  cv::Mat bgr;
  int frames = 0;
  QElapsedTimer t;
  t.start();
  while (std::optional<Frame> f = out->copyNextFrame()) {
    const cv::Mat rgba(f->height(), f->width(), CV_8UC4, const_cast<uint8_t*>(f->constData()), size_t(f->stride()));
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    if (frames == 0) {
      tracker->init(bgr, cv::Rect(int(kRegion.x() * bgr.cols), int(kRegion.y() * bgr.rows), int(kRegion.width() * bgr.cols),
                                  int(kRegion.height() * bgr.rows)));
    } else {
      cv::Rect box;
      tracker->update(bgr, box);
    }
    ++frames;
  }
  return {frames, double(t.nsecsElapsed()) / 1e9};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString file = bench::ensureDecodeFile();
  if (file.isEmpty()) {
    std::fprintf(stderr, "could not make the 1080p file\n");
    return 1;
  }
  const int repeats = std::max(1, qEnvironmentVariableIntValue("TOVALEN_BENCH_REPEATS"));
  const MediaTimeRange range(MediaTime::zero(), MediaTime::make(10, 1));
  std::printf("%s, first 10 s\n%s\n", file.toUtf8().constData(), bench::affinityLine().c_str());
  double oursFps = 0, bareFps = 0;
  int keyframes = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto [frames, seconds] = bareLoop(file, range);
    if (seconds > 0) bareFps = std::max(bareFps, frames / seconds);
    const MotionTrackingService service;
    QElapsedTimer t;
    t.start();
    const MotionTrackingService::Result r = service.track(QUrl::fromLocalFile(file), range, kRegion);
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (!r.ok()) {
      std::fprintf(stderr, "tracking failed: %s\n", r.error().description.toUtf8().constData());
      return 1;
    }
    keyframes = int(r->size());
    oursFps = std::max(oursFps, frames / s);
  }
  std::printf("bare CSRT  %7.1f frames/s\nours       %7.1f frames/s (%d keyframes)\nratio ours / bare = %.2f\n", bareFps,
              oursFps, keyframes, bareFps > 0 ? oursFps / bareFps : 0.0);
  return 0;
}
