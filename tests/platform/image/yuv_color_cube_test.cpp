// A lookup table applied in YUV against the same table applied in RGB: the picture converted to
// RGB (chroma interpolated), the table's kernel, back to 4:2:0 with each block's mean, compared
// sample by sample in YUV. Odd sizes, both matrices and ranges, tables from gentle to steep.
#include "platform/image/color_cube.h"
#include "platform/image/yuv_color_cube.h"
#include "platform/image/yuv_image.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace tovalen::image;

namespace {

// A 4:2:0 picture in three tightly packed planes.
struct Planes {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  int cw() const { return (width + 1) / 2; }
  int ch() const { return (height + 1) / 2; }
  std::array<uint8_t*, 3> data() { return {y.data(), u.data(), v.data()}; }
  std::array<int, 3> strides() const { return {width, cw(), cw()}; }
};

// A picture like footage: smooth gradients and shading, with a few hard edges in luma and chroma
// when EDGES (the only place where taking each block's chroma for its four pixels differs from
// interpolating it), its codes within the range of CODING.
Planes footage(int w, int h, YuvCoding coding, bool edges = true) {
  Planes p{w, h, std::vector<uint8_t>(size_t(w) * h), {}, {}};
  p.u.resize(size_t(p.cw()) * p.ch());
  p.v.resize(p.u.size());
  const double lo = coding.fullRange ? 0 : 16, luma = coding.fullRange ? 255 : 219, chroma = coding.fullRange ? 127 : 112;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = x / 640.0, fy = y / 360.0;
      double l = 0.5 + 0.4 * std::sin(6 * fx + 2 * fy) * std::cos(3 * fy);
      if (edges && (x / 37 + y / 23) % 5 == 0) l = 0.15 + 0.2 * fx;  // patches with hard edges
      p.y[size_t(y) * w + x] = uint8_t(std::lround(lo + luma * std::clamp(l, 0.0, 1.0)));
    }
  for (int y = 0; y < p.ch(); ++y)
    for (int x = 0; x < p.cw(); ++x) {
      const double fx = x / 320.0, fy = y / 180.0;
      double cb = 0.6 * std::sin(4 * fx + 1) * fy, cr = 0.6 * std::cos(5 * fy) * (1 - fx);
      if (edges && (x / 19 + y / 11) % 7 == 0) cb = -cb, cr = 0.5;
      p.u[size_t(y) * p.cw() + x] = uint8_t(std::lround(128 + chroma * std::clamp(cb, -1.0, 1.0)));
      p.v[size_t(y) * p.cw() + x] = uint8_t(std::lround(128 + chroma * std::clamp(cr, -1.0, 1.0)));
    }
  return p;
}

// The table of a look: warmer, more contrast, a little channel mixing.
ColorCube gradeCube(int n) {
  return ColorCube::fromFunction(n, [](float r, float g, float b) {
    const auto s = [](float x) { return x * x * (3 - 2 * x); };
    return std::array<float, 3>{std::min(1.0f, s(r) * 1.08f + 0.03f), 0.9f * s(g) + 0.1f * r, 0.85f * b + 0.05f * g};
  });
}
// A steep table: colours bent hard and pushed past the edges of the cube.
ColorCube steepCube(int n) {
  return ColorCube::fromFunction(n, [](float r, float g, float b) {
    return std::array<float, 3>{std::pow(r, 0.5f) * 1.2f - 0.1f, g * g, 0.5f + 0.8f * (b - 0.5f) + 0.3f * (r - g)};
  });
}
ColorCube identityCube(int n) {
  return ColorCube::fromFunction(n, [](float r, float g, float b) { return std::array<float, 3>{r, g, b}; });
}

// The table applied in RGB: SOURCE (coded as INPUT) to RGBA with the renderer's conversion, the
// table's kernel, then to OUTPUT's codes with each 2 x 2 block's mean for chroma.
Planes throughRgb(Planes source, YuvCoding input, const ColorCube& cube, YuvCoding output) {
  YuvImage yuv;
  yuv.width = source.width;
  yuv.height = source.height;
  for (int i = 0; i < 3; ++i) {
    yuv.planes[i] = source.data()[size_t(i)];
    yuv.strides[i] = source.strides()[size_t(i)];
  }
  yuv.matrix = input.matrix;
  yuv.fullRange = input.fullRange;
  QImage rgba(source.width, source.height, QImage::Format_RGBA8888_Premultiplied);
  convertToRgba(yuv, QRect(0, 0, source.width, source.height), 1, rgba.bits(), int(rgba.bytesPerLine()));
  applyColorCube(rgba, cube);
  const double kr = output.matrix == YuvMatrix::BT709 ? 0.2126 : 0.299, kb = output.matrix == YuvMatrix::BT709 ? 0.0722 : 0.114;
  const double ls = output.fullRange ? 255 : 219, lo = output.fullRange ? 0 : 16, cs = output.fullRange ? 255 : 224;
  Planes out = source;
  const auto at = [&](int x, int y, int c) { return rgba.constScanLine(y)[4 * x + c] / 255.0; };
  const auto lumaOf = [&](int x, int y) { return kr * at(x, y, 0) + (1 - kr - kb) * at(x, y, 1) + kb * at(x, y, 2); };
  const auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x) out.y[size_t(y) * source.width + x] = byte(lo + ls * lumaOf(x, y));
  for (int by = 0; by < source.ch(); ++by)
    for (int bx = 0; bx < source.cw(); ++bx) {
      double cb = 0, cr = 0;
      int n = 0;
      for (int y = 2 * by; y < std::min(2 * by + 2, source.height); ++y)
        for (int x = 2 * bx; x < std::min(2 * bx + 2, source.width); ++x, ++n) {
          cb += (at(x, y, 2) - lumaOf(x, y)) / (2 * (1 - kb));
          cr += (at(x, y, 0) - lumaOf(x, y)) / (2 * (1 - kr));
        }
      out.u[size_t(by) * source.cw() + bx] = byte(128 + cs * cb / n);
      out.v[size_t(by) * source.cw() + bx] = byte(128 + cs * cr / n);
    }
  return out;
}

struct Difference {
  int max = 0;
  double mean = 0, psnr = 99;
};

Difference compare(const Planes& a, const Planes& b) {
  Difference d;
  double sum = 0, squares = 0;
  size_t n = 0;
  for (const auto& [pa, pb] : {std::pair{&a.y, &b.y}, std::pair{&a.u, &b.u}, std::pair{&a.v, &b.v}})
    for (size_t i = 0; i < pa->size(); ++i, ++n) {
      const int e = std::abs(int((*pa)[i]) - int((*pb)[i]));
      d.max = std::max(d.max, e);
      sum += e;
      squares += double(e) * e;
    }
  d.mean = sum / double(n);
  if (squares > 0) d.psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(n)));
  return d;
}

const YuvCoding kTv709{YuvMatrix::BT709, false}, kPc709{YuvMatrix::BT709, true};
const YuvCoding kTv601{YuvMatrix::BT601, false}, kPc601{YuvMatrix::BT601, true};

TEST(YuvColorCube, MatchesTheTableAppliedInRgb) {
  // With hard edges the differences lie where chroma jumps between blocks: the PSNR and the mean
  // say how much of the picture that is. On smooth pictures every sample is within a few codes.
  const struct Case {
    const char* name;
    int width, height;
    YuvCoding input, output;
    ColorCube cube;
    bool edges;
    int maxDifference;  // checked on smooth pictures only
  } cases[] = {
      {"17-point grade, 1080p, BT.709 video range", 1920, 1080, kTv709, kTv709, gradeCube(17), true, 0},
      {"17-point grade, odd size", 641, 361, kTv709, kTv709, gradeCube(17), true, 0},
      {"17-point grade, smooth, odd size", 641, 361, kTv709, kTv709, gradeCube(17), false, 3},
      {"33-point grade, one pixel", 1, 1, kTv709, kTv709, gradeCube(33), false, 1},
      {"33-point grade, 3 x 5, smooth", 3, 5, kTv709, kTv709, gradeCube(33), false, 3},
      {"BT.601 video range to BT.709", 317, 243, kTv601, kTv709, gradeCube(17), true, 0},
      {"BT.601 video range to BT.709, smooth", 317, 243, kTv601, kTv709, gradeCube(17), false, 3},
      {"full range BT.709 to video range", 255, 129, kPc709, kTv709, gradeCube(17), true, 0},
      {"full range BT.601 kept, smooth", 129, 97, kPc601, kPc601, gradeCube(17), false, 4},
      {"steep 65-point table", 401, 225, kTv709, kTv709, steepCube(65), true, 0},
      // A square root rises steeply from black: no grid of 33 points follows it exactly there.
      {"steep 65-point table, smooth", 401, 225, kTv709, kTv709, steepCube(65), false, 8},
      {"identity", 199, 101, kTv709, kTv709, identityCube(2), true, 0},
      {"identity, smooth", 199, 101, kTv709, kTv709, identityCube(2), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Planes source = footage(c.width, c.height, c.input, c.edges);
    const Planes reference = throughRgb(source, c.input, c.cube, c.output);
    Planes mapped = source;
    const YuvColorCube table(c.cube, c.input, c.output);
    ASSERT_FALSE(table.isNull());
    const auto planes = mapped.data();
    const auto strides = mapped.strides();
    table.applyInPlace(planes.data(), strides.data(), c.width, c.height);
    const Difference d = compare(mapped, reference);
    std::printf("  %-45s PSNR %.1f dB, max %d, mean %.3f\n", c.name, d.psnr, d.max, d.mean);
    EXPECT_GE(d.psnr, 40.0);
    EXPECT_LE(d.mean, 0.6);
    if (!c.edges) {
      EXPECT_LE(d.max, c.maxDifference);
    }
  }
}

TEST(YuvColorCube, WritesAnotherBufferAsItWritesInPlaceAndLeavesTheSourceAlone) {
  const Planes source = footage(33, 19, kTv709);
  const YuvColorCube table(gradeCube(17), kTv709, kTv709);
  Planes inPlace = source, copy = source;
  // Rows wider than the picture in the destination.
  Planes wide{33, 19, std::vector<uint8_t>(40 * 19, 7), std::vector<uint8_t>(24 * 10, 7), std::vector<uint8_t>(24 * 10, 7)};
  const uint8_t* src[3] = {copy.y.data(), copy.u.data(), copy.v.data()};
  const int srcStrides[3] = {33, 17, 17};
  uint8_t* dst[3] = {wide.y.data(), wide.u.data(), wide.v.data()};
  const int dstStrides[3] = {40, 24, 24};
  table.apply(src, srcStrides, dst, dstStrides, 33, 19);
  table.applyInPlace(inPlace.data().data(), inPlace.strides().data(), 33, 19);
  EXPECT_EQ(copy.y, source.y);
  EXPECT_EQ(copy.u, source.u);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(wide.y[size_t(y) * 40 + x], x < 33 ? inPlace.y[size_t(y) * 33 + x] : 7) << x << "," << y;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 24; ++x) {
      ASSERT_EQ(wide.u[size_t(y) * 24 + x], x < 17 ? inPlace.u[size_t(y) * 17 + x] : 7) << x << "," << y;
      ASSERT_EQ(wide.v[size_t(y) * 24 + x], x < 17 ? inPlace.v[size_t(y) * 17 + x] : 7) << x << "," << y;
    }
}

TEST(YuvColorCube, MapsGreysAndPrimariesAsTheMatricesSay) {
  // The identity table from one coding to another is a plain conversion between them.
  const YuvColorCube toVideo(identityCube(2), kPc709, kTv709);
  const YuvColorCube to601(identityCube(2), kTv709, kTv601);
  const struct Case {
    const YuvColorCube* table;
    std::array<uint8_t, 3> in, out;
  } cases[] = {
      {&toVideo, {0, 128, 128}, {16, 128, 128}},
      {&toVideo, {255, 128, 128}, {235, 128, 128}},
      {&toVideo, {128, 128, 128}, {126, 128, 128}},
      {&to601, {16, 128, 128}, {16, 128, 128}},
      {&to601, {235, 128, 128}, {235, 128, 128}},
      // BT.709 pure red (R 1, G 0, B 0) is Y' 63, Cb 102, Cr 240; in BT.601, Y' 81, Cb 90, Cr 240.
      {&to601, {63, 102, 240}, {81, 90, 240}},
  };
  for (const Case& c : cases) {
    const std::array<uint8_t, 3> got = c.table->lookUp(c.in[0], c.in[1], c.in[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], c.out[size_t(i)], 1) << int(c.in[0]) << " channel " << i;
  }
  EXPECT_TRUE(YuvColorCube(ColorCube(), kTv709, kTv709).isNull());
}

}  // namespace
