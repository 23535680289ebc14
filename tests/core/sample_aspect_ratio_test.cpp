// The shape of a picture's samples: a stated ratio widens or narrows the shown width and keeps the
// height, rounded down as ffmpeg's `scale=iw*sar:ih`; none, a ratio of nothing and one that would
// shrink a side of the picture to nothing leave it square.
#include "core/sample_aspect_ratio.h"

#include <gtest/gtest.h>

#include <climits>

using tovalen::SampleAspectRatio;

namespace {

TEST(SampleAspectRatio, AStatedRatioWidensTheShownWidthAndAnAbsurdOneIsSquare) {
  const struct Case {
    const char* label;
    int64_t num, den;
    QSize stored, shown;
    int reducedNum, reducedDen;
  } cases[] = {
      {"a DVD's 16:9 picture", 64, 45, {720, 576}, {1024, 576}, 64, 45},
      {"HDV", 4, 3, {1440, 1080}, {1920, 1080}, 4, 3},
      {"unreduced", 128, 90, {720, 576}, {1024, 576}, 64, 45},
      {"narrow samples, rounded down", 10, 11, {720, 480}, {654, 480}, 10, 11},
      {"square", 7, 7, {720, 576}, {720, 576}, 1, 1},
      {"none stated", 0, 1, {720, 576}, {720, 576}, 1, 1},
      {"no denominator", 4, 0, {720, 576}, {720, 576}, 1, 1},
      {"negative", -4, 3, {720, 576}, {720, 576}, 1, 1},
      {"shrinks the width to nothing", 1, 1000, {720, 576}, {720, 576}, 1, 1},
      {"shrinks the width to one pixel", 1, 720, {720, 576}, {1, 576}, 1, 720},
      {"shrinks the height to nothing", 1000, 1, {720, 576}, {720, 576}, 1, 1},
      {"beyond 32 bits", int64_t(1) << 40, 3, {720, 576}, {720, 576}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SampleAspectRatio r = SampleAspectRatio::of(c.num, c.den, c.stored);
    EXPECT_EQ(r.num(), c.reducedNum);
    EXPECT_EQ(r.den(), c.reducedDen);
    EXPECT_EQ(r.shownSize(c.stored), c.shown);
  }
  // A width that would pass what a size holds stays at its largest.
  EXPECT_EQ(SampleAspectRatio::of(1000, 1, {INT_MAX / 2, 1000}).shownSize({INT_MAX / 2, 1000}), QSize(INT_MAX, 1000));
}

}  // namespace
