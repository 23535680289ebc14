/*
 * Follows one marked region through a stretch of video and turns the tracker's boxes into position
 * keyframes. The blocking track does the whole job on the calling thread: it opens the asset, sets
 * up the reader, seeds a fresh tracker and feeds it frames in order. The overload with a receiver
 * queues that same call on a one-thread pool. Regions come in and centres go out with a top-left
 * origin, while the tracker works from the bottom left, so y is flipped once each way.
 */
#include "engine/motion_tracking_service.h"

#include "platform/av/asset.h"
#include "platform/av/asset_reader.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"
#include "platform/system/worker.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr int kLargestSide = 960;
constexpr float kReseedConfidence = 0.6f;
constexpr float kKeepConfidence = 0.3f;

QString boxText(const QRectF& r) {
  return QLatin1Char('(') + formatDouble(r.x()) + QStringLiteral(", ") + formatDouble(r.y()) + QStringLiteral(", ") +
         formatDouble(r.width()) + QStringLiteral(", ") + formatDouble(r.height()) + QLatin1Char(')');
}

// The decoded size: the stored picture in its samples' shape (SHAPED), scaled to at most
// kLargestSide a side, even numbers.
QSize decodeSize(QSize shaped) {
  // A 4000 x 3000 picture gives s = 0.24 and decodes at 960 x 720; one already within the limit
  // keeps its size, odd sides included.
  const int side = std::max(shaped.width(), shaped.height());
  if (side <= kLargestSide) return shaped;
  const double s = double(kLargestSide) / side;
  // Halving, rounding and doubling gives the nearest even number; the floor of 2 keeps a very thin
  // picture from rounding to zero.
  auto even = [](double v) { return std::max(2, int(std::lround(v / 2.0)) * 2); };
  return QSize(even(shaped.width() * s), even(shaped.height() * s));
}

}  // namespace

// A region with y 0.2 and height 0.3 ends 0.5 from the top, so its box starts 0.5 from the bottom.
QRectF trackerSeedBox(const QRectF& region) {
  return QRectF(region.x(), 1.0 - (region.y() + region.height()), region.width(), region.height());
}

MotionTrackingService::MotionTrackingService(TrackerMaker makeTracker)
    : makeTracker_(std::move(makeTracker)), queue_(new QThreadPool) {
  queue_->setMaxThreadCount(1);
}

// Queued jobs hold a bare pointer to this service and use its tracker maker, so they must finish
// before the members go.
MotionTrackingService::~MotionTrackingService() { queue_->waitForDone(); }

std::shared_ptr<MotionTrackingService> MotionTrackingService::shared() {
  static const std::shared_ptr<MotionTrackingService> service = std::make_shared<MotionTrackingService>();
  return service;
}

MotionTrackingService::Result MotionTrackingService::track(const QUrl& url, const MediaTimeRange& range,
                                                           const QRectF& region) const {
  const std::shared_ptr<Asset> asset = Asset::create(url);
  const MediaResult<std::vector<AssetTrack>> videos = asset->tracks(MediaType::Video);
  if (!videos) return videos.error();
  if (videos->empty()) return MediaError::make(QStringLiteral("Tovalen"), 1, QStringLiteral("No video track found."));
  const AssetTrack& video = videos->front();
  const PictureOrientation orientation = video.orientation();

  MediaResult<std::unique_ptr<AssetReader>> made = AssetReader::create(asset);
  if (!made) return made.error();
  AssetReader& reader = *made.value();
  reader.setTimeRange(range);
  VideoOutputSettings settings;
  settings.pixelFormat = PixelFormat::RGBA8;
  // Samples that are not square are widened to their shape, so the tracker follows the picture as
  // it is shown; it turns each picture itself.
  settings.size = decodeSize(video.shapedSize());
  // Without an output the loop below is skipped, and the result is an empty list, not an error.
  VideoTrackOutput* output = reader.addVideoOutput(video, settings);
  if (output) reader.startReading();

  const std::unique_ptr<vision::ObjectTracker> tracker = makeTracker_();
  const QRectF seed = trackerSeedBox(region);
  tracker->seed(seed);
  ConsoleLog::line(QStringLiteral("🚀 MotionTracker: Started. Orientation: ") + QString::number(orientation.exifOrientation()) +
                   QStringLiteral(". Bounds: ") + boxText(seed));

  QList<PositionKeyframe> keyframes;
  while (output && reader.status() == AssetReader::Status::Reading) {
    const std::optional<Frame> frame = output->copyNextFrame();
    if (!frame || frame->isNull()) break;
    const vision::TrackerStep step = tracker->track(
        vision::TrackerFrame{frame->constData(), frame->width(), frame->height(), frame->stride()}, orientation);
    if (step.error) {
      ConsoleLog::line(QStringLiteral("⚠️ MotionTracker: Vision error: ") + ConsoleLog::outside(*step.error));
      break;
    }
    // A frame without an object leaves a gap in the keyframes, and tracking goes on with the next
    // one.
    if (!step.object) continue;
    const float c = step.object->confidence;
    if (c > kKeepConfidence) {
      const QRectF& b = step.object->box;
      // Flips the centre back: 0.65 from the bottom becomes 0.35 from the top.
      keyframes.append(PositionKeyframe(frame->pts(), QPointF(b.center().x(), 1.0 - b.center().y())));
      if (c > kReseedConfidence) tracker->confirm();
    }
  }
  ConsoleLog::line(QStringLiteral("✅ MotionTracker: Finished. Generated ") + QString::number(keyframes.size()) +
                   QStringLiteral(" keyframes."));
  return keyframes;
}

void MotionTrackingService::track(const QUrl& url, const MediaTimeRange& range, const QRectF& region,
                                  QObject* receiver, std::function<void(Result)> done) {
  // The arguments are captured by value because this call can return before the job runs.
  Worker::run(
      receiver, [this, url, range, region](const CancelToken&) { return track(url, range, region); },
      [done = std::move(done)](Result result) { done(std::move(result)); }, queue_.get());
}

}  // namespace tovalen
