// What keeps the effect renderer sound: the same pictures on every call and on several threads at
// once, stored payloads outside the sane range, and the blurs that stand in for a whole-picture
// Gaussian blur.
#include "render/effect_renderer.h"

#include "effect_test_support.h"
#include "render/effect_canvas.h"
#include "render/effect_drawing.h"
#include "platform/image/image_blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace tovalen;
using namespace tovalen::effect_test;
namespace ER = tovalen::EffectRenderer;

namespace {

// The quiet NaN and the infinity are doubles for the time argument. Intensity and speed are floats
// and get their own constants in the test that spoils them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The order matters: renderAll pushes three frames per entry, so the tests find the effect of
// frame i at kAllEffects[i / 3] and its moment at i % 3. Frame 10, for example, is the second
// moment of lightning, entry 3.
const std::vector<EffectType> kAllEffects = {EffectType::snow, EffectType::petals, EffectType::rain,
                                             EffectType::lightning, EffectType::burst, EffectType::dust,
                                             EffectType::fireflies, EffectType::inkWash, EffectType::paperTexture,
                                             EffectType::lightLeak, EffectType::fog};

// Every effect at three moments within the first flash, as placed frames.
std::vector<QImage> renderAll(uint64_t seed) {
  std::vector<QImage> frames;
  // The moments must stay below 0.15 s, where the flash has faded and lightning would give no
  // layer at all. The clip length of 2 s keeps the burst visible this early.
  for (EffectType type : kAllEffects)
    for (double t : {0.02, 0.1, 0.14})
      frames.push_back(placed(ER::render(payload(type, 0.8f, 1.3f, seed, RGBColor{0.9, 0.4, 0.2, 1}), t, 2, W, H), W, H));
  return frames;
}

TEST(EffectDeterminism, SameInputsSamePicturesOnEveryThread) {
  const std::vector<QImage> serial = renderAll(42);
  // Without this check two blank pictures would count as equal, and the comparisons below would
  // prove nothing.
  for (size_t i = 0; i < serial.size(); ++i)
    EXPECT_FALSE(transparent(serial[i])) << rawValue(kAllEffects[i / 3]).toStdString() << " #" << i % 3;
  EXPECT_EQ(renderAll(42), serial);
  // Each thread fills a vector of its own, and both are joined before the vectors are read, so the
  // renderer is the only code under test that the threads share.
  std::vector<QImage> a, b;
  std::thread first([&] { a = renderAll(42); });
  std::thread second([&] { b = renderAll(42); });
  first.join();
  second.join();
  EXPECT_EQ(a, serial);
  EXPECT_EQ(b, serial);
}

TEST(EffectDeterminism, AnotherSeedAnotherLayout) {
  const std::vector<QImage> one = renderAll(42), other = renderAll(43);
  for (size_t i = 0; i < one.size(); ++i) {
    const EffectType type = kAllEffects[i / 3];
    // The flash period is the seed's too, but both seeds flash at these moments.
    const bool seeded = type != EffectType::inkWash && type != EffectType::lightLeak && type != EffectType::fog &&
                        type != EffectType::lightning;
    // The comparison works both ways: a seeded effect has to differ at each of the three moments,
    // and an unseeded one has to stay identical to the byte.
    EXPECT_EQ(one[i] != other[i], seeded) << rawValue(type).toStdString() << " #" << i % 3;
  }
}

TEST(EffectLimits, NonFiniteValuesHaveNoPicture) {
  struct Case {
    float intensity, speed;
    double t;
    int width, height;
  };
  const float nanf = std::numeric_limits<float>::quiet_NaN(), inff = std::numeric_limits<float>::infinity();
  for (EffectType type : kAllEffects)
    for (const Case& c : {
             // Either a single argument is unusable or, in the overflow row, two finite ones are
             // unusable together: 3e38 fits a float and 1e300 a double, but their product of 3e338
             // is beyond the largest double, about 1.8e308.
             Case{nanf, 1, 0, W, H},
             Case{inff, 1, 0, W, H},
             Case{-inff, 1, 0, W, H},
             Case{0.5f, nanf, 0, W, H},
             Case{0.5f, -inff, 0, W, H},
             Case{0.5f, 1, kNaN, W, H},
             Case{0.5f, 1, kInf, W, H},
             Case{0.5f, 3e38f, 1e300, W, H},  // the scaled time overflows
             Case{0.5f, 1, 0, 0, H},
             Case{0.5f, 1, 0, W, -4},
         })
      EXPECT_FALSE(ER::render(payload(type, c.intensity, c.speed), c.t, 2, c.width, c.height).has_value())
          << rawValue(type).toStdString() << " intensity " << c.intensity << " speed " << c.speed << " t " << c.t
          << " size " << c.width << "x" << c.height;
}

TEST(EffectLimits, HugeIntensitiesAreHeldAtFourAndBlursCapped) {
  for (EffectType type : kAllEffects)
    for (float huge : {5.0f, 1e9f, std::numeric_limits<float>::max()})
      EXPECT_EQ(placed(ER::render(payload(type, huge), 0.05, 2, W, H), W, H),
                placed(ER::render(payload(type, 4), 0.05, 2, W, H), W, H))
          << rawValue(type).toStdString() << " " << huge;
  // Negative intensities draw as 0.
  EXPECT_EQ(placed(ER::render(payload(EffectType::snow, -7), 1, 2, W, H), W, H),
            placed(ER::render(payload(EffectType::snow, 0), 1, 2, W, H), W, H));
  // The radius is atOne times the intensity, with the intensity first held to 0..4 and the result
  // then capped at 60. So 30 x 4 = 120 becomes 60, while 4 x 1e20 becomes 4 x 4 = 16 and never
  // meets the cap.
  struct Case {
    double atOne;
    float intensity;
    double expected;
  };
  for (const Case& c : {Case{1.0, 0.5f, 0.5}, Case{30, 0.5f, 15}, Case{3.0, 0, 0}, Case{30, 2, 60}, Case{30, 4, 60},
                        Case{4.0, 1e20f, 16}, Case{30, -1, 0}})
    EXPECT_EQ(ER::blurRadius(c.atOne, c.intensity), c.expected) << c.atOne << " x " << c.intensity;
}

TEST(EffectLimits, TinyFramesGetLayersWithinThem) {
  for (EffectType type : kAllEffects)
    for (QSize size : {QSize(1, 1), QSize(3, 2), QSize(2, 700)}) {
      const auto layer = ER::render(payload(type, 4), 0.05, 2, size.width(), size.height());
      // An effect may have nothing to draw on so small a frame; only a layer that does exist has
      // to lie within it.
      if (!layer) continue;
      const QRectF placedAt(layer->origin, QSizeF(layer->image.size()));
      // A layer that exactly fills the frame passes, since contains accepts shared edges. An empty
      // image would fail, since QRectF never contains a rectangle without area.
      EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(size)).contains(placedAt))
          << rawValue(type).toStdString() << " " << size.width() << "x" << size.height();
    }
}

TEST(EffectLimits, ColoursOutsideTheUnitRangeAreHeld) {
  // Each component is held by itself: NaN counts as 0, 7 as 1 and -2 as 0.
  const EffectPayload odd = payload(EffectType::snow, 0.5f, 1, 1, RGBColor{kNaN, 7, -2, kNaN});
  const EffectPayload held = payload(EffectType::snow, 0.5f, 1, 1, RGBColor{0, 1, 0, 0});
  EXPECT_EQ(placed(ER::render(odd, 1, 2, W, H), W, H), placed(ER::render(held, 1, 2, W, H), W, H));
}

// A picture with a few dots, some near the edges, where the replicated border shows.
QImage dots() {
  QImage image = ER::transparentBitmap(300, 200);
  for (QPoint p : {QPoint(0, 0), QPoint(150, 100), QPoint(299, 3), QPoint(64, 127), QPoint(200, 199)})
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) {
        // Dots that would cross the right or bottom edge are squeezed onto it: the one at (299, 3)
        // only paints column 299.
        const int x = std::min(p.x() + dx, 299), y = std::min(p.y() + dy, 199);
        uint8_t* px = image.scanLine(y) + 4 * x;
        px[0] = 200, px[1] = 100, px[2] = 50, px[3] = 220;
      }
  return image;
}

TEST(EffectBlur, BlurNearThePaintEqualsTheWholePictureBlurred) {
  QImage source = dots();
  // These rectangles must enclose every pixel that dots() paints, because blurNear is told of no
  // other paint. The two at the far edges are shifted inwards, to columns 297..299 and rows
  // 197..199, to stay inside the picture.
  const std::vector<QRect> covered = {QRect(0, 0, 3, 3), QRect(150, 100, 3, 3), QRect(297, 3, 3, 3),
                                      QRect(64, 127, 3, 3), QRect(200, 197, 3, 3)};
  for (double sigma : {0.5, 1.5, 2.0, 3.9}) {
    // Both blurs work in place, so each sigma starts from fresh deep copies of the source.
    QImage whole = source.copy();
    image::gaussianBlur(whole, sigma, sigma);
    QImage near = source.copy();
    ER::blurNear(near, sigma, covered);
    const Difference d = difference(near, whole);
    EXPECT_EQ(d.most, 0) << "sigma " << sigma << " at " << d.where.x() << "," << d.where.y();
  }
}

// The fog's wide blur is drawn small and enlarged; next to an exact blur at full resolution it
// must look the same: within 2 % (5 levels) anywhere, the most near the clamped edges.
TEST(EffectBlur, AWideBlurThroughASmallBitmapMatchesTheExactOne) {
  for (double sigma : {4.0, 15.0, 30.0}) {
    const QRect frame(0, 0, 640, 360);
    // The same shapes go into both canvases; sigma 0 leaves the first one sharp, to be blurred
    // exactly afterwards.
    ER::EffectCanvas sharp(frame, 0), soft(frame, sigma);
    for (ER::EffectCanvas* c : {&sharp, &soft}) {
      // This ellipse runs from x = -64 to 704, past both sides of the frame, and the bar below
      // spans its full height, so paint meets the borders where the two methods differ most.
      c->fillEllipse(QRectF(-64, 40, 768, 54), QColor::fromRgbF(1, 1, 1, 0.12f));
      c->fillEllipse(QRectF(100, 200, 200, 120), QColor::fromRgbF(1, 0.5f, 0.2f, 0.8f));
      c->fillRect(QRectF(500, 0, 30, 360), QColor::fromRgbF(0.2f, 0.2f, 1, 0.5f));
    }
    auto exact = sharp.finish();
    const auto approx = soft.finish();
    ASSERT_TRUE(exact && approx);
    // difference() only compares the area both pictures share, so a layer of the wrong size has to
    // be caught here.
    ASSERT_EQ(approx->image.size(), frame.size());
    image::gaussianBlur(exact->image, sigma, sigma);
    const Difference d = difference(exact->image, approx->image);
    EXPECT_LE(d.most, 5) << "sigma " << sigma << " at " << d.where.x() << "," << d.where.y();
  }
}

}  // namespace
