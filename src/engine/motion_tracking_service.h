// Motion tracking: the centre of a marked object in every frame of a stretch of a video file.
//
// `MotionTrackingService::track` reads each frame of the range of the file's first video track
// (downscaled by the decoder to at most 960 pixels a side; normalized results do not depend on
// the size), turns it upright by the track's display matrix (its turn and mirror, logged by its
// EXIF number: 6 for a phone's portrait video, 1 upright, 2 to 8 the others), and runs
// an object tracker seeded with the region of interest. A frame whose confidence is above 0.6
// adds a keyframe and becomes the tracker's new reference; above 0.3 it adds a keyframe only;
// otherwise nothing (single-precision comparisons). Keyframes carry the frame's time in the file
// and the box's centre, normalized with the origin at the top left. A tracker that refuses its
// seed or fails later ends the run with what was gathered ("⚠️ MotionTracker: Vision error: ").
// A file without video fails with code 1 "No video track found." (domain "Tovalen").
// The asynchronous form runs calls one after another on the service's own worker.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "model/keyframe.h"
#include "platform/vision/object_tracker.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QUrl>

#include <functional>
#include <memory>

class QThreadPool;

namespace tovalen {

/// The tracker's seed for REGION (normalized, top-left origin): y becomes 1 - (y + height).
QRectF trackerSeedBox(const QRectF& region);

class MotionTrackingService {
 public:
  using Result = MediaResult<QList<PositionKeyframe>>;
  /// Makes the tracker of one run.
  using TrackerMaker = std::function<std::unique_ptr<vision::ObjectTracker>()>;

  /// The platform's tracker (OpenCV CSRT).
  explicit MotionTrackingService(TrackerMaker makeTracker = [] { return vision::makeCsrtTracker(); });
  ~MotionTrackingService();
  /// The process-wide service, made on first use.
  static std::shared_ptr<MotionTrackingService> shared();

  /// Tracks REGION (normalized, top-left origin) through RANGE of the file at URL. Blocks.
  Result track(const QUrl& url, const MediaTimeRange& range, const QRectF& region) const;
  /// Runs track on the service's worker and hands the result to DONE on the main thread while
  /// RECEIVER lives.
  void track(const QUrl& url, const MediaTimeRange& range, const QRectF& region, QObject* receiver,
             std::function<void(Result)> done);

 private:
  TrackerMaker makeTracker_;
  std::unique_ptr<QThreadPool> queue_;
};

}  // namespace tovalen
