// The colour kernels of the looks: the table kernel against its own trilinear reference (8-bit
// path and semi-transparent pixels), the order of the colour controls, the sign of the
// temperature shift, the vignette (also drawn by two threads at once), lines, multiply and dots.
#include "platform/image/color_cube.h"
#include "platform/image/color_filters.h"
#include "platform/image/photo_effects.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using namespace tovalen::image;

namespace {

using Rgba = std::array<int, 4>;

// Writes the four bytes of C as they stand, in R, G, B, A order. The format is premultiplied, so a
// caller passes colour already scaled by alpha: half-transparent mid-grey is {64, 64, 64, 128},
// not {128, 128, 128, 128}.
QImage filled(int w, int h, Rgba c) {
  QImage img(w, h, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uchar* p = img.scanLine(y) + 4 * x;
      for (int i = 0; i < 4; ++i) p[i] = uchar(c[size_t(i)]);
    }
  return img;
}

// Gives the stored premultiplied bytes and does not divide by alpha, so expectations on
// translucent pixels are in premultiplied steps too.
Rgba pixel(const QImage& img, int x, int y) {
  const uchar* p = img.constScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// A smooth, clearly non-linear table.
ColorCube bentCube(int n) {
  // The terms that mix channels make a swapped axis show. Blue reaches 1.2 at r = g = 1, b = 0,
  // which is why the test clamps what it looks up before comparing.
  return ColorCube::fromFunction(n, [](float r, float g, float b) {
    return std::array<float, 3>{0.1f + 0.8f * r * r, std::sqrt(g) * 0.9f + 0.05f * b, 1.0f - 0.7f * b + 0.2f * r * g};
  });
}

}  // namespace

TEST(ColorFiltersTest, TheTableKernelMatchesTrilinearLookupOnOpaqueAndTranslucentPixels) {
  // Size 1 has no neighbouring entry to interpolate towards and size 2 has only the corners of the
  // colour space; 33 is the dimension of the photo effect tables.
  for (int n : {1, 2, 17, 33}) {
    const ColorCube cube = bentCube(n);
    // Seeded with the table size, so a failure comes back with the same pixels on the next run.
    std::mt19937 random(n);
    QImage img(64, 16, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        uchar* p = img.scanLine(y) + 4 * x;
        p[3] = uchar(y < 8 ? 255 : random() % 256);  // the lower half translucent
        // Colour is drawn from 0 to alpha, as premultiplied pixels require: an alpha of 100 allows
        // 0 to 100. A clear pixel has to be all zeros.
        for (int c = 0; c < 3; ++c) p[c] = uchar(p[3] == 0 ? 0 : random() % (p[3] + 1));
      }
    QImage out = img;
    applyColorCube(out, cube);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const Rgba in = pixel(img, x, y), got = pixel(out, x, y);
        ASSERT_EQ(got[3], in[3]);
        // Handled before the division by alpha below, which a clear pixel would turn into a
        // division by zero.
        if (in[3] == 0) {
          EXPECT_EQ(got, (Rgba{0, 0, 0, 0}));
          continue;
        }
        const float a = float(in[3]);
        // The table is looked up by the pixel's own colour: 50 stored under alpha 100 is looked up
        // at 0.5, and the result is multiplied by 100 again. The tolerance of 0.51 is the half
        // step of rounding to a byte plus a little for float error.
        const std::array<float, 3> want = cube.lookUp(in[0] / a, in[1] / a, in[2] / a);
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(got[size_t(c)], std::clamp(want[size_t(c)], 0.0f, 1.0f) * a, 0.51) << "n " << n << " at " << x << "," << y;
      }
  }
}

// The affine and temperature kernels run eight opaque pixels at a time where they can: rows of
// an odd width, some all opaque and some with translucent and clear pixels among the opaque
// ones, against the maths of each pixel in double precision (within one step).
TEST(ColorFiltersTest, ColourStepsMatchTheirMathsOnEveryKindOfPixel) {
  const auto srgbToLinear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const auto linearToSrgb = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  const ColorAffine controls = ColorAffine::colorControls(1.3, 0.05, 1.2);
  // Made from the same two neutrals as the chain's temperature step below, so the test checks how
  // the kernel applies the matrix, not the matrix itself.
  const auto warm = temperatureAndTintMatrix({6500, 0}, {4800, 12});
  // The maths takes and returns colour that is not premultiplied, and may leave 0 to 1; the
  // comparison clamps it and multiplies by alpha.
  struct Step {
    const char* what;
    ColorChain chain;
    std::function<std::array<double, 3>(const std::array<double, 3>&)> maths;
  };
  const std::vector<Step> steps = {
      {"controls", ColorChain().affine(controls),
       [&](const std::array<double, 3>& u) {
         std::array<double, 3> out{};
         for (size_t c = 0; c < 3; ++c)
           out[c] = controls.m[c][0] * u[0] + controls.m[c][1] * u[1] + controls.m[c][2] * u[2] + controls.m[c][3];
         return out;
       }},
      {"temperature", ColorChain().temperatureAndTint({6500, 0}, {4800, 12}),
       [&](const std::array<double, 3>& u) {
         std::array<double, 3> out{};
         for (size_t c = 0; c < 3; ++c) {
           double l = 0;
           // The matrix mixes linear light, so each channel is decoded from sRGB before the sum
           // and encoded again after it.
           for (size_t k = 0; k < 3; ++k) l += warm[c][k] * srgbToLinear(u[k]);
           out[c] = linearToSrgb(std::clamp(l, 0.0, 1.0));
         }
         return out;
       }},
  };
  std::mt19937 random(7);
  // 61 pixels are seven groups of eight and five left over, so both the grouped path and the
  // remainder of a row are covered.
  QImage img(61, 9, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      uchar* p = img.scanLine(y) + 4 * x;
      // Rows 0 to 4 are opaque throughout. In rows 5 to 8 each fifth column gets a random alpha,
      // so any eight neighbours there include at least one such pixel.
      p[3] = uchar(y < 5 || x % 5 ? 255 : random() % 256);
      for (int c = 0; c < 3; ++c) p[c] = uchar(p[3] == 0 ? 0 : random() % (p[3] + 1));
    }
  for (const Step& step : steps) {
    QImage out = img;
    step.chain.run(out);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const Rgba in = pixel(img, x, y), got = pixel(out, x, y);
        ASSERT_EQ(got[3], in[3]);
        if (in[3] == 0) {
          EXPECT_EQ(got, (Rgba{0, 0, 0, 0}));
          continue;
        }
        const double a = in[3];
        const std::array<double, 3> want = step.maths({std::min(1.0, in[0] / a), std::min(1.0, in[1] / a), std::min(1.0, in[2] / a)});
        for (size_t c = 0; c < 3; ++c)
          EXPECT_NEAR(got[c], std::clamp(want[c], 0.0, 1.0) * a, 1.0) << step.what << " at " << x << "," << y << " channel " << c;
      }
  }
}

TEST(ColorFiltersTest, ColorControlsSaturateThenBrightenThenContrast) {
  // (0.8, 0.4, 0.2): luma 0.4706; saturation 2 gives (1.1294, 0.3294, -0.0706), brightness 0.1
  // adds, contrast 2 doubles the distance from 0.5 -> (1.9588, 0.3588, -0.4412), then clamped.
  const ColorAffine m = ColorAffine::colorControls(2, 0.1, 2);
  const float in[3] = {0.8f, 0.4f, 0.2f};
  const float want[3] = {1.9588f, 0.3588f, -0.4412f};
  // The matrix alone does not clamp, so red above 1 and blue below 0 are expected here; only the
  // pixels drawn below are cut to range.
  for (size_t row = 0; row < 3; ++row)
    EXPECT_NEAR(m.m[row][0] * in[0] + m.m[row][1] * in[1] + m.m[row][2] * in[2] + m.m[row][3], want[row], 1e-4);
  QImage img = filled(2, 2, {204, 102, 51, 255});
  applyColorAffine(img, m);
  // Green is 0.3588 x 255 = 91.5, just under the half, so it rounds to 91; red and blue are
  // clamped to 255 and 0.
  EXPECT_EQ(pixel(img, 0, 0), (Rgba{255, 91, 0, 255}));
  EXPECT_TRUE(ColorAffine::colorControls(1, 0, 1).isIdentity());
  // Half-transparent pixels are graded on their own colour: grey stays grey under saturation.
  QImage half = filled(1, 1, {64, 64, 64, 128});
  applyColorAffine(half, ColorAffine::colorControls(3, 0, 1));
  EXPECT_EQ(pixel(half, 0, 0), (Rgba{64, 64, 64, 128}));
}

TEST(ColorFiltersTest, ATargetNeutralBelowTheSourceNeutralWarmsThePicture) {
  QImage grey = filled(4, 4, {128, 128, 128, 255});
  QImage warm = grey, cool = grey, same = grey;
  applyTemperatureAndTint(warm, {6500, 0}, {5000, 0});
  applyTemperatureAndTint(cool, {6500, 0}, {9000, 0});
  applyTemperatureAndTint(same, {6500, 0}, {6500, 0});
  const Rgba w = pixel(warm, 1, 1), c = pixel(cool, 1, 1);
  // A margin of five steps keeps a mere rounding difference from passing as warming.
  EXPECT_GT(w[0], 128 + 5);
  EXPECT_LT(w[2], 128 - 5);
  EXPECT_LT(c[0], 128);
  EXPECT_GT(c[2], 128);
  EXPECT_EQ(pixel(same, 1, 1), (Rgba{128, 128, 128, 255}));
  // Tint moves across the locus: positive towards magenta (less green).
  QImage magenta = grey;
  // Equal temperatures leave the tint as the one difference between the two neutrals.
  applyTemperatureAndTint(magenta, {6500, 0}, {6500, 30});
  EXPECT_LT(pixel(magenta, 0, 0)[1], pixel(magenta, 0, 0)[0]);
}

TEST(ColorFiltersTest, TheVignetteDarkensTheCornersAndIsTheSameFromTwoThreads) {
  const QImage white = filled(200, 100, {255, 255, 255, 255});
  QImage a = white, b = white;
  // The thread writes b while this one writes a, so b may not be read before the join. Both start
  // as copies sharing the pixels of white, which QImage separates at the first write.
  std::thread other([&] { applyVignette(b, 1.0, 1.0); });
  applyVignette(a, 1.0, 1.0);
  other.join();
  EXPECT_EQ(a, b);
  EXPECT_GE(pixel(a, 100, 50)[0], 254);
  EXPECT_LT(pixel(a, 0, 0)[0], 140);
  EXPECT_EQ(pixel(a, 0, 0)[3], 255);
  QImage wide = white;
  applyVignette(wide, 1.0, 2.0);  // a larger radius darkens less
  EXPECT_GT(pixel(wide, 0, 0)[0], pixel(a, 0, 0)[0]);
  // Starts at 100 because white has no room left to become brighter.
  QImage dark = filled(200, 100, {100, 100, 100, 255});
  applyVignette(dark, -1.0, 1.0);  // a negative intensity brightens
  EXPECT_GT(pixel(dark, 0, 0)[0], 100);
}

TEST(ColorFiltersTest, LinesFollowEdgesAndMultiplyDarkensOnlyWhereTheyAre) {
  // Left half black, right half white: one vertical edge in the middle.
  QImage step = filled(40, 10, {0, 0, 0, 255});
  // Setting all four bytes to 255 makes the white opaque as well.
  for (int y = 0; y < 10; ++y)
    for (int x = 20; x < 40; ++x) std::memset(step.scanLine(y) + 4 * x, 255, 4);
  LineOverlayParameters k;
  k.threshold = 0.35;
  const QImage lines = lineOverlay(step, k);
  EXPECT_EQ(pixel(lines, 20, 5), (Rgba{0, 0, 0, 255}));
  // Away from the edge the overlay is clear rather than white, and the multiply below relies on
  // this to leave the background alone.
  EXPECT_EQ(pixel(lines, 5, 5), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(lines, 35, 5), (Rgba{0, 0, 0, 0}));

  QImage background = filled(40, 10, {200, 100, 50, 255});
  // The second image is both the background and the result; the lines are only read.
  multiplyBlend(lines, background);
  EXPECT_EQ(pixel(background, 20, 5), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(pixel(background, 35, 5), (Rgba{200, 100, 50, 255}));
  // Over a clear background the input shows as it is; a half-grey input halves the colour.
  QImage clear = filled(1, 1, {0, 0, 0, 0});
  multiplyBlend(filled(1, 1, {10, 20, 30, 255}), clear);
  EXPECT_EQ(pixel(clear, 0, 0), (Rgba{10, 20, 30, 255}));
  QImage red = filled(1, 1, {200, 0, 0, 255});
  multiplyBlend(filled(1, 1, {128, 128, 128, 255}), red);
  // 200 x 128 / 255 = 100.4, stored as 100.
  EXPECT_EQ(pixel(red, 0, 0), (Rgba{100, 0, 0, 255}));
}

TEST(ColorFiltersTest, TheDotScreenKeepsWhiteAndBlackAndMixesGrey) {
  const QImage white = dotScreen(filled(30, 30, {255, 255, 255, 255}), {15, 15}, 0, 6);
  const QImage black = dotScreen(filled(30, 30, {0, 0, 0, 255}), {15, 15}, 0.3, 6);
  const QImage grey = dotScreen(filled(30, 30, {128, 128, 128, 255}), {15, 15}, 0, 6);
  int whites = 0, blacks = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      EXPECT_EQ(pixel(white, x, y), (Rgba{255, 255, 255, 255}));
      EXPECT_EQ(pixel(black, x, y), (Rgba{0, 0, 0, 255}));
      // Only pure white and pure black are counted, so in-between pixels at the rims of dots count
      // for neither. Of 900 pixels, each must have more than 100.
      whites += pixel(grey, x, y)[0] == 255;
      blacks += pixel(grey, x, y)[0] == 0;
    }
  EXPECT_GT(whites, 100);
  EXPECT_GT(blacks, 100);
  EXPECT_EQ(pixel(grey, 15, 15)[0], 0);  // a dot at the centre of the screen
}

TEST(ColorFiltersTest, PhotoEffectTablesKeepClearPixelsClearAndNoirIsGrey) {
  QImage img = filled(2, 1, {0, 0, 0, 0});
  // The offset of four bytes skips the first pixel, which stays clear; the second becomes an
  // opaque colour with three different channels, so turning it grey is a visible change.
  std::memcpy(img.scanLine(0) + 4, std::array<uchar, 4>{200, 40, 90, 255}.data(), 4);
  for (PhotoEffect e : {PhotoEffect::noir, PhotoEffect::chrome, PhotoEffect::instant, PhotoEffect::fade, PhotoEffect::process}) {
    // Each effect starts from the untouched picture, so the tables do not build on one another.
    QImage out = img;
    applyColorCube(out, photoEffectCube(e));
    EXPECT_EQ(photoEffectCube(e).dimension(), 33);
    EXPECT_EQ(pixel(out, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_NE(pixel(out, 1, 0), pixel(img, 1, 0));
    if (e == PhotoEffect::noir) {
      EXPECT_EQ(pixel(out, 1, 0)[0], pixel(out, 1, 0)[1]);
      EXPECT_EQ(pixel(out, 1, 0)[1], pixel(out, 1, 0)[2]);
    }
  }
}
