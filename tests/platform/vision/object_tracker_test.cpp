// OpenCV's CSRT behind the object tracker: refused seeds are errors, not exceptions; a patch is
// followed; a frame stored sideways is turned upright before tracking.
#include "platform/vision/object_tracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tovalen::vision {
namespace {

// An RGBA picture W x H, grey, with a 24 px patch of random blocks at (X, Y) (top-left origin).
std::vector<uint8_t> picture(int w, int h, int x, int y) {
  std::vector<uint8_t> px(size_t(w) * h * 4, 128);
  uint32_t seed = 7;
  for (int by = 0; by < 24; by += 4) {
    for (int bx = 0; bx < 24; bx += 4) {
      seed = seed * 1664525u + 1013904223u;
      for (int yy = by; yy < by + 4; ++yy)
        for (int xx = bx; xx < bx + 4; ++xx) {
          uint8_t* p = &px[(size_t(y + yy) * w + (x + xx)) * 4];
          p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8), p[3] = 255;
        }
    }
  }
  return px;
}

TEST(CsrtTracker, RefusedSeedsAreErrors) {
  const std::vector<uint8_t> px = picture(160, 120, 40, 40);
  const TrackerFrame frame{px.data(), 160, 120, 160 * 4};
  for (const QRectF& seed : {QRectF(0.2, 0.2, 0, 0.1), QRectF(1.5, 1.5, 0.1, 0.1), QRectF(-2, 0.2, 0.5, 0.5)}) {
    auto tracker = makeCsrtTracker();
    tracker->seed(seed);
    const TrackerStep step = tracker->track(frame, 1);
    EXPECT_TRUE(step.error) << seed.x() << " " << seed.y();
    EXPECT_FALSE(step.object);
  }
}

TEST(CsrtTracker, FollowsAPatchOnAnUprightPicture) {
  // Stored 120 x 160 with orientation 6: upright it is 160 x 120. The patch moves right upright.
  auto tracker = makeCsrtTracker();
  tracker->seed(QRectF(40 / 160.0, 1.0 - 64 / 120.0, 24 / 160.0, 24 / 120.0));
  for (int step = 0; step < 10; ++step) {
    const int ux = 40 + 2 * step, uy = 40;  // upright top-left of the patch
    const std::vector<uint8_t> upright = picture(160, 120, ux, uy);
    // Stored = upright turned a quarter anticlockwise; turning it clockwise shows it upright.
    std::vector<uint8_t> stored(upright.size());
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        for (int c = 0; c < 4; ++c) stored[(size_t(159 - x) * 120 + y) * 4 + c] = upright[(size_t(y) * 160 + x) * 4 + c];
    const TrackerStep r = tracker->track(TrackerFrame{stored.data(), 120, 160, 120 * 4}, 6);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(r.object);
    EXPECT_NEAR(r.object->box.center().x(), (ux + 12) / 160.0, 0.03) << step;
    EXPECT_NEAR(1.0 - r.object->box.center().y(), (uy + 12) / 120.0, 0.03) << step;
    EXPECT_GT(r.object->confidence, 0.6f) << step;
    tracker->confirm();
  }
}

}  // namespace
}  // namespace tovalen::vision
