// The blurs split into parts give the bytes of OpenCV's blur of the whole bitmap, and the
// enlargement lines pixel centres up.
#include "platform/image/image_blur.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace tovalen::image;

namespace {

cv::Mat matOf(QImage& image) { return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), image.bytesPerLine()); }

// A transparent W x H bitmap with a few 3 x 3 dots, some at the edges where the replicated border shows.
QImage dots(int w, int h) {
  QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
  image.fill(0u);
  for (QPoint p : {QPoint(0, 0), QPoint(w / 2, h / 2), QPoint(w - 1, 3), QPoint(64, 127), QPoint(w / 3, h - 1)})
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) {
        uint8_t* px = image.scanLine(std::min(p.y() + dy, h - 1)) + 4 * std::min(p.x() + dx, w - 1);
        px[0] = 200, px[1] = 100, px[2] = 50, px[3] = 220;
      }
  return image;
}

// SOURCE blurred whole by OpenCV.
QImage wholeBlur(QImage source, double sx, double sy) {
  QImage out(source.size(), source.format());
  cv::Mat to = matOf(out);
  cv::GaussianBlur(matOf(source), to, cv::Size(gaussianKernelSize(sx), gaussianKernelSize(sy)), sx, sy, cv::BORDER_REPLICATE);
  return out;
}

bool sameBytes(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

}  // namespace

TEST(ImageBlurTest, BlurredInPartsEqualsTheWholeBitmapBlurred) {
  const QImage source = dots(300, 200);
  for (auto [sx, sy] : {std::pair{0.5, 0.5}, {2.0, 2.0}, {3.9, 1.2}, {9.0, 14.0}}) {
    QImage banded = source.copy();
    gaussianBlur(banded, sx, sy);
    EXPECT_TRUE(sameBytes(banded, wholeBlur(source, sx, sy))) << sx << " x " << sy;
  }
  // Regions: the rest stays as it was.
  const std::vector<QRect> regions = {QRect(0, 0, 64, 64), QRect(128, 64, 128, 64), QRect(256, 128, 44, 72)};
  QImage parts = source.copy();
  gaussianBlurRegions(parts, 1.5, regions);
  const QImage whole = wholeBlur(source, 1.5, 1.5);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      const bool inside = std::any_of(regions.begin(), regions.end(), [&](const QRect& r) { return r.contains(x, y); });
      ASSERT_EQ(parts.pixel(x, y), (inside ? whole : source).pixel(x, y)) << x << "," << y;
    }
}

TEST(ImageBlurTest, EnlargingLinesPixelCentresUpAndClampsTheEdges) {
  QImage small(2, 1, QImage::Format_RGBA8888_Premultiplied);
  small.setPixel(0, 0, qRgba(0, 0, 0, 255));
  small.setPixel(1, 0, qRgba(200, 200, 200, 255));
  const QImage big = enlargedBilinear(small, QSize(8, 2));
  ASSERT_EQ(big.size(), QSize(8, 2));
  // Columns 0 and 1 lie before the first centre (1.5), 6 and 7 after the last (5.5): clamped.
  const std::vector<int> expected = {0, 0, 25, 75, 125, 175, 200, 200};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(qRed(big.pixel(x, 1)), expected[size_t(x)]) << x;
}
