// OpenCV's CSRT behind the object tracker: refused seeds are errors, not exceptions; a patch is
// followed; a frame stored sideways or mirrored is shown upright before tracking.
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
    const TrackerStep step = tracker->track(frame, PictureOrientation());
    EXPECT_TRUE(step.error) << seed.x() << " " << seed.y();
    EXPECT_FALSE(step.object);
  }
}

TEST(CsrtTracker, FollowsAPatchOnAnUprightPicture) {
  // Upright the picture is 160 x 120 and the patch moves right. Each case stores it so that its
  // orientation shows it upright: the stored pixel (x, y) shows at (A x + C y, B x + D y), moved
  // back into the picture.
  const struct Case {
    PictureOrientation orientation;
    int a, b, c, d;
  } cases[] = {{PictureOrientation::turned(1), 0, 1, -1, 0},
               {PictureOrientation::turned(0, true), -1, 0, 0, 1},
               {PictureOrientation::turned(1, true), 0, -1, -1, 0}};
  for (const Case& m : cases) {
    SCOPED_TRACE(m.orientation.exifOrientation());
    const int sw = m.a == 0 ? 120 : 160, sh = m.a == 0 ? 160 : 120;
    auto tracker = makeCsrtTracker();
    tracker->seed(QRectF(40 / 160.0, 1.0 - 64 / 120.0, 24 / 160.0, 24 / 120.0));
    for (int step = 0; step < 10; ++step) {
      const int ux = 40 + 2 * step, uy = 40;  // upright top-left of the patch
      const std::vector<uint8_t> upright = picture(160, 120, ux, uy);
      std::vector<uint8_t> stored(upright.size());
      for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
          const int shownX = m.a * x + m.c * y + (m.a + m.c < 0 ? 159 : 0), shownY = m.b * x + m.d * y + (m.b + m.d < 0 ? 119 : 0);
          for (int k = 0; k < 4; ++k) stored[(size_t(y) * sw + x) * 4 + k] = upright[(size_t(shownY) * 160 + shownX) * 4 + k];
        }
      }
      const TrackerStep r = tracker->track(TrackerFrame{stored.data(), sw, sh, sw * 4}, m.orientation);
      ASSERT_FALSE(r.error);
      ASSERT_TRUE(r.object);
      EXPECT_NEAR(r.object->box.center().x(), (ux + 12) / 160.0, 0.03) << step;
      EXPECT_NEAR(1.0 - r.object->box.center().y(), (uy + 12) / 120.0, 0.03) << step;
      EXPECT_GT(r.object->confidence, 0.6f) << step;
      tracker->confirm();
    }
  }
}

}  // namespace
}  // namespace tovalen::vision
