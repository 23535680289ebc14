/*
 * Turns strokes into pixels through drawDrawingLayer and checks single pixels, ink bounds and
 * whole layers. Points are fractions of the frame, so at 320 x 180 with k = 1 the point {0.5, 0.5}
 * lands at (160, 90) and stroke widths are already pixels. Tests of appearance go through
 * drawingImage; those of skipped or empty input look at the optional layer itself.
 */
#include "overlay_test_support.h"
#include "platform/image/stroke_drawing.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovalen;
using namespace tovalen::overlaytest;

namespace {

// gtest's fatal ASSERT_TRUE needs a void function, so a missing layer is recorded as a failure
// here and yields a null image.
QImage drawingImage(const EditorTrack& t) {
  const auto layer = drawDrawingLayer(t, smallFrame(), at(0));
  EXPECT_TRUE(layer);
  return layer ? placed(*layer, 320, 180) : QImage();
}

TEST(OverlayDrawing, SinglePointIsADotAsWideAsTheLine) {
  const QImage img = drawingImage(drawingTrack({stroke(DrawingTool::pen, 10, {{0.5, 0.5}})}));
  // Ten pixels about (160, 90) are columns 155 to 164; the threshold leaves out edge pixels that
  // are at most half opaque.
  EXPECT_EQ(inkRect(img, 127), QRect(155, 85, 10, 10));
  EXPECT_EQ(pixel(img, 160, 90), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST(OverlayDrawing, MarkerIsDrawnAtFiftyFivePercent) {
  const QImage img = drawingImage(drawingTrack({stroke(DrawingTool::marker, 8, {{0.2, 0.5}, {0.8, 0.5}, {0.5, 0.5}})}));
  // One path: where it doubles back over itself it is not laid down twice.
  EXPECT_EQ(pixel(img, 120, 90), (std::array<int, 4>{0, 140, 0, 140}));
}

TEST(OverlayDrawing, EraserLeavesATransparentGap) {
  const EditorTrack t = drawingTrack({stroke(DrawingTool::pen, 6, {{0.1, 0.5}, {0.9, 0.5}}),
                                      stroke(DrawingTool::eraser, 4, {{0.5, 0.2}, {0.5, 0.8}}),
                                      stroke(DrawingTool::pen, 2, {{0.2, 0.2}, {0.2, 0.8}})});
  const QImage img = drawingImage(t);
  EXPECT_EQ(pixel(img, 160, 90)[3], 0) << "erased";
  // The eraser runs down x = 160 and covers columns 154 to 165, so 153 is the first one beside it.
  EXPECT_EQ(pixel(img, 155, 90)[3], 0) << "the eraser is three times as wide: 12 px";
  EXPECT_EQ(pixel(img, 153, 90)[3], 255) << "pen beside the gap";
  EXPECT_EQ(pixel(img, 64, 60)[3], 255) << "a later stroke is not erased";
}

TEST(OverlayDrawing, ALongZigzagIsLaidSegmentBySegmentAndDarkensNowhere) {
  // A marker zigzagging 2,000 times over the frame: each segment is laid into the layer once, over
  // the rows it crosses (stroked as one path it took time far beyond its points), and where the
  // stroke runs over itself it is laid down once, at the marker's 55 %.
  QList<DrawingPointValues> points;
  for (int i = 0; i < 2000; ++i) points.append({0.1 + 0.8 * i / 1999, i % 2 ? 0.9 : 0.1});
  // Only the difference of the two readings counts, as earlier drawing may have added to the
  // counters.
  const image::StrokeWork before = image::strokeWork();
  const QImage img = drawingImage(drawingTrack({stroke(DrawingTool::marker, 6, points)}));
  const image::StrokeWork work = image::strokeWork();
  EXPECT_EQ(work.segments - before.segments, 1999);
  EXPECT_LE(work.rowSpans - before.rowSpans, 1999 * 180);
  // Points lie about 0.13 px apart in x, so the 6 px marker passes each sample many times; 55 % of
  // 255 is 140, also in green because the bytes are premultiplied.
  for (const int x : {40, 100, 160, 220, 279})
    for (const int y : {30, 90, 150}) EXPECT_EQ(pixel(img, x, y), (std::array<int, 4>{0, 140, 0, 140})) << x << "," << y;
}

TEST(OverlayDrawing, PointsThatCannotBeDrawnAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // A point with fewer than two numbers, or with one that is not finite, is dropped, and a third
  // number is ignored: {0.2, 0.5} and {0.8, 0.5} remain.
  const EditorTrack damaged = drawingTrack({stroke(DrawingTool::pen, 4,
                                                   {{0.5}, {0.2, 0.5}, {nan, 0.5}, {}, {0.4, inf}, {0.8, 0.5, 7}})});
  const EditorTrack clean = drawingTrack({stroke(DrawingTool::pen, 4, {{0.2, 0.5}, {0.8, 0.5}})});
  EXPECT_TRUE(sameLayer(drawDrawingLayer(damaged, smallFrame(), at(0)), drawDrawingLayer(clean, smallFrame(), at(0))));
  // A stroke left with no point draws nothing; the others still draw.
  const EditorTrack mixed = drawingTrack({stroke(DrawingTool::pen, 4, {{nan, nan}, {0.3}}),
                                          stroke(DrawingTool::pen, 4, {{0.2, 0.5}, {0.8, 0.5}})});
  EXPECT_TRUE(sameLayer(drawDrawingLayer(mixed, smallFrame(), at(0)), drawDrawingLayer(clean, smallFrame(), at(0))));
  EXPECT_FALSE(drawDrawingLayer(drawingTrack({stroke(DrawingTool::pen, 4, {{nan, 0.5}})}), smallFrame(), at(0)));
  // An infinite width drops the stroke although its point is good.
  EXPECT_FALSE(drawDrawingLayer(drawingTrack({stroke(DrawingTool::pen, inf, {{0.5, 0.5}})}), smallFrame(), at(0)));
}

TEST(OverlayDrawing, EmptyDrawingsHaveNoLayer) {
  EXPECT_FALSE(drawDrawingLayer(EditorTrack(), smallFrame(), at(0)));
  EXPECT_FALSE(drawDrawingLayer(drawingTrack({}), smallFrame(), at(0)));
  EXPECT_FALSE(drawDrawingLayer(drawingTrack({stroke(DrawingTool::pen, 4, {})}), smallFrame(), at(0)));
  EXPECT_FALSE(drawDrawingLayer(drawingTrack({stroke(DrawingTool::eraser, 4, {{0.1, 0.1}, {0.9, 0.9}})}), smallFrame(), at(0)))
      << "an eraser alone leaves nothing";
}

}  // namespace
