// Turning and mirroring frames: where each pixel lands, for RGBA and for the YUV 4:2:0 planes.
#include "platform/av/frame.h"

#include <gtest/gtest.h>

using tovalen::Frame;
using tovalen::MediaTime;
using tovalen::PictureOrientation;
using tovalen::PixelFormat;

namespace {

// A 3 x 2 single-byte picture (plane 0) numbered row by row: 1 2 3 / 4 5 6.
Frame numbered(PixelFormat format) {
  Frame f = Frame::allocate(3, 2, format);
  const int bytes = format == PixelFormat::RGBA8 ? 4 : 1;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) f.data(0)[y * f.stride(0) + x * bytes] = uint8_t(1 + y * 3 + x);
  f.setPts(MediaTime::make(7, 30));
  return f;
}

std::vector<int> rows(const Frame& f, PixelFormat format) {
  const int bytes = format == PixelFormat::RGBA8 ? 4 : 1;
  std::vector<int> out;
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) out.push_back(f.constData(0)[y * f.stride(0) + x * bytes]);
  return out;
}

TEST(FrameTurn, EveryTurnAndMirrorPutsEachPixelWhereTheEyeExpects) {
  struct Case {
    int turns;
    bool mirrored;
    int width, height;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {1, false, 2, 3, {4, 1, 5, 2, 6, 3}},  // clockwise: the left column becomes the top row
      {2, false, 3, 2, {6, 5, 4, 3, 2, 1}},
      {3, false, 2, 3, {3, 6, 2, 5, 1, 4}},
      {-1, false, 2, 3, {3, 6, 2, 5, 1, 4}},  // a quarter turn back is three forward
      {4, false, 3, 2, {1, 2, 3, 4, 5, 6}},
      {0, true, 3, 2, {3, 2, 1, 6, 5, 4}},  // left and right change places
      {2, true, 3, 2, {4, 5, 6, 1, 2, 3}},  // top and bottom change places
      {3, true, 2, 3, {1, 4, 2, 5, 3, 6}},  // transposed: the left column becomes the top row as it reads
      {1, true, 2, 3, {6, 3, 5, 2, 4, 1}},  // across the other diagonal
  };
  for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::YUV420P}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.turns << (c.mirrored ? " mirrored" : ""));
      const Frame turned = numbered(format).oriented(PictureOrientation::turned(c.turns, c.mirrored));
      EXPECT_EQ(turned.width(), c.width);
      EXPECT_EQ(turned.height(), c.height);
      EXPECT_EQ(rows(turned, format), c.pixels);
      EXPECT_TRUE(turned.pts().strictlyEqual(MediaTime::make(7, 30)));
    }
  }
}

TEST(FrameTurn, OddSizedChromaPlanesTurnWithTheirPicture) {
  Frame f = Frame::allocate(5, 3, PixelFormat::YUV420P);  // chroma 3 x 2
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) f.data(plane)[y * f.stride(plane) + x] = uint8_t(10 * plane + y * 3 + x);
  const Frame turned = f.oriented(PictureOrientation::turned(1));  // 3 x 5, chroma 2 x 3
  ASSERT_EQ(turned.width(), 3);
  ASSERT_EQ(turned.height(), 5);
  for (int plane = 1; plane < 3; ++plane) {
    // Chroma row y of the turned frame is chroma column y of the source read bottom to top.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(turned.constData(plane)[y * turned.stride(plane) + x], 10 * plane + (1 - x) * 3 + y)
            << plane << " " << x << "," << y;
  }
}

}  // namespace
