// What each effect draws: the generator, the particle systems' counts, motion and wrap-around in
// frame coordinates, the burst, the flash, the ink wash, the grain, the light leak and the fog.
#include "render/effect_renderer.h"

#include "effect_test_support.h"
#include "render/effect_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tovalen;
using namespace tovalen::effect_test;
namespace ER = tovalen::EffectRenderer;

namespace {


QImage drawn(const EffectPayload& p, double t, double duration = 10, int w = W, int h = H) {
  return placed(ER::render(p, t, duration, w, h), w, h);
}

TEST(EffectGenerator, FirstDrawsOfSeedOneAndTheFlashPeriod) {
  ER::Generator g(1);
  for (double expected : {0.730389558316353, 0.011145148867425575, 0.9925481903086951, 0.8826499592667697, 0.6963003151132724})
    EXPECT_EQ(g.next(), expected);
  EXPECT_EQ(ER::lightningPeriod(1, 1), 5.1911686749490595);
  EXPECT_EQ(ER::lightningPeriod(1, 2), 5.1911686749490595 / 2);
  EXPECT_NE(ER::lightningPeriod(2, 1), ER::lightningPeriod(1, 1));
}

TEST(EffectParticles, CountsAreTakenInSinglePrecisionAndClamped) {
  struct Case {
    float intensity;
    int count, atLeast, expected;
  };
  for (const Case& c : {
           Case{0.7f, ER::kSnow.count, 1, 84},  // a double product would give 83
           Case{0.7f, ER::kRain.count, 1, 140},  // and 139
           Case{0.5f, ER::kSnow.count, 1, 60},
           Case{0.5f, ER::kRain.count, 1, 100},
           Case{0.0f, ER::kPetals.count, 1, 1},
           Case{-3.0f, ER::kRain.count, 1, 1},
           Case{1e9f, ER::kRain.count, 1, 800},  // intensity held at 4
           Case{0.7f, 80, 10, 56},               // the burst
           Case{0.0f, 80, 10, 10},
           Case{1e30f, 80, 10, 320},
       })
    EXPECT_EQ(ER::particleCount(c.intensity, c.count, c.atLeast), c.expected) << c.intensity << " x " << c.count;
  EXPECT_EQ(ER::makeParticles(1, 84, W, H, ER::kSnow).size(), 84u);
}

TEST(EffectParticles, ParticlesOfALowerIntensityAreAPrefixAndStayWhereTheyWere) {
  const auto few = ER::makeParticles(7, 100, W, H, ER::kRain);
  const auto many = ER::makeParticles(7, 200, W, H, ER::kRain);
  for (size_t i = 0; i < few.size(); ++i) {
    EXPECT_EQ(few[i].x0, many[i].x0);
    EXPECT_EQ(few[i].sz, many[i].sz);
  }
  // Rain is not blurred: every streak of intensity 0.5 is still drawn, as opaque, at 1.0.
  const QImage half = drawn(payload(EffectType::rain, 0.5f, 1, 7), 0.3);
  const QImage full = drawn(payload(EffectType::rain, 1.0f, 1, 7), 0.3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_GE(channelAt(full, x, y), channelAt(half, x, y)) << x << "," << y;
  EXPECT_NE(half, full);
}

// A single rain streak (intensity 0 draws exactly one particle, unblurred) falls down the picture
// at 600 px/s times its speed factor and drifts right at sin(0.25) x 80 px/s; leaving the bottom it
// comes back at the top, leaving the right edge it comes back at the left.
TEST(EffectParticles, AStreakFallsDownThePictureAndWrapsAround) {
  const ER::P p = ER::makeParticles(3, 1, W, H, ER::kRain).front();
  const double fall = 600 * p.speed, drift = p.speed * 80 * std::sin(0.25);
  const double toBottom = p.y0 / fall;
  const double toRight = (W - p.x0) / drift;
  for (double t : {0.0, toBottom * 0.5, toBottom + 0.01, toRight + 0.01}) {
    double y = std::fmod(p.y0 - t * fall, H), x = std::fmod(p.x0 + t * drift, W);
    if (y < 0) y += H;
    const QRect ink = inkBounds(drawn(payload(EffectType::rain, 0, 1, 3), t));
    ASSERT_FALSE(ink.isEmpty()) << t;
    // The streak is sz wide and 8 sz tall with its lower-left corner at (x, y), clipped at the top.
    EXPECT_NEAR(ink.x(), x, 1) << t;
    EXPECT_NEAR(ink.y(), y, 1) << t;
    EXPECT_NEAR(ink.y() + ink.height(), std::min(y + 8 * p.sz, double(H)), 1.5) << t;
    EXPECT_LE(ink.width(), std::ceil(p.sz) + 1) << t;
  }
  // After the wrap at the bottom the streak stands near the top of the picture.
  EXPECT_GT(inkBounds(drawn(payload(EffectType::rain, 0, 1, 3), toBottom + 0.01)).y(), H - 10);
  EXPECT_LT(inkBounds(drawn(payload(EffectType::rain, 0, 1, 3), toRight + 0.01)).x(), 3);
}

TEST(EffectParticles, SpeedZeroStandsStillAndFirefliesPulse) {
  for (EffectType type : {EffectType::snow, EffectType::petals, EffectType::rain, EffectType::dust, EffectType::fireflies})
    EXPECT_EQ(drawn(payload(type, 0.5f, 0), 0), drawn(payload(type, 0.5f, 0), 4.5)) << rawValue(type).toStdString();
  // One firefly (unblurred at intensity 0), on a seed that leaves it room to rise.
  uint64_t seed = 1;
  while (ER::makeParticles(seed, 1, W, H, ER::kFireflies).front().y0 > H - 40) ++seed;
  const ER::P p = ER::makeParticles(seed, 1, W, H, ER::kFireflies).front();
  const auto peak = [&](double t) {
    const QImage f = drawn(payload(EffectType::fireflies, 0, 1, seed), t);
    int most = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) most = std::max(most, channelAt(f, x, y));
    return most;
  };
  // Its opacity 0.9 x (0.3 + 0.7 |sin(2T + phase)|) runs between 0.27 and 0.9.
  const double dim = (2 * std::numbers::pi - p.phase) / 2;
  EXPECT_NEAR(peak(dim), 0.27 * 255, 1.5);
  EXPECT_NEAR(peak(dim + std::numbers::pi / 4), 0.9 * 255, 1.5);
  // It rises by 5 px/s times its speed factor.
  const QRect before = inkBounds(drawn(payload(EffectType::fireflies, 0, 1, seed), 1.0));
  const QRect after = inkBounds(drawn(payload(EffectType::fireflies, 0, 1, seed), 3.0));
  EXPECT_NEAR(after.center().y() - before.center().y(), 10 * p.speed, 2.5);
}

TEST(EffectBurst, FliesOutFadesAndSinks) {
  const EffectPayload burst = payload(EffectType::burst, 0.5f);
  // At the start every particle sits in the centre at the intensity's opacity.
  const QImage start = drawn(burst, 0, 3);
  const QRect ink = inkBounds(start);
  EXPECT_TRUE(QRect(W / 2 - 4, H / 2 - 4, 8, 8).contains(ink)) << ink.x() << "," << ink.y();
  // All of them cover the centre pixel; ten faint ones (the fewest) show each one's opacity.
  EXPECT_EQ(channelAt(start, W / 2, H / 2), 255);
  EXPECT_NEAR(channelAt(drawn(payload(EffectType::burst, 0.05f), 0, 3), W / 2, H / 2), 255 * (1 - std::pow(0.95, 10)), 4);
  // Gone from two thirds of the clip on (at speed 1), and at the end.
  for (double t : {2.0, 2.5, 3.0, 4.0}) EXPECT_FALSE(ER::render(burst, t, 3, W, H).has_value()) << t;
  // Half way to the fade: spread out, below the centre on average, fainter.
  const QImage mid = drawn(burst, 0.6, 3);
  EXPECT_GT(inkBounds(mid).width(), 60);
  // A clip of duration 0 divides by 0.001 s.
  EXPECT_EQ(drawn(burst, 0.0005, 0), drawn(burst, 0.0005, 0.001));
  EXPECT_EQ(drawn(burst, 0.0005, -1), drawn(burst, 0.0005, 0.001));
  // At speed 0 the particles stay in the centre, as opaque as at the start.
  EXPECT_EQ(drawn(payload(EffectType::burst, 0.5f, 0), 2.5, 3), start);
  // A duration that is not a number counts as progress 0.
  EXPECT_EQ(drawn(burst, 1, std::nan("")), start);
}

TEST(EffectLightning, FlashesAtTheStartOfEachPeriod) {
  const double period = 5.1911686749490595;
  struct Case {
    float speed;
    double t;
    int alpha;  // 0: no picture
  };
  for (const Case& c : {
           Case{1, 0, 77},  // 0.6 x intensity 0.5
           Case{1, 0.075, 38},
           Case{1, 0.15, 0},
           Case{1, 3, 0},
           Case{1, period + 0.075, 38},
           Case{1, period - 0.01, 0},
           Case{2, period / 2 + 0.075, 38},
           Case{0, 0.075, 38},  // at speed 0 only the first flash
           Case{0, period + 0.075, 0},
       }) {
    const auto flash = ER::render(payload(EffectType::lightning, 0.5f, c.speed), c.t, 10, W, H);
    if (c.alpha == 0) {
      EXPECT_FALSE(flash.has_value()) << c.speed << " " << c.t;
      continue;
    }
    ASSERT_TRUE(flash.has_value()) << c.speed << " " << c.t;
    const QImage f = placed(flash, W, H);
    for (QPoint q : {QPoint(0, 0), QPoint(W - 1, H - 1), QPoint(W / 2, H / 3)}) {
      EXPECT_NEAR(channelAt(f, q.x(), q.y()), c.alpha, 1);
      EXPECT_EQ(channelAt(f, q.x(), q.y(), 0), channelAt(f, q.x(), q.y()));  // white
    }
  }
}

TEST(EffectInkWash, ClearCentreDarkCornersPulsing) {
  const QImage f = drawn(payload(EffectType::inkWash, 0.5f), 0);
  EXPECT_EQ(channelAt(f, W / 2, H / 2), 0);
  // The corner cell measures its lower-left corner, at distance R: v = 1, alpha = 0.4 x 0.5.
  for (QPoint q : {QPoint(0, 0), QPoint(3, 3)}) EXPECT_EQ(channelAt(f, q.x(), q.y()), 51);
  EXPECT_EQ(channelAt(f, 0, 0, 0), 0);  // black
  EXPECT_GT(channelAt(f, W - 1, H - 1), 30);
  EXPECT_EQ(channelAt(f, W - 1, H - 1), channelAt(f, W - 4, H - 4));  // one cell
  EXPECT_NE(f, drawn(payload(EffectType::inkWash, 0.5f), 3));
  EXPECT_EQ(drawn(payload(EffectType::inkWash, 0.5f, 0), 0), drawn(payload(EffectType::inkWash, 0.5f, 0), 3));
}

TEST(EffectPaperGrain, OneDrawPerCellFromTheBottomRowUpwards) {
  // Intensity 4: alpha 0.32; the first draw of seed 1 shades the bottom-left cell, the second the next one.
  const QImage f = drawn(payload(EffectType::paperTexture, 4), 0);
  const double a = 4 * 0.08f;
  EXPECT_EQ(channelAt(f, 0, 0, 0), std::lround((0.8 + (1 - 0.8) * 0.730389558316353) * a * 255));
  EXPECT_EQ(channelAt(f, 1, 1, 0), channelAt(f, 0, 0, 0));
  EXPECT_EQ(channelAt(f, 2, 0, 0), std::lround((0.8 + (1 - 0.8) * 0.011145148867425575) * a * 255));
  EXPECT_EQ(channelAt(f, 0, 0), std::lround(a * 255));
  EXPECT_LT(channelAt(f, 0, 0, 2), channelAt(f, 0, 0, 0));  // warm
  // It does not move, and another seed gives another grain.
  EXPECT_EQ(f, drawn(payload(EffectType::paperTexture, 4), 7));
  EXPECT_NE(f, drawn(payload(EffectType::paperTexture, 4, 1, 2), 0));
}

TEST(EffectLightLeak, GlowsRightOfCentreAndFadesToClear) {
  const QImage f = drawn(payload(EffectType::lightLeak, 0.5f), 0);
  // At time 0 the centre is (0.7 W, 0.5 H) and the radius 0.4 x max(W, H) = 128.
  const int cx = int(0.7 * W), cy = H / 2;
  EXPECT_NEAR(channelAt(f, cx, cy), 0.075 * 255, 1);
  EXPECT_NEAR(channelAt(f, cx, cy, 1), 0.8 * 0.075 * 255, 1);
  EXPECT_NEAR(channelAt(f, cx, cy, 2), 0.3 * 0.075 * 255, 1);
  EXPECT_NEAR(channelAt(f, cx - 64, cy), 0.5 * 0.075 * 255, 1);
  EXPECT_EQ(channelAt(f, 0, 0), 0);
  EXPECT_EQ(channelAt(f, cx - 130, cy), 0);
  EXPECT_NE(f, drawn(payload(EffectType::lightLeak, 0.5f), 4));
  EXPECT_EQ(drawn(payload(EffectType::lightLeak, 0.5f, 0), 4), f);
}

TEST(EffectFog, BandsThinOutTowardsTheTopAndScaleWithAPortraitFrame) {
  const int w = 1080, h = 1920;
  const auto fog = ER::render(payload(EffectType::fog, 1), 0, 10, w, h);
  ASSERT_TRUE(fog.has_value());
  ASSERT_EQ(fog->image.size(), QSize(w, h));
  ASSERT_EQ(fog->origin, QPointF(0, 0));
  // At time 0 band k is centred at height (0.1 + 0.18 k + 0.05 sin(1.2 k)) x H, with opacity
  // 0.12 x (1 - 0.15 k).
  const auto bandY = [&](int k) { return int(h * (0.1 + 0.18 * k + 0.05 * std::sin(1.2 * k))); };
  const auto alphaOf = [&](int k) { return channelAt(fog->image, w / 2, bandY(k)); };
  for (int k = 0; k < 4; ++k) EXPECT_GT(alphaOf(k), alphaOf(k + 1)) << k;
  EXPECT_NEAR(alphaOf(0), 0.12 * 255, 2);
  EXPECT_EQ(channelAt(fog->image, w / 2, bandY(0), 0), alphaOf(0));  // white
  // Between two bands the fog thins.
  EXPECT_LT(channelAt(fog->image, w / 2, (bandY(0) + bandY(1)) / 2), alphaOf(1));
}

TEST(EffectIntensityZero, ParticlesDrawOneUnblurredOthersNothing) {
  for (EffectType type : {EffectType::snow, EffectType::petals, EffectType::rain, EffectType::dust, EffectType::fireflies}) {
    const QRect ink = inkBounds(drawn(payload(type, 0), 1));
    EXPECT_FALSE(ink.isEmpty()) << rawValue(type).toStdString();
    EXPECT_LE(ink.width(), 16) << rawValue(type).toStdString();
    EXPECT_LE(ink.height(), 20) << rawValue(type).toStdString();
  }
  for (EffectType type : {EffectType::burst, EffectType::lightning, EffectType::inkWash, EffectType::paperTexture,
                          EffectType::lightLeak, EffectType::fog})
    EXPECT_TRUE(transparent(drawn(payload(type, 0), 0))) << rawValue(type).toStdString();
}

}  // namespace
