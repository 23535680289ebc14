#include "platform/image/picture.h"
#include "platform/image/work_pool.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace tovalen::image;

namespace {

using Rgb = std::array<int, 3>;

// The pixel of IMAGE at frame point column X, frame row Y counted from the bottom.
Rgb frameAt(const QImage& image, int x, int y) {
  const uchar* p = image.constScanLine(image.height() - 1 - y) + 4 * x;
  EXPECT_EQ(p[3], 255) << "opaque at " << x << "," << y;
  return {p[0], p[1], p[2]};
}

// A 2 x 2 opaque picture (no alpha channel: its edges stay hard when enlarged): red top left, green top right, blue bottom left, white bottom right.
QImage quadrants() {
  QImage image(2, 2, QImage::Format_RGBX8888);
  image.setPixelColor(0, 0, Qt::red);
  image.setPixelColor(1, 0, Qt::green);
  image.setPixelColor(0, 1, Qt::blue);
  image.setPixelColor(1, 1, Qt::white);
  return image;
}

// A uniform 4:2:0 picture of W x H holding Y, U, V, in LAYOUT.
struct UniformYuv {
  std::vector<uint8_t> y, u, v, uv;
  YuvImage image;
  UniformYuv(int w, int h, int Y, int U, int V, YuvMatrix m, bool full, YuvLayout layout = YuvLayout::I420)
      : y(size_t(w * h), uint8_t(Y)), u(size_t(w * h / 4), uint8_t(U)), v(size_t(w * h / 4), uint8_t(V)) {
    for (int i = 0; i < w * h / 4; ++i) uv.insert(uv.end(), {uint8_t(U), uint8_t(V)});
    image.layout = layout;
    image.width = w;
    image.height = h;
    image.planes[0] = y.data();
    image.strides[0] = w;
    if (layout == YuvLayout::I420) {
      image.planes[1] = u.data();
      image.planes[2] = v.data();
      image.strides[1] = image.strides[2] = w / 2;
    } else {
      image.planes[1] = uv.data();
      image.strides[1] = w;
    }
    image.matrix = m;
    image.fullRange = full;
  }
};

}  // namespace

TEST(PictureTest, YuvBecomesRgbWithTheSourcesMatrixAndRange) {
  struct Case {
    const char* what;
    int y, u, v;
    YuvMatrix matrix;
    bool full;
    YuvLayout layout;
    Rgb expected;
  };
  const std::vector<Case> cases = {
      {"709 video white", 235, 128, 128, YuvMatrix::BT709, false, YuvLayout::I420, {255, 255, 255}},
      {"709 video black", 16, 128, 128, YuvMatrix::BT709, false, YuvLayout::I420, {0, 0, 0}},
      {"709 video red", 63, 102, 240, YuvMatrix::BT709, false, YuvLayout::I420, {255, 0, 0}},
      {"601 video red", 81, 90, 240, YuvMatrix::BT601, false, YuvLayout::I420, {255, 0, 0}},
      {"601 full red", 76, 85, 255, YuvMatrix::BT601, true, YuvLayout::I420, {255, 0, 0}},
      {"709 full green", 182, 30, 12, YuvMatrix::BT709, true, YuvLayout::NV12, {0, 255, 0}},
      {"709 video grey (NV12)", 126, 128, 128, YuvMatrix::BT709, false, YuvLayout::NV12, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    UniformYuv yuv(8, 6, c.y, c.u, c.v, c.matrix, c.full, c.layout);
    const QImage out = Picture::fromYuv(yuv.image).toImage(8, 6);
    const Rgb got = frameAt(out, 3, 2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 2) << c.what << " channel " << i;
  }
}

// Random 4:2:0 pictures of odd sizes, converted whole and from an odd column, at full and at
// half size, against the same chroma interpolation (or 2 x 2 means) followed by the exact matrix
// in double precision: every byte within one step, and almost all of them equal.
TEST(PictureTest, YuvConversionIsWithinOneStepOfTheExactMatrix) {
  const int w = 203, h = 37, cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint32_t seed = 12345;
  const auto next = [&] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
  std::vector<uint8_t> y(size_t(w * h)), u(size_t(cw * ch)), v(size_t(cw * ch));
  for (uint8_t& b : y) b = next();
  for (size_t i = 0; i < u.size(); ++i) u[i] = next(), v[i] = next();
  struct Part {
    int step;
    QRect region;
  };
  for (const YuvMatrix matrix : {YuvMatrix::BT601, YuvMatrix::BT709})
    for (const bool full : {false, true})
      for (const Part part : {Part{1, QRect(0, 0, w, h)}, Part{1, QRect(3, 1, 190, 33)}, Part{2, QRect(0, 0, w, h)},
                              Part{2, QRect(4, 2, 190, 32)}}) {
        YuvImage image;
        image.width = w, image.height = h, image.matrix = matrix, image.fullRange = full;
        image.planes[0] = y.data(), image.planes[1] = u.data(), image.planes[2] = v.data();
        image.strides[0] = w, image.strides[1] = image.strides[2] = cw;
        const QRect region = part.region;
        const int outW = region.width() / part.step, outH = region.height() / part.step;
        std::vector<uint8_t> out(size_t(outW * outH * 4));
        convertToRgba(image, region, part.step, out.data(), outW * 4);
        const double kr = matrix == YuvMatrix::BT709 ? 0.2126 : 0.299, kb = matrix == YuvMatrix::BT709 ? 0.0722 : 0.114;
        const double kg = 1 - kr - kb, ys = full ? 1 : 255.0 / 219, y0 = full ? 0 : 16, cs = full ? 1 : 255.0 / 224;
        int differing = 0, worst = 0;
        for (int row = 0; row < outH; ++row)
          for (int col = 0; col < outW; ++col) {
            int luma = 0, cu = 0, cv = 0;
            if (part.step == 2) {
              const int py = region.y() + 2 * row, px = region.x() + 2 * col;
              const int py1 = std::min(py + 1, h - 1), px1 = std::min(px + 1, w - 1);
              luma = (y[size_t(py * w + px)] + y[size_t(py * w + px1)] + y[size_t(py1 * w + px)] + y[size_t(py1 * w + px1)] + 2) >> 2;
              const size_t c = size_t(std::min(py / 2, ch - 1) * cw + std::min(px / 2, cw - 1));
              cu = u[c], cv = v[c];
            } else {
              const int py = region.y() + row, px = region.x() + col;
              const int near = std::min(py / 2, ch - 1), far = std::clamp(py % 2 ? py / 2 + 1 : py / 2 - 1, 0, ch - 1);
              const auto column = [&](const std::vector<uint8_t>& plane, int cx) {
                cx = std::min(cx, cw - 1);
                return (3 * plane[size_t(near * cw + cx)] + plane[size_t(far * cw + cx)] + 2) >> 2;
              };
              const auto chroma = [&](const std::vector<uint8_t>& plane) {
                return px % 2 ? (column(plane, px / 2) + column(plane, px / 2 + 1) + 1) >> 1 : column(plane, px / 2);
              };
              luma = y[size_t(py * w + px)], cu = chroma(u), cv = chroma(v);
            }
            const double l = (luma - y0) * ys, du = (cu - 128) * cs, dv = (cv - 128) * cs;
            const double exact[3] = {l + 2 * (1 - kr) * dv, l - 2 * kb * (1 - kb) / kg * du - 2 * kr * (1 - kr) / kg * dv,
                                     l + 2 * (1 - kb) * du};
            const uint8_t* p = out.data() + 4 * (row * outW + col);
            EXPECT_EQ(p[3], 255);
            for (int c = 0; c < 3; ++c) {
              const int want = int(std::clamp(std::floor(exact[c] + 0.5), 0.0, 255.0));
              differing += p[c] != want;
              worst = std::max(worst, std::abs(p[c] - want));
            }
          }
        EXPECT_LE(worst, 1) << "step " << part.step;
        EXPECT_LT(differing, outW * outH * 3 / 200) << "more than 0.5% of the bytes off, step " << part.step;
      }
}

TEST(PictureTest, TransformsAndCropsInFrameCoordinatesWithTheOriginAtTheLowerLeft) {
  // The quadrants scaled 50 times and moved to (10, 20): 100 x 100 with red at the top left.
  const Picture placed = Picture::fromImage(quadrants()).transformed(QTransform(50, 0, 0, 50, 10, 20));
  EXPECT_EQ(placed.extent(), QRectF(10, 20, 100, 100));
  const Picture frame = placed.compositedOver(Picture::color(QColor(0, 0, 80)).cropped(QRectF(0, 0, 200, 150)));
  const QImage out = frame.toImage(200, 150);
  EXPECT_EQ(frameAt(out, 20, 110), (Rgb{255, 0, 0}));   // top left of the picture
  EXPECT_EQ(frameAt(out, 100, 110), (Rgb{0, 255, 0}));  // top right
  EXPECT_EQ(frameAt(out, 20, 30), (Rgb{0, 0, 255}));    // bottom left
  EXPECT_EQ(frameAt(out, 100, 30), (Rgb{255, 255, 255}));
  EXPECT_EQ(frameAt(out, 9, 30), (Rgb{0, 0, 80}));      // left of it
  EXPECT_EQ(frameAt(out, 10, 20), (Rgb{0, 0, 255}));    // its first pixel
  EXPECT_EQ(frameAt(out, 20, 19), (Rgb{0, 0, 80}));     // below it
  EXPECT_EQ(frameAt(out, 109, 119), (Rgb{0, 255, 0}));  // its last pixel
  EXPECT_EQ(frameAt(out, 110, 119), (Rgb{0, 0, 80}));

  // Cropped to its lower half, then moved: the crop moves with it.
  const QImage cropped = placed.cropped(QRectF(10, 20, 100, 50)).transformed(QTransform::fromTranslate(50, 0)).toImage(200, 150);
  EXPECT_EQ(frameAt(cropped, 70, 30), (Rgb{0, 0, 255}));
  EXPECT_EQ(frameAt(cropped, 70, 80), (Rgb{0, 0, 0}));  // outside: black, opaque

  // Nothing outside the output survives, and an empty picture renders black.
  EXPECT_EQ(frameAt(Picture().toImage(4, 4), 1, 1), (Rgb{0, 0, 0}));
  EXPECT_TRUE(Picture().isEmpty());
}

TEST(PictureTest, CompositesSourceOverInPremultipliedAlpha) {
  QImage half(4, 4, QImage::Format_RGBA8888_Premultiplied);
  half.fill(QColor(255, 0, 0, 128));  // stored premultiplied: (128, 0, 0, 128)
  const Picture red = Picture::fromImage(half);
  const QImage out = red.compositedOver(Picture::color(QColor(0, 0, 200)).cropped(QRectF(0, 0, 4, 4))).toImage(4, 4);
  const Rgb got = frameAt(out, 1, 1);
  EXPECT_NEAR(got[0], 128, 1);
  EXPECT_NEAR(got[1], 0, 1);
  EXPECT_NEAR(got[2], 99, 1);  // 200 * (1 - 128/255)
  // A transparent picture changes nothing, even with colour in its channels' neighbours.
  QImage clear(4, 4, QImage::Format_RGBA8888_Premultiplied);
  clear.fill(Qt::transparent);
  EXPECT_EQ(frameAt(Picture::fromImage(clear).compositedOver(Picture::color(Qt::white).cropped(QRectF(0, 0, 4, 4))).toImage(4, 4), 2, 2),
            (Rgb{255, 255, 255}));
}

// Every premultiplied value over a background of every shade, in rows whose clear runs the
// blend skips: each byte is src + dst * (255 - src.a) / 255, rounded to nearest.
TEST(PictureTest, SourceOverIsExactForEveryAlpha) {
  QImage top(256, 64, QImage::Format_RGBA8888_Premultiplied), below(256, 64, QImage::Format_RGBA8888);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) {
      const int a = (x * 7 + y * 61) % 256, v = a * ((x + y) % 5) / 4;
      uint8_t* p = top.scanLine(y) + 4 * x;
      const bool clear = (x / 4 + y) % 3 == 0;
      p[0] = clear ? 0 : uint8_t(v), p[1] = clear ? 0 : uint8_t(a), p[2] = 0, p[3] = clear ? 0 : uint8_t(a);
      uint8_t* q = below.scanLine(y) + 4 * x;
      q[0] = uint8_t(x), q[1] = uint8_t(255 - x), q[2] = uint8_t(y * 4), q[3] = 255;
    }
  const QImage out = Picture::fromImage(top).compositedOver(Picture::fromImage(below)).toImage(256, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = top.constScanLine(y)[4 * x + c], d = below.constScanLine(y)[4 * x + c];
        const int expected = std::min(255, s + int(std::lround(d * (255 - top.constScanLine(y)[4 * x + 3]) / 255.0)));
        ASSERT_EQ(out.constScanLine(y)[4 * x + c], expected) << x << "," << y << " channel " << c;
      }
}

TEST(PictureTest, RotatedPicturesAndCropsKeepTheirShape) {
  // A 40 x 40 white square turned by 45 degrees about its centre (50, 50): a diamond.
  QImage white(40, 40, QImage::Format_RGBA8888_Premultiplied);
  white.fill(Qt::white);
  QTransform turn;
  turn.translate(50, 50);
  turn.rotate(45);
  turn.translate(-20, -20);
  const Picture diamond = Picture::fromImage(white).transformed(QTransform::fromTranslate(0, 0) * turn);
  const QImage out = diamond.toImage(100, 100);
  EXPECT_EQ(frameAt(out, 50, 50), (Rgb{255, 255, 255}));
  EXPECT_EQ(frameAt(out, 50, 75), (Rgb{255, 255, 255}));  // a corner points up: 28 px from the centre
  EXPECT_EQ(frameAt(out, 33, 33), (Rgb{0, 0, 0}));        // the square's corner turned away
  // A crop made before turning turns with it: the top half of the square becomes a triangle.
  const Picture half = Picture::fromImage(white).cropped(QRectF(0, 20, 40, 20)).transformed(turn);
  const QImage cut = half.toImage(100, 100);
  EXPECT_EQ(frameAt(cut, 40, 60), (Rgb{255, 255, 255}));
  EXPECT_EQ(frameAt(cut, 60, 40), (Rgb{0, 0, 0}));
}

TEST(PictureTest, RendersBgraWhenAsked) {
  std::vector<uint8_t> bgra(4 * 4 * 4);
  Picture::color(QColor(10, 20, 30)).cropped(QRectF(0, 0, 4, 4)).render(bgra.data(), 16, 4, 4, ChannelOrder::BGRA);
  EXPECT_EQ(bgra[0], 30);
  EXPECT_EQ(bgra[1], 20);
  EXPECT_EQ(bgra[2], 10);
  EXPECT_EQ(bgra[3], 255);
}

TEST(WorkPoolTest, EveryItemOnceEvenWithCallsFromSeveralThreads) {
  constexpr int kItems = 10000;
  std::vector<std::atomic<int>> seen(2 * kItems);
  const auto run = [&](int base) {
    for (int round = 0; round < 20; ++round)
      parallelFor(kItems, 7, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) seen[size_t(base + i)].fetch_add(1);
      });
  };
  std::thread a(run, 0), b(run, kItems);
  a.join();
  b.join();
  for (const std::atomic<int>& s : seen) ASSERT_EQ(s.load(), 20);
  // A failure inside a part reaches the caller.
  EXPECT_THROW(parallelFor(100, 1, [](int, int end) {
                 if (end == 100) throw std::runtime_error("part failed");
               }),
               std::runtime_error);
}

TEST(PictureTest, ARegionRendersOverNothingAsTheFrameWouldAndFadingScalesEveryChannel) {
  // A half-transparent green square turned by a few degrees and moved off the pixel grid, over
  // an opaque red square, both partly outside the region.
  QImage square(20, 20, QImage::Format_RGBA8888_Premultiplied);
  square.fill(QColor(0, 255, 0, 128));
  QTransform turn;
  turn.translate(13.3, 7.6).rotate(7);
  const Picture picture = Picture::fromImage(square).transformed(turn).compositedOver(
      Picture::color(Qt::red).cropped(QRectF(5, 5, 10, 10)));
  const QRect area(8, 4, 30, 20);  // x, y: its lower-left corner in the frame
  const QImage region = picture.renderedRegion(area);
  ASSERT_EQ(region.size(), area.size());
  ASSERT_EQ(region.format(), QImage::Format_RGBA8888_Premultiplied);
  EXPECT_EQ(region.pixelColor(29, 0).alpha(), 0);  // top right: nothing there
  // Put back in place over black, the region is that part of the rendered frame (rows 16 to 35).
  const QImage frame = picture.toImage(50, 40);
  const QImage again = Picture::fromImage(region).transformed(QTransform::fromTranslate(area.x(), area.y())).toImage(50, 40);
  EXPECT_EQ(frame.copy(8, 16, 30, 20), again.copy(8, 16, 30, 20));

  const QImage faded = Picture::color(QColor(200, 100, 40)).cropped(QRectF(0, 0, 4, 4)).faded(0.25).toImage(4, 4);
  EXPECT_EQ(frameAt(faded, 1, 1), (Rgb{50, 25, 10}));
  const QImage gone = picture.faded(0).toImage(50, 40);
  EXPECT_EQ(frameAt(gone, 10, 10), (Rgb{0, 0, 0}));
  // Fading twice multiplies.
  EXPECT_EQ(frameAt(Picture::color(Qt::white).cropped(QRectF(0, 0, 4, 4)).faded(0.5).faded(0.5).toImage(4, 4), 2, 2),
            (Rgb{64, 64, 64}));
}

// Colour steps kept lazy run on the rows as the layer is drawn; the frame must be the one made
// by rendering the layer's area, running the steps on those pixels and placing them back: for
// decoded video at its own size (partly off the frame), scaled video, translucent pixels that
// are moved and faded, a move by whole pixels, and a fractional move (which renders first).
TEST(PictureTest, LazyColourStepsGiveTheFrameOfStepsRunOnTheRenderedArea) {
  const int w = 64, h = 36;
  UniformYuv flat(w, h, 120, 100, 170, YuvMatrix::BT709, false);
  std::vector<uint8_t> luma(size_t(w * h));
  for (int i = 0; i < w * h; ++i) luma[size_t(i)] = uint8_t(16 + (i * 7) % 220);
  YuvImage yuv = flat.image;
  yuv.planes[0] = luma.data();
  QImage translucent(30, 20, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) translucent.setPixelColor(x, y, QColor(8 * x, 12 * y, 90, 60 + 6 * x));
  const ColorCube bent = ColorCube::fromFunction(9, [](float r, float g, float b) {
    return std::array<float, 3>{0.1f + 0.8f * r * r, std::sqrt(g), 1 - b};
  });
  const auto chain = std::make_shared<const ColorChain>(
      ColorChain().affine(ColorAffine::colorControls(1.3, 0.05, 1.1)).vignette(0.8, 1.0).cube(bent));
  // The area a layer covers (whole pixels whose centres lie in its extent).
  const auto areaOf = [](const Picture& p) {
    const QRectF e = p.extent();
    const auto first = [](double edge) { return int(std::ceil(edge - 0.5)); };
    return QRect(first(e.left()), first(e.top()), first(e.right()) - first(e.left()), first(e.bottom()) - first(e.top()));
  };
  const auto eager = [&](const Picture& p) {
    const QRect area = areaOf(p);
    QImage pixels = p.renderedRegion(area);
    chain->run(pixels);
    bool opaque = true;  // what opaque pixels show reaches the edge of their extent when resampled
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) opaque = opaque && pixels.constScanLine(y)[4 * x + 3] == 255;
    auto keep = std::make_shared<const QImage>(pixels);
    return Picture::fromRgba(keep->constBits(), keep->width(), keep->height(), int(keep->bytesPerLine()), opaque, keep)
        .transformed(QTransform::fromTranslate(area.x(), area.y()));
  };
  struct Case {
    const char* what;
    Picture layer;
    std::function<Picture(const Picture&)> after;
  };
  const Picture video = Picture::fromYuv(yuv);
  const std::vector<Case> cases = {
      {"video at its size, partly off the frame", video.transformed(QTransform::fromTranslate(-10, 8)), nullptr},
      {"scaled video", video.transformed(QTransform(0.6, 0, 0, 0.6, 7.3, 4.1)), nullptr},
      {"translucent, moved and faded", Picture::fromImage(translucent).transformed(QTransform::fromTranslate(12.5, 3.25)),
       [](const Picture& p) { return p.faded(0.6); }},
      {"moved by whole pixels", video.transformed(QTransform(0.5, 0, 0, 0.5, 0, 0)),
       [](const Picture& p) { return p.transformed(QTransform::fromTranslate(5, -3)); }},
      {"moved by a fraction", video.transformed(QTransform(0.5, 0, 0, 0.5, 0, 0)),
       [](const Picture& p) { return p.transformed(QTransform::fromTranslate(4.5, 2.25)); }},
  };
  const Picture background = Picture::color(QColor(20, 40, 60)).cropped(QRectF(0, 0, w, h));
  for (const Case& c : cases) {
    const std::optional<Picture> lazy = c.layer.withColorSteps(chain, areaOf(c.layer));
    ASSERT_TRUE(lazy) << c.what;
    Picture made = *lazy, wanted = eager(c.layer);
    if (c.after) made = c.after(made), wanted = c.after(wanted);
    EXPECT_EQ(made.compositedOver(background).toImage(w, h), wanted.compositedOver(background).toImage(w, h)) << c.what;
  }
  // Several layers, or one already faded, are left to the caller.
  EXPECT_FALSE(video.compositedOver(background).withColorSteps(chain, QRect(0, 0, w, h)));
  EXPECT_FALSE(video.faded(0.5).withColorSteps(chain, QRect(0, 0, w, h)));
}
