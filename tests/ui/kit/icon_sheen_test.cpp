// The toolbar icons' sheen stays inside the glyph and lights only its top tenth, whatever colour
// the glyph is drawn in.
#include "ui/kit/icon_sheen.h"

#include <QPainter>

#include <cmath>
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

TEST(IconSheen, StyledGlyphsAreWhiteOnTopStepAtMidHeightAndTintedBelow) {
  // A solid square glyph shows the styling's bands directly: column 20 from top to bottom.
  for (const double dpr : {1.0, 2.0}) {
    const int side = int(40 * dpr);
    QImage glyph(side, side, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::white);
    glyph.setDevicePixelRatio(dpr);
    const QColor tint(0x64, 0xD2, 0xFF);  // cyan
    const QImage styled = IconSheen::styledGlyph(glyph, tint);
    const int m = int(std::ceil(IconSheen::shadowMargin * dpr));
    ASSERT_EQ(styled.width(), side + 2 * m);
    EXPECT_EQ(styled.devicePixelRatio(), dpr);
    const auto at = [&](double fraction) {
      return styled.pixelColor(m + side / 2, m + int(fraction * (side - 1))).toRgb();
    };
    // The top band: white (the sheen over the gradient's white).
    const QColor top = at(0.02);
    EXPECT_GE(top.red(), 245) << dpr;
    EXPECT_GE(top.green(), 245) << dpr;
    // A step across the middle: just above it the tint is much stronger than just below.
    const QColor above = at(0.46), below = at(0.55);
    EXPECT_GT(above.alpha() - below.alpha(), 40) << dpr;
    // The bottom: the tint's hue (blue well above red), no longer white.
    const QColor bottom = at(0.9);
    EXPECT_LT(bottom.red(), 200) << dpr;
    EXPECT_GT(bottom.blue(), bottom.red() + 60) << dpr;
    EXPECT_GT(bottom.green(), bottom.red() + 30) << dpr;
    // The thin shadow lies a point below the glyph.
    const QColor shadow = styled.pixelColor(m + side / 2, m + side + int(dpr * 0.5));
    EXPECT_GT(shadow.alpha(), 60) << dpr;
    EXPECT_LT(shadow.red() + shadow.green() + shadow.blue(), 120) << dpr;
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
