// The classical stylizer: reduced working size, flat colour bands, dark lines on edges, the
// source's coverage kept, and calls from several threads at once.
#include "platform/ml/classical_stylizer.h"

#include "style_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace tovalen {
namespace {

using ml::ClassicalStylizer;

TEST(ClassicalStylizerTest, WorksAtTheSourceSizeCappedToTheWorkingSide) {
  const struct {
    QSize source;
    QSize worked;
  } cases[] = {{{1920, 1080}, {640, 360}}, {{1080, 1920}, {360, 640}}, {{300, 200}, {300, 200}},
               {{640, 640}, {640, 640}},   {{4000, 2}, {640, 1}},       {{1, 1}, {1, 1}}};
  const ClassicalStylizer stylizer;
  for (const auto& c : cases) {
    EXPECT_EQ(ClassicalStylizer::workingSize(c.source), c.worked) << c.source.width() << "x" << c.source.height();
    const auto out = stylizer.stylize(test::pictureOf(c.source, [](int, int) { return QColor(40, 120, 200); }));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), c.worked);
    EXPECT_EQ(out->format(), QImage::Format_RGBA8888_Premultiplied);
  }
  EXPECT_FALSE(stylizer.stylize(QImage()).has_value());
}

TEST(ClassicalStylizerTest, AFlatPictureStaysFlatWithItsCoverage) {
  const ClassicalStylizer stylizer;
  for (int alpha : {255, 128, 0}) {
    const auto out = stylizer.stylize(test::pictureOf({90, 60}, [&](int, int) { return QColor(200, 90, 40, alpha); }));
    ASSERT_TRUE(out);
    const QRgb first = out->pixel(0, 0);
    for (int y = 0; y < out->height(); ++y)
      for (int x = 0; x < out->width(); ++x) ASSERT_EQ(out->pixel(x, y), first) << "alpha " << alpha;
    const QColor c = out->pixelColor(0, 0);
    EXPECT_EQ(c.alpha(), alpha);
    // The colour keeps its hue: red stays the strongest channel, blue the weakest.
    if (alpha > 0) {
      EXPECT_TRUE(c.red() > c.green() && c.green() > c.blue()) << c.name().toStdString();
    }
  }
}

TEST(ClassicalStylizerTest, ASmoothRampFallsIntoAFewFlatBands) {
  const auto out = ClassicalStylizer().stylize(test::pictureOf({512, 8}, [](int x, int) { return QColor(x / 2, x / 2, x / 2); }));
  ASSERT_TRUE(out);
  std::set<QRgb> shades;
  for (int x = 0; x < out->width(); ++x) shades.insert(out->pixel(x, 4));
  EXPECT_GE(shades.size(), 4u);
  EXPECT_LE(shades.size(), 8u);
}

TEST(ClassicalStylizerTest, TheBorderBetweenTwoAreasGetsADarkLine) {
  // Light yellow on the left, light blue on the right, meeting at x = 100.
  const auto out = ClassicalStylizer().stylize(test::pictureOf(
      {200, 40}, [](int x, int) { return x < 100 ? QColor(240, 220, 120) : QColor(140, 190, 240); }));
  ASSERT_TRUE(out);
  const auto lightness = [&](int x) { return out->pixelColor(x, 20).lightness(); };
  const int darkest = std::min({lightness(98), lightness(99), lightness(100), lightness(101)});
  EXPECT_LT(darkest, lightness(50) - 60);
  EXPECT_LT(darkest, lightness(150) - 60);
  // Away from the border the areas stay unlined and flat.
  EXPECT_EQ(out->pixel(20, 20), out->pixel(80, 5));
  EXPECT_EQ(out->pixel(120, 20), out->pixel(180, 35));
}

TEST(ClassicalStylizerTest, ConcurrentCallsGiveWhatEachCallGivesAlone) {
  std::vector<QImage> pictures;
  for (int i = 0; i < 4; ++i)
    pictures.push_back(test::pictureOf({160 + 40 * i, 90}, [i](int x, int y) {
      return QColor((x * 7 + i * 40) % 256, (y * 5) % 256, ((x ^ y) * 3) % 256, 255 - 40 * i);
    }));
  EXPECT_TRUE(test::sameResultsWhenConcurrent(ClassicalStylizer(), pictures, 6, 3));
}

}  // namespace
}  // namespace tovalen
