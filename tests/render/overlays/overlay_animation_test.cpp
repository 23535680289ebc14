/*
 * Checks the motion curves of animated overlays and how layers carry them. animationParameters()
 * turns a kind, the seconds since the layer's start and a length L into an offset, a scale and an
 * angle; animationTransform() makes these a map about an anchor, in frame space with y up. Text
 * and shape layers hand that map on in their transform for a later stage to apply, emoji layers
 * have the motion in their pixels, and drawings do not move.
 */
#include "overlay_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tovalen;
using namespace tovalen::overlaytest;

namespace {

// The loops below cover just the kinds listed here, so a new animation has to be added to be
// tested.
constexpr TrackAnimation kAll[] = {TrackAnimation::none,  TrackAnimation::bounce, TrackAnimation::pulse,
                                   TrackAnimation::float_, TrackAnimation::spin,  TrackAnimation::wiggle,
                                   TrackAnimation::shake};

// At time 0 the offset, scale and angle must be those of a still layer, or an overlay would jump
// as it appears.
TEST(OverlayAnimation, EveryCurveStartsAtRest) {
  for (TrackAnimation a : kAll) EXPECT_TRUE(animationParameters(a, 0, 250).isIdentity()) << rawValue(a).toStdString();
}

TEST(OverlayAnimation, SpinTurnsCounterClockwiseOncePerSecond) {
  // A full turn per second makes 0.25 s a quarter of 2 pi, which is pi / 2.
  const AnimationParameters p = animationParameters(TrackAnimation::spin, 0.25, 100);
  EXPECT_EQ(p.r, std::numbers::pi / 2);
  const QPointF c(400, 300);
  const QTransform m = animationTransform(p, c);
  // In frame space (y up) a quarter turn counter-clockwise takes +x to +y, and the anchor stays.
  const QPointF right = m.map(c + QPointF(10, 0));
  EXPECT_NEAR(right.x(), 400, 1e-9);
  EXPECT_NEAR(right.y(), 310, 1e-9);
  EXPECT_EQ(m.map(c), c);
  // After a whole second the angle may be kept as 2 pi or wrapped to 0; the remainder accepts
  // either.
  EXPECT_NEAR(std::fmod(animationParameters(TrackAnimation::spin, 1, 100).r, 2 * std::numbers::pi), 0, 1e-12);
}

TEST(OverlayAnimation, BounceHopsStraightUp) {
  const double L = 200;
  // The hop peaks at pi / 6 s and is down again at pi / 3 s, as 0.3 L |sin 3t| does. With L = 200
  // the peak is 60 px, so (70, 20) goes to (70, 80). Its x stays although it lies off the anchor,
  // which shows that nothing is scaled or turned.
  const AnimationParameters top = animationParameters(TrackAnimation::bounce, std::numbers::pi / 6, L);
  EXPECT_NEAR(top.dy, 0.3 * L, 1e-12);
  EXPECT_EQ(top.dx, 0);
  const QPointF q = animationTransform(top, QPointF(50, 50)).map(QPointF(70, 20));
  EXPECT_NEAR(q.x(), 70, 1e-12);
  EXPECT_NEAR(q.y(), 20 + 0.3 * L, 1e-12);
  EXPECT_NEAR(animationParameters(TrackAnimation::bounce, std::numbers::pi / 3, L).dy, 0, 1e-12);
}

TEST(OverlayAnimation, ShakeStaysWithinFourByThreePixels) {
  // Two very different lengths show that the limits are in pixels and do not grow with the layer.
  // The samples cover 0 s to 10 s in steps of 0.5 ms.
  for (double L : {10.0, 1e6}) {
    for (int i = 0; i <= 20000; ++i) {
      const AnimationParameters p = animationParameters(TrackAnimation::shake, i * 0.0005, L);
      ASSERT_LE(std::abs(p.dx), 4);
      ASSERT_LE(std::abs(p.dy), 3);
      ASSERT_EQ(p.s, 1);
      ASSERT_EQ(p.r, 0);
    }
  }
}

TEST(OverlayAnimation, OffsetIsAppliedBeforeScaleAndRotation) {
  // Float at t = 1: s = 1 + 0.05 sin 2, dy = 0.15 L sin 1.5; the drift is scaled with the layer.
  const AnimationParameters p = animationParameters(TrackAnimation::float_, 1, 100);
  EXPECT_NEAR(p.s, 1 + 0.05 * std::sin(2.0), 1e-15);
  EXPECT_NEAR(p.dy, 15 * std::sin(1.5), 1e-12);
  const QPointF c(10, 20), q(30, 50);
  // The order shows in y: q lies 30 above the anchor and the drift is about 14.96, so scaling
  // their sum by about 1.0455 gives 20 + 47.01 = 67.01. Adding the drift after scaling would give
  // about 66.33.
  const QPointF expected = c + p.s * (q - c + QPointF(p.dx, p.dy));
  const QPointF got = animationTransform(p, c).map(q);
  EXPECT_NEAR(got.x(), expected.x(), 1e-9);
  EXPECT_NEAR(got.y(), expected.y(), 1e-9);
}

TEST(OverlayAnimation, LayersAtTheirStartAreTheUnanimatedLayers) {
  for (TrackAnimation a : kAll) {
    EditorTrack text = textTrack(QStringLiteral("Hop"));
    EditorTrack shape = shapeTrack(ShapeType::ellipse, 3);
    EditorTrack emoji = emojiTrack(QString::fromUtf8("\U0001F3AC"), 0.3, a);
    // The still layers are drawn before any start time or animation is set. The emoji's kind is
    // already set in its track, so its still layer comes from a second track without one.
    const auto still = std::make_tuple(drawTextLayer(text, smallFrame(), at(2)), drawShapeLayer(shape, smallFrame(), at(2)),
                                       drawEmojiLayer(emojiTrack(QString::fromUtf8("\U0001F3AC")), smallFrame(), at(2)));
    // Start and drawing time are both 2 s, so the curves are asked for 0 s, where they rest.
    for (EditorTrack* t : {&text, &shape, &emoji}) t->startTimeInTimeline = at(2);
    text.overlayAnimation = a;
    shape.overlayAnimation = a;
    const auto text0 = drawTextLayer(text, smallFrame(), at(2));
    EXPECT_TRUE(sameLayer(text0, std::get<0>(still))) << rawValue(a).toStdString();
    // A layer at rest has no transform at all, not an identity one.
    EXPECT_FALSE(text0->transform) << rawValue(a).toStdString();
    EXPECT_TRUE(sameLayer(drawShapeLayer(shape, smallFrame(), at(2)), std::get<1>(still))) << rawValue(a).toStdString();
    EXPECT_TRUE(sameLayer(drawEmojiLayer(emoji, smallFrame(), at(2)), std::get<2>(still))) << rawValue(a).toStdString();
  }
}

TEST(OverlayAnimation, TextAndShapeLayersCarryTheirMapAboutTheirPosition) {
  EditorTrack t = textTrack(QStringLiteral("Spin"), 24, {0.5, 0.2});
  t.normalizedTextPosition = {0.25, 0.25};
  t.overlayAnimation = TrackAnimation::bounce;
  t.startTimeInTimeline = at(1);
  // The fine timescale keeps the rounding of pi / 6 below a microsecond, well within the 1e-3 px
  // allowed for the height.
  const MediaTime time = at(1) + MediaTime::fromSeconds(std::numbers::pi / 6, 600000);
  const auto layer = drawTextLayer(t, smallFrame(), time);
  ASSERT_TRUE(layer && layer->transform);
  // The anchor is (80, 135) in the frame; the hop is 0.3 of the box height before any growth (36 px).
  const QPointF lifted = layer->transform->map(QPointF(80, 135));
  // The position 0.25, 0.25 counts from the top, so in a 320 x 180 frame it is x = 80 and, with y
  // up, 180 - 45 = 135. The box is 0.2 of 180 = 36 px high, which makes the hop 10.8 px.
  EXPECT_NEAR(lifted.x(), 80, 1e-9);
  EXPECT_NEAR(lifted.y(), 135 + 0.3 * 36, 1e-3);
  EditorTrack s = shapeTrack(ShapeType::rectangle, 0);
  s.overlayAnimation = TrackAnimation::spin;
  const auto shape = drawShapeLayer(s, smallFrame(), at(0.25));
  ASSERT_TRUE(shape && shape->transform);
  EXPECT_EQ(*shape->transform, animationTransform(animationParameters(TrackAnimation::spin, 0.25, 72), QPointF(160, 90)));
  // Drawings have no animation, so their layer carries no map at any time.
  EXPECT_FALSE(drawDrawingLayer(drawingTrack({stroke(DrawingTool::pen, 4, {{0.1, 0.1}, {0.9, 0.9}})}), smallFrame(), at(0.25))
                   ->transform);
}

TEST(OverlayAnimation, EmojiMoveWhileTheyAreDrawn) {
  const QString clapper = QString::fromUtf8("\U0001F3AC");
  const auto rest = drawEmojiLayer(emojiTrack(clapper), smallFrame(), at(std::numbers::pi / 6));
  const auto hop = drawEmojiLayer(emojiTrack(clapper, 0.3, TrackAnimation::bounce), smallFrame(), at(std::numbers::pi / 6));
  ASSERT_TRUE(rest && hop);
  EXPECT_FALSE(hop->transform) << "the motion is in the pixels";
  // Lifted by 0.3 x 54 px (the emoji's nominal size) = 16.2 px.
  const QRect a = inkRect(placed(*rest, 320, 180)), b = inkRect(placed(*hop, 320, 180));
  // A bounce moves the glyph without resizing it. Image rows count downwards, so the lifted glyph
  // has the smaller top; the tolerance of 1 covers the 16.2 px landing on whole rows.
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NEAR(a.top() - b.top(), 16, 1);
  EXPECT_EQ(a.left(), b.left());
  // Pulse at its widest (t = pi / 8: s = 1.15) draws a larger glyph.
  const auto pulse = drawEmojiLayer(emojiTrack(clapper, 0.3, TrackAnimation::pulse), smallFrame(), at(std::numbers::pi / 8));
  // Ink is measured in whole pixels, so the ratio of widths can only come near 1.15.
  EXPECT_NEAR(double(inkRect(placed(*pulse, 320, 180)).width()) / a.width(), 1.15, 0.05);
}

}  // namespace
