// The toolbar icons' sheen stays inside the glyph and lights only its top tenth, whatever colour
// the glyph is drawn in.
#include "ui/kit/icon_sheen.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace tovalen {
namespace {

TEST(IconSheen, PaintsOnlyInsideTheGlyphAndOnlyItsTopTenth) {
  for (const QColor colour : {QColor(Qt::white), QColor(Qt::red), QColor(20, 40, 200, 128)}) {
    // A ring-like glyph: a frame 2 pixels thick, hollow in the middle.
    QImage glyph(40, 40, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
      QPainter p(&glyph);
      p.fillRect(0, 0, 40, 2, colour);
      p.fillRect(0, 0, 2, 40, colour);
      p.fillRect(38, 0, 2, 40, colour);
      p.fillRect(0, 38, 40, 2, colour);
    }
    glyph.setDevicePixelRatio(2);
    const QImage sheen = IconSheen::sheenOver(glyph);
    ASSERT_EQ(sheen.size(), glyph.size());
    EXPECT_EQ(sheen.devicePixelRatio(), 2);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const int a = qAlpha(sheen.pixel(x, y));
        if (qAlpha(glyph.pixel(x, y)) == 0 || y >= 4) {
          ASSERT_EQ(a, 0) << x << "," << y;
        }
      }
    }
    // The top row is (nearly) opaque white within the glyph's coverage, whatever its colour.
    const QRgb top = sheen.pixel(20, 0);
    EXPECT_NEAR(qAlpha(top), colour.alpha(), colour.alpha() * 0.08);
    EXPECT_EQ(qRed(top), qAlpha(top));
    EXPECT_EQ(qBlue(top), qAlpha(top));
  }
}

TEST(IconSheen, GlassSymbolsAreDrawnAtThePixelRatio) {
  const QPixmap one = IconSheen::tintedGlassSymbol(QStringLiteral("plus.magnifyingglass"), 11, Qt::blue, 1);
  const QPixmap two = IconSheen::tintedGlassSymbol(QStringLiteral("plus.magnifyingglass"), 11, Qt::blue, 2);
  ASSERT_FALSE(one.isNull());
  EXPECT_EQ(two.width(), 2 * one.width());
  EXPECT_EQ(two.deviceIndependentSize(), one.deviceIndependentSize());
  EXPECT_TRUE(IconSheen::tintedGlassSymbol(QStringLiteral("no.such.symbol"), 11, Qt::blue, 1).isNull());
}

}  // namespace
}  // namespace tovalen
