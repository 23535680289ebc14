// The fast PNG writer: what it writes reads back exactly, opaque or not, whatever the width.
#include "platform/image/png_writer.h"

#include <QImage>
#include <gtest/gtest.h>

namespace tovalen::image {
namespace {

// Round trip per size and format: a computed gradient is converted, encoded, decoded by Qt's own
// PNG reader and compared pixel by pixel.
TEST(PngWriter, WritesPicturesThatReadBackExactly) {
  struct Case {
    int width;
    int height;
    QImage::Format format;
  };
  const Case cases[] = {
      {1, 1, QImage::Format_RGB32},   {7, 3, QImage::Format_RGB32},    {33, 17, QImage::Format_ARGB32},
      {5, 9, QImage::Format_ARGB32_Premultiplied}, {16, 4, QImage::Format_Grayscale8}, {9, 9, QImage::Format_Indexed8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    QImage picture(c.width, c.height, QImage::Format_ARGB32);
    for (int y = 0; y < c.height; ++y) {
      // qRgba keeps the low eight bits of each channel, so these sums may wrap: at x = 7, y = 0
      // red is 259, stored as 3.
      for (int x = 0; x < c.width; ++x) picture.setPixel(x, y, qRgba(x * 37 + y, 255 - x * 11, y * 53, (x * 29 + y * 7) & 255));
    }
    // Converting before encoding puts any rounding or palette loss into the picture itself, so the
    // comparison below can demand equality.
    picture = picture.convertToFormat(c.format);
    const QByteArray png = encodePng(picture);
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage back = QImage::fromData(png, "png");
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_EQ(back.hasAlphaChannel(), picture.hasAlphaChannel());
    // The reader picks its own format, so both sides are brought to ARGB32 first.
    const QImage expected = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage got = back.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) ASSERT_EQ(got.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    }
  }
  EXPECT_TRUE(encodePng(QImage()).isEmpty());
}

}  // namespace
}  // namespace tovalen::image
