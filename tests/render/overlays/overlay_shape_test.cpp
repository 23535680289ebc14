/*
 * Draws shape tracks with drawShapeLayer and measures them in pixels: ink bounds, single colours,
 * and the inked rows of a column, which give a line's thickness or an arrow head's width there.
 * The tracks have a red fill and a blue outline, so a pixel's colour tells which part was drawn.
 * shapeImage places the layer in a transparent frame, so coordinates are the frame's, with y from
 * the top.
 */
#include "overlay_test_support.h"

#include <gtest/gtest.h>

using namespace tovalen;
using namespace tovalen::overlaytest;

namespace {

// Rows of column X whose alpha is above half.
int inkRowsInColumn(const QImage& img, int x) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) n += pixel(img, x, y)[3] > 127;
  return n;
}

QImage shapeImage(const EditorTrack& t, const FrameGeometry& frame = smallFrame()) {
  const auto layer = drawShapeLayer(t, frame, at(0));
  EXPECT_TRUE(layer);
  return layer ? placed(*layer, int(frame.output.width()), int(frame.output.height())) : QImage();
}

TEST(OverlayShape, LineIsAtLeastTwoPixelsWide) {
  for (double width : {0.0, 1.0}) {
    const QImage img = shapeImage(shapeTrack(ShapeType::line, width));
    EXPECT_EQ(inkRowsInColumn(img, 160), 2) << width;
    // The two rows about the centre line y = 90 are 89 and 90.
    EXPECT_EQ(pixel(img, 160, 89), (std::array<int, 4>{0, 0, 255, 255})) << "stroke colour, no fill";
  }
  EXPECT_EQ(inkRowsInColumn(shapeImage(shapeTrack(ShapeType::line, 6)), 160), 6);
}

TEST(OverlayShape, RectangleOutlineOnlyWithAWidth) {
  // Box 160 x 72 about the centre: columns 80..239, rows 54..125.
  const QImage bare = shapeImage(shapeTrack(ShapeType::rectangle, 0));
  EXPECT_EQ(inkRect(bare), QRect(80, 54, 160, 72));
  EXPECT_EQ(pixel(bare, 80, 54), (std::array<int, 4>{255, 0, 0, 255}));
  const QImage outlined = shapeImage(shapeTrack(ShapeType::rectangle, 4));
  // Half of the 4 px lies outside the box: 80 - 2 = 78 and 160 + 4 = 164. The inner half ends at
  // column 81, so column 85 is fill.
  EXPECT_EQ(inkRect(outlined), QRect(78, 52, 164, 76)) << "the outline straddles the edge";
  EXPECT_EQ(pixel(outlined, 79, 90), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(outlined, 85, 90), (std::array<int, 4>{255, 0, 0, 255}));
}

// A radius of 0.5 is the limit, so 7 must give the same bytes; a negative one counts as 0 and
// gives the plain rectangle.
TEST(OverlayShape, CornerRadiusIsLimitedToHalfTheShorterSide) {
  EditorTrack half = shapeTrack(ShapeType::roundedRectangle, 3);
  half.shapePayload->cornerRadius = 0.5;
  EditorTrack tooLarge = half;
  tooLarge.shapePayload->cornerRadius = 7;
  EXPECT_TRUE(samePixels(shapeImage(half), shapeImage(tooLarge)));
  EditorTrack negative = half;
  negative.shapePayload->cornerRadius = -1;
  EXPECT_TRUE(samePixels(shapeImage(negative), shapeImage(shapeTrack(ShapeType::rectangle, 3))));
  // Rounded corners leave the box's corner pixel empty.
  EXPECT_EQ(pixel(shapeImage(half), 80, 54)[3], 0);
}

TEST(OverlayShape, ArrowHeadsAndShaft) {
  // A 100 px wide arrow at k = 1: head 18 px long (0.18 x 100 is below 30), 2 x 0.577 x 18 = 20.8
  // px wide at its base; the shaft is 2 px.
  EditorTrack arrow = shapeTrack(ShapeType::arrow, 0, {100.0 / 320, 40.0 / 180});
  const QImage single = shapeImage(arrow);  // box columns 110..209
  EXPECT_EQ(pixel(single, 200, 89), (std::array<int, 4>{0, 0, 255, 255})) << "the head is in the stroke colour";
  // The tip is at x = 210 and the base at 192. The middle of column 192 is 17.5 px from the tip: 2
  // x 0.577 x 17.5 = 20.2 rows.
  EXPECT_NEAR(inkRowsInColumn(single, 192), 20, 1) << "just inside the head's base";
  EXPECT_EQ(inkRowsInColumn(single, 170), 2) << "the shaft";
  EXPECT_EQ(inkRowsInColumn(single, 111), 2) << "a single-headed shaft starts at the box's edge";
  EXPECT_EQ(inkRowsInColumn(single, 189), 2) << "the shaft reaches under the head";
  arrow.shapePayload->arrowDoubleHeaded = true;
  const QImage both = shapeImage(arrow);
  // The second head mirrors the first: tip at 110, base at 128, so column 127 is just inside.
  EXPECT_NEAR(inkRowsInColumn(both, 127), 20, 1);
  EXPECT_EQ(inkRowsInColumn(both, 150), 2);
  EXPECT_EQ(inkRect(both).left(), 110);
  EXPECT_EQ(inkRect(both).right(), 209);
}

TEST(OverlayShape, ArrowHeadIsAtMostThirtyProjectPixels) {
  // The box spans all 640 px, and 0.18 x 640 = 115 exceeds the limit of 30 x 2 = 60, so the base
  // lies at 640 - 60 = 580.
  EditorTrack arrow = shapeTrack(ShapeType::arrow, 0, {1.0, 0.5});
  // At k = 2 the head is 60 px long: 2 x 0.577 x 60 = 69 px wide at its base.
  const QImage img = shapeImage(arrow, frameOf(640, 360, 320, 180));
  EXPECT_NEAR(inkRowsInColumn(img, 580), 69, 2);
}

TEST(OverlayShape, LabelIsDrawnInsideTheBoxWithoutGrowingIt) {
  EditorTrack t = shapeTrack(ShapeType::rectangle, 0);
  t.textPayload = QStringLiteral("a label long enough to need more lines than the box can hold in height");
  t.fontSize = 20;
  t.textColor = RGBColor::white;
  const QImage img = shapeImage(t);
  // The ink still equals the box, so label lines that do not fit add nothing outside it.
  EXPECT_EQ(inkRect(img), QRect(80, 54, 160, 72));
  int white = 0;
  // Green above 200 picks out the label: the red fill has none, and a width of 0 leaves no
  // outline.
  for (int y = 54; y < 126; ++y)
    for (int x = 80; x < 240; ++x) white += pixel(img, x, y)[1] > 200;
  EXPECT_GT(white, 100);
  // An empty label draws nothing more than the shape.
  t.textPayload = QString();
  EXPECT_TRUE(samePixels(shapeImage(t), shapeImage(shapeTrack(ShapeType::rectangle, 0))));
}

TEST(OverlayShape, NoPayloadNoLayer) {
  EditorTrack t = shapeTrack(ShapeType::ellipse, 2);
  t.shapePayload.reset();
  EXPECT_FALSE(drawShapeLayer(t, smallFrame(), at(0)));
}

}  // namespace
