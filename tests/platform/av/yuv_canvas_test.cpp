// Blending RGBA into a canvas's 4:2:0 planes: sparse pixels in otherwise transparent rows (at
// the ends of rows, alone in the middle, at odd columns and rows, over the canvas's edges) land
// where they are and nowhere else, and rows drawn on several threads give the same picture.
#include "platform/av/yuv_canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace tovalen {
namespace {

// A mid-grey canvas of SIZE, BT.709 video range.
YuvCanvas greyCanvas(QSize size) {
  Frame grey = Frame::allocate(size.width(), size.height(), PixelFormat::YUV420P);
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? size.height() : (size.height() + 1) / 2;
    for (int y = 0; y < rows; ++y) std::memset(grey.data(p) + ptrdiff_t(y) * grey.stride(p), p == 0 ? 126 : 128, size_t(grey.stride(p)));
  }
  grey.setColor({ColorDescription::Matrix::BT709, false});
  std::optional<YuvCanvas> canvas = YuvCanvas::over(grey, size);
  EXPECT_TRUE(canvas.has_value());
  return std::move(*canvas);
}

uint8_t sample(const Frame& f, int plane, int x, int y) { return f.constData(plane)[ptrdiff_t(y) * f.stride(plane) + x]; }

// Each part on a thread of its own, the last part first.
void onThreads(int count, int minPart, const std::function<void(int, int)>& work) {
  std::vector<std::thread> threads;
  for (int end = count; end > 0; end -= minPart) threads.emplace_back(work, std::max(0, end - minPart), end);
  for (std::thread& t : threads) t.join();
}

TEST(YuvCanvasTest, SparsePixelsBlendWhereTheyAreAndNowhereElse) {
  const QSize size(41, 23);
  const QPoint topLeft(-3, 1);  // the picture crosses the left edge; its rows start on odd canvas rows
  QImage pixels(47, 21, QImage::Format_RGBA8888_Premultiplied);
  pixels.fill(Qt::transparent);
  // Opaque red at canvas (0, 1) (the first column inside), (40, 1) (the last column of the canvas
  // and the row), (17, 8) alone mid-row, (5, 21) and half-transparent red at (30, 13).
  const struct Dot {
    int x, y, alpha;
  } dots[] = {{0, 1, 255}, {40, 1, 255}, {17, 8, 255}, {5, 21, 255}, {30, 13, 128}};
  for (const Dot& d : dots) pixels.setPixelColor(d.x - topLeft.x(), d.y - topLeft.y(), QColor(255, 0, 0, d.alpha));
  // A pixel left of the canvas: left out.
  pixels.setPixelColor(1, 5, QColor(Qt::red));

  YuvCanvas serial = greyCanvas(size);
  serial.blend(pixels, topLeft);
  YuvCanvas spread = greyCanvas(size);
  spread.blend(pixels, topLeft, onThreads);

  for (const YuvCanvas* c : {&serial, &spread}) {
    const Frame& f = c->frame();
    // Red, BT.709 video range: Y' 16 + 0.2126 x 219 = 62.6; Cb 102.3, Cr 240. A half-covered
    // pixel over grey 126: 31.3 + 126 x 127 / 255 = 94.
    int changedLuma = 0, changedChroma = 0;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) changedLuma += sample(f, 0, x, y) != 126;
    for (int y = 0; y < (size.height() + 1) / 2; ++y)
      for (int x = 0; x < (size.width() + 1) / 2; ++x) changedChroma += sample(f, 1, x, y) != 128 || sample(f, 2, x, y) != 128;
    EXPECT_EQ(changedLuma, 5);
    EXPECT_EQ(changedChroma, 5);
    for (const Dot& d : dots) {
      SCOPED_TRACE(testing::Message() << "pixel " << d.x << ", " << d.y);
      EXPECT_NEAR(sample(f, 0, d.x, d.y), d.alpha == 255 ? 63 : 94, 1);
    }
    // A red pixel alone in a block of four gives it a quarter of its chroma: Cr 128 + 112 / 4;
    // at the canvas's odd right edge the block has two pixels: a half.
    EXPECT_NEAR(sample(f, 2, 17 / 2, 8 / 2), 156, 1);
    EXPECT_NEAR(sample(f, 1, 17 / 2, 8 / 2), 122, 1);
    EXPECT_NEAR(sample(f, 2, 40 / 2, 1 / 2), 184, 1);
    EXPECT_NEAR(sample(f, 2, 30 / 2, 13 / 2), 142, 1);
  }
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p == 0 ? size.height() : (size.height() + 1) / 2); ++y)
      ASSERT_EQ(std::memcmp(serial.frame().constData(p) + ptrdiff_t(y) * serial.frame().stride(p),
                            spread.frame().constData(p) + ptrdiff_t(y) * spread.frame().stride(p),
                            size_t(p == 0 ? size.width() : (size.width() + 1) / 2)),
                0)
          << "plane " << p << ", row " << y;
}

}  // namespace
}  // namespace tovalen
