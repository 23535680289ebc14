/*
 * Follows one object with OpenCV's CSRT and scores each result by comparing grey patches. track()
 * first turns the frame into an upright working copy, then either starts CSRT from the seed box or
 * follows with the running tracker. confirm() reads the pictures the last track() left behind, so
 * it has to come before the next frame. Bad input is raised as a cv::Exception too, so track()
 * turns it and OpenCV's own failures into an error step in one place.
 */
#include "platform/vision/object_tracker.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include <algorithm>
#include <cmath>

namespace tovalen::vision {

namespace {

// Correlation of two patches of one size, clamped to 0..1 (flat patches give 0).
float patchCorrelation(const cv::Mat& a, const cv::Mat& b) {
  // Equal sizes leave a single position to compare, so the result read below is 1 x 1.
  if (a.empty() || b.empty() || a.size() != b.size()) return 0;
  cv::Mat result;
  cv::matchTemplate(a, b, result, cv::TM_CCOEFF_NORMED);
  const float v = result.at<float>(0, 0);
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

class CsrtTracker final : public ObjectTracker {
 public:
  explicit CsrtTracker(int maxSide) : maxSide_(std::max(maxSide, 16)) {}

  void seed(const QRectF& box) override {
    seed_ = box;
    // Without a tracker the next track() goes to start(), which reads seed_.
    tracker_.release();
    reference_.release();
  }

  TrackerStep track(const TrackerFrame& frame, const PictureOrientation& orientation) override {
    try {
      prepare(frame, orientation);
      if (!tracker_) return start();
      return follow();
    } catch (const cv::Exception& e) {
      // Dropping the tracker makes the next track() start again from the seed box.
      tracker_.release();
      return TrackerStep{std::nullopt, QString::fromUtf8(e.what())};
    }
  }

  void confirm() override {
    if (!hasLast_) return;
    try {
      // patch() scales to the present reference's size, so the size taken in start() carries over
      // from one confirmed result to the next.
      reference_ = patch(last_);
      confirmed_ = last_;
      if (found_) {
        // The object was found again by the search, away from where CSRT went: restart it there.
        tracker_ = cv::TrackerCSRT::create(params());
        tracker_->init(bgr_, last_);
        found_ = false;
      }
    } catch (const cv::Exception&) {
      tracker_.release();
    }
  }

 private:
  static cv::TrackerCSRT::Params params() {
    cv::TrackerCSRT::Params p;
    return p;
  }

  // The frame upright, at most maxSide_ a side, as BGR and grey.
  void prepare(const TrackerFrame& frame, const PictureOrientation& orientation) {
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0) CV_Error(cv::Error::StsBadArg, "empty frame");
    // Wraps the caller's pixels without copying; they are only read, and only during this call.
    const cv::Mat rgba(frame.height, frame.width, CV_8UC4, const_cast<uint8_t*>(frame.pixels), size_t(frame.bytesPerRow));
    // Never enlarges: with maxSide_ 640, a 1920 x 1080 frame gets scale 1/3 and becomes 640 x 360.
    const double scale = std::min(1.0, double(maxSide_) / double(std::max(frame.width, frame.height)));
    if (scale < 1.0) {
      cv::resize(rgba, small_, cv::Size(std::max(1, int(std::lround(frame.width * scale))),
                                        std::max(1, int(std::lround(frame.height * scale)))),
                 0, 0, cv::INTER_AREA);
      cv::cvtColor(small_, stored_, cv::COLOR_RGBA2BGR);
    } else {
      cv::cvtColor(rgba, stored_, cv::COLOR_RGBA2BGR);
    }
    // Across the diagonal first, then the columns and the rows reversed as the orientation says,
    // each into a picture of its own.
    bgr_ = stored_;
    if (orientation.transposes()) {
      cv::transpose(stored_, transposed_);
      bgr_ = transposed_;
    }
    if (orientation.flipsX() || orientation.flipsY()) {
      // cv::flip takes 1 to reverse the columns, 0 the rows and -1 both.
      const int axes = orientation.flipsX() && orientation.flipsY() ? -1 : orientation.flipsX() ? 1 : 0;
      cv::flip(bgr_, flipped_, axes);
      bgr_ = flipped_;
    }
    cv::cvtColor(bgr_, grey_, cv::COLOR_BGR2GRAY);
  }

  // Boxes count y from the bottom, pixels from the top: in 360 rows, y 0.1 and height 0.3 give top
  // row 216 and height 108.
  cv::Rect toPixels(const QRectF& box) const {
    const double w = bgr_.cols, h = bgr_.rows;
    const double x0 = box.x() * w, y0 = (1.0 - box.y() - box.height()) * h;
    return cv::Rect(int(std::lround(x0)), int(std::lround(y0)), int(std::lround(box.width() * w)),
                    int(std::lround(box.height() * h)));
  }

  QRectF toNormalized(const cv::Rect& r) const {
    const double w = bgr_.cols, h = bgr_.rows;
    return QRectF(r.x / w, 1.0 - (r.y + r.height) / h, r.width / w, r.height / h);
  }

  cv::Rect inFrame(const cv::Rect& r) const { return r & cv::Rect(0, 0, bgr_.cols, bgr_.rows); }

  // The grey patch under R, at the reference's size when there is one.
  cv::Mat patch(const cv::Rect& r) const {
    const cv::Rect clipped = inFrame(r);
    if (clipped.area() <= 0) return {};
    // Cloned because prepare() can reuse grey_'s memory for the next frame, which would change a
    // stored reference.
    cv::Mat p = grey_(clipped).clone();
    if (!reference_.empty() && p.size() != reference_.size()) cv::resize(p, p, reference_.size(), 0, 0, cv::INTER_AREA);
    return p;
  }

  TrackerStep start() {
    // Written as a negated test so that a NaN size is refused too.
    if (!(seed_.width() > 0) || !(seed_.height() > 0)) CV_Error(cv::Error::StsBadArg, "empty region");
    const cv::Rect wanted = toPixels(seed_);
    const cv::Rect r = inFrame(wanted);
    if (r.width < 2 || r.height < 2) CV_Error(cv::Error::StsBadArg, "region outside the frame");
    tracker_ = cv::TrackerCSRT::create(params());
    tracker_->init(bgr_, r);
    // Released first, or patch() would scale the new patch to the old reference's size.
    reference_.release();
    reference_ = patch(r);
    confirmed_ = last_ = r;
    hasLast_ = true;
    found_ = false;
    return TrackerStep{TrackedObject{toNormalized(r), 1.0f}, std::nullopt};
  }

  TrackerStep follow() {
    cv::Rect r;
    const bool ok = tracker_->update(bgr_, r);
    float confidence = ok ? patchCorrelation(patch(r), reference_) : 0.0f;
    found_ = false;
    // Also reached when CSRT lost the object, as confidence is then 0. The area is five boxes wide
    // and high, centred on the confirmed one: a 40 x 30 box at (100, 80) gives 200 x 150 at (20,
    // 20), cut to the frame.
    if (confidence <= 0.6f) {
      // Look for the reference around the last confirmed box.
      const cv::Rect area = inFrame(cv::Rect(confirmed_.x - 2 * confirmed_.width, confirmed_.y - 2 * confirmed_.height,
                                             5 * confirmed_.width, 5 * confirmed_.height));
      // matchTemplate needs an area at least as large as the template.
      if (area.width >= reference_.cols && area.height >= reference_.rows && !reference_.empty()) {
        cv::Mat scores;
        cv::matchTemplate(grey_(area), reference_, scores, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::Point at;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
        // The search result replaces CSRT's box only when it scores higher.
        if (std::isfinite(best) && float(best) > confidence) {
          // The match position is relative to the area, so its corner is added; the box takes the
          // reference's size.
          r = cv::Rect(area.x + at.x, area.y + at.y, reference_.cols, reference_.rows);
          confidence = std::clamp(float(best), 0.0f, 1.0f);
          found_ = true;
        }
      }
    }
    if (!ok && !found_) return {};
    // Only last_ moves here; confirmed_ and reference_ wait for confirm(), so unconfirmed results
    // do not shift the search.
    last_ = r;
    hasLast_ = true;
    return TrackerStep{TrackedObject{toNormalized(r), confidence}, std::nullopt};
  }

  int maxSide_;
  QRectF seed_;
  cv::Ptr<cv::TrackerCSRT> tracker_;
  cv::Mat small_, stored_, transposed_, flipped_, bgr_, grey_, reference_;
  cv::Rect confirmed_, last_;
  bool hasLast_ = false;
  // True when last_ came from the search and not from CSRT, which tells confirm() to restart the
  // tracker.
  bool found_ = false;
};

}  // namespace

std::unique_ptr<ObjectTracker> makeCsrtTracker(int maxSide) { return std::make_unique<CsrtTracker>(maxSide); }

}  // namespace tovalen::vision
