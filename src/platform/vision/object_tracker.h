// Following one object from frame to frame.
//
// `ObjectTracker` is what motion tracking needs of a tracker: it is seeded with a box, is given
// one frame at a time with the frame's orientation, and answers each frame with a box and a
// confidence from 0 to 1, with nothing, or with an error. Boxes are normalized to the upright
// picture with the origin at the lower left (the region was drawn on the upright picture, so
// every frame is turned upright before tracking). After a result the caller may `confirm` it:
// the tracker then goes on from that result; an unconfirmed result leaves the tracker's
// reference where the last confirmed one put it.
//
// The platform's tracker (`makeCsrtTracker`) is OpenCV's CSRT on a copy of at most MAXSIDE
// pixels a side (normalized results do not depend on the size). Its confidence is the
// normalized cross-correlation of the tracked patch with the patch of the last confirmed
// result, clamped to 0..1; where that falls low it also searches the neighbourhood of the last
// confirmed box for the reference patch, so an object that was hidden is found again. A seed
// that is empty or outside the frame, and any OpenCV exception, is an error.
#pragma once

#include "core/picture_orientation.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tovalen::vision {

/// A frame handed to a tracker: RGBA8 rows, in the stored (not yet upright) orientation.
struct TrackerFrame {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int64_t bytesPerRow = 0;
};

/// A tracked box (normalized, lower-left origin, upright picture) and its confidence.
struct TrackedObject {
  QRectF box;
  float confidence = 0;
};

/// One frame's answer: an object, nothing (no object), or an error.
struct TrackerStep {
  std::optional<TrackedObject> object;
  std::optional<QString> error;
};

class ObjectTracker {
 public:
  virtual ~ObjectTracker() = default;
  /// The object's box on the next frame (normalized, lower-left origin, upright picture).
  virtual void seed(const QRectF& box) = 0;
  /// Follows the object into FRAME turned upright by ORIENTATION (its turn and mirror).
  virtual TrackerStep track(const TrackerFrame& frame, const PictureOrientation& orientation) = 0;
  /// The last result becomes the reference the tracker goes on from.
  virtual void confirm() = 0;
};

/// OpenCV's CSRT, working on copies of at most MAXSIDE pixels a side.
std::unique_ptr<ObjectTracker> makeCsrtTracker(int maxSide = 640);

}  // namespace tovalen::vision
