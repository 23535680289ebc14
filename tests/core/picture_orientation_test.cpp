// The orientation a display matrix states: each of the eight quarter turns and mirrors is taken
// exactly (where every stored pixel lands, the shown size, the EXIF number), and any other matrix
// by the nearest quarter turn, its mirror kept.
#include "core/picture_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using tovalen::PictureOrientation;

namespace {

TEST(PictureOrientation, EachQuarterTurnAndMirrorPutsEveryPixelWhereItsMatrixDoes) {
  const struct Case {
    int a, b, c, d;
    int exif;
  } cases[] = {{1, 0, 0, 1, 1},  {-1, 0, 0, 1, 2}, {-1, 0, 0, -1, 3}, {1, 0, 0, -1, 4},
               {0, 1, 1, 0, 5},  {0, 1, -1, 0, 6}, {0, -1, -1, 0, 7}, {0, -1, 1, 0, 8}};
  const int w = 5, h = 3;
  for (const Case& m : cases) {
    SCOPED_TRACE(m.exif);
    const PictureOrientation o = PictureOrientation::fromDisplayMatrix(m.a, m.b, m.c, m.d);
    EXPECT_EQ(o.exifOrientation(), m.exif);
    const QSize shown = o.shownSize(QSize(w, h));
    EXPECT_EQ(shown, m.a == 0 ? QSize(h, w) : QSize(w, h));
    // The matrix moves the picture away from the origin; shown, its corner is put back there.
    const int left = std::min({0, m.a * w, m.c * h, m.a * w + m.c * h});
    const int top = std::min({0, m.b * w, m.d * h, m.b * w + m.d * h});
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The middle of the pixel, mapped, falls in the middle of the pixel it lands on.
        const double mx = m.a * (x + 0.5) + m.c * (y + 0.5) - left, my = m.b * (x + 0.5) + m.d * (y + 0.5) - top;
        const int tx = o.transposes() ? y : x, ty = o.transposes() ? x : y;
        EXPECT_EQ(o.flipsX() ? shown.width() - 1 - tx : tx, int(std::floor(mx))) << x << "," << y;
        EXPECT_EQ(o.flipsY() ? shown.height() - 1 - ty : ty, int(std::floor(my))) << x << "," << y;
      }
    }
  }
}

TEST(PictureOrientation, OtherMatricesAreTakenToTheNearestQuarterTurn) {
  const auto turn = [](double degrees, bool mirrored) {
    const double r = degrees * M_PI / 180.0, cs = std::cos(r), sn = std::sin(r);
    // Turned clockwise by DEGREES, after a mirror left to right when MIRRORED.
    return mirrored ? PictureOrientation::fromDisplayMatrix(-cs, -sn, -sn, cs) : PictureOrientation::fromDisplayMatrix(cs, sn, -sn, cs);
  };
  EXPECT_EQ(turn(30, false), PictureOrientation());
  EXPECT_EQ(turn(60, false), PictureOrientation::turned(1));
  EXPECT_EQ(turn(200, false), PictureOrientation::turned(2));
  EXPECT_EQ(turn(-80, false), PictureOrientation::turned(3));
  EXPECT_EQ(turn(30, true), PictureOrientation::turned(0, true));
  EXPECT_EQ(turn(100, true), PictureOrientation::turned(1, true));
  // A stretch is no turn; a matrix of nothing is upright.
  EXPECT_EQ(PictureOrientation::fromDisplayMatrix(2, 0, 0, 1), PictureOrientation());
  EXPECT_EQ(PictureOrientation::fromDisplayMatrix(0, 0, 0, 0), PictureOrientation());
  EXPECT_EQ(PictureOrientation::turned(-1), PictureOrientation::turned(3));
}

}  // namespace
