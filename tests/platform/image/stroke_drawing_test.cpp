// The stroke drawer: its pictures against the exact share of every pixel the stroke covers and
// against QPainter stroking the whole path at once (the drawings' picture until now), the work it
// does and hands the painter as a stroke grows, and a stroke drawn while its points arrive.
#include "platform/image/stroke_drawing.h"
#include "support/counting_paint_device.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace tovalen::image;

namespace {
// The names below are this file's alone: the unity build compiles the program's files as one.
namespace strokes {

struct TestStroke {
  std::vector<QPointF> points;
  double width = 4;
  QColor colour = QColor(0, 255, 0);
  StrokeBlend blend = StrokeBlend::paint;
};

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// POINTS given as fractions of SIZE.
std::vector<QPointF> at(QSizeF size, std::initializer_list<QPointF> points) {
  std::vector<QPointF> out;
  for (const QPointF& p : points) out.push_back({p.x() * size.width(), p.y() * size.height()});
  return out;
}

// COUNT points from left to right across SIZE, each a turn between its top and bottom tenth.
std::vector<QPointF> zigzag(QSizeF size, int count) {
  std::vector<QPointF> out;
  for (int i = 0; i < count; ++i)
    out.push_back({size.width() * (0.05 + 0.9 * i / (count - 1)), size.height() * (i % 2 ? 0.9 : 0.1)});
  return out;
}

QImage canvas(QSize size, double dpr) {
  QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  return image;
}

QImage drawn(QSize size, const std::vector<TestStroke>& strokes, double dpr = 1) {
  QImage image = canvas(size, dpr);
  QPainter p(&image);
  for (const TestStroke& s : strokes) drawStroke(p, s.points, s.width, s.colour, s.blend);
  return image;
}

// QPainter stroking each stroke's whole path with round caps and joins, as the drawings did.
QImage wholePaths(QSize size, const std::vector<TestStroke>& strokes, double dpr = 1) {
  QImage image = canvas(size, dpr);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  for (const TestStroke& s : strokes) {
    p.save();
    p.setCompositionMode(s.blend == StrokeBlend::clear ? QPainter::CompositionMode_Clear
                                                        : QPainter::CompositionMode_SourceOver);
    if (s.points.size() == 1) {
      p.setPen(Qt::NoPen);
      p.setBrush(s.colour);
      p.drawEllipse(s.points.front(), s.width / 2, s.width / 2);
    } else {
      p.setPen(QPen(s.colour, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(s.points.data(), int(s.points.size()));
    }
    p.restore();
  }
  return image;
}

// The alpha of the exact coverage of one stroke at SCALE pixels a point: the share of 16 x 16
// samples of each pixel that lie within half the width (half a pixel at least) of the line.
QImage exactCoverage(QSize size, const TestStroke& s, double scale) {
  QImage out(size * scale, QImage::Format_Alpha8);
  const double r = std::max(s.width * scale / 2, 0.5);
  std::vector<std::pair<QPointF, QPointF>> segments;
  for (size_t i = 0; i + 1 < s.points.size(); ++i) segments.push_back({s.points[i] * scale, s.points[i + 1] * scale});
  const auto distance = [](const QPointF& p, const std::pair<QPointF, QPointF>& g) {
    const QPointF d = g.second - g.first;
    const double t = std::clamp(QPointF::dotProduct(p - g.first, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
    const QPointF e = p - (g.first + t * d);
    return std::sqrt(QPointF::dotProduct(e, e));
  };
  constexpr int kSamples = 16;
  std::vector<size_t> near;
  for (int y = 0; y < out.height(); ++y) {
    for (int x = 0; x < out.width(); ++x) {
      // A pixel whose centre lies further than half its diagonal from the edge is wholly in or
      // out; the others are sampled against the segments that pass near them.
      double centre = HUGE_VAL;
      near.clear();
      for (size_t i = 0; i < segments.size(); ++i) {
        const double d = distance(QPointF(x + 0.5, y + 0.5), segments[i]);
        centre = std::min(centre, d);
        if (d < r + 0.71) near.push_back(i);
      }
      double share = centre <= r - 0.71 ? 1 : 0;
      if (std::abs(centre - r) < 0.71) {
        int inside = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            const QPointF p(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
            inside += std::any_of(near.begin(), near.end(), [&](size_t i) { return distance(p, segments[i]) <= r; });
          }
        }
        share = double(inside) / (kSamples * kSamples);
      }
      out.scanLine(y)[x] = uchar(std::lround(255.0 * share * s.colour.alphaF()));
    }
  }
  return out;
}

struct Difference {
  int largest = 0;    // the largest difference of a channel
  int over16 = 0;     // pixels more than 16 apart
  int inked = 0;      // pixels REFERENCE paints
};

Difference differenceOf(const QImage& image, const QImage& reference) {
  Difference d;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb a = image.pixel(x, y), b = reference.pixel(x, y);
      const int most = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                 std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
      d.largest = std::max(d.largest, most);
      d.over16 += most > 16;
      d.inked += qAlpha(b) > 0;
    }
  }
  return d;
}

TEST(StrokeDrawing, CoversEachPixelByItsShareOfTheStroke) {
  const QSize size(160, 90);
  const QColor marker = withAlpha(QColor(0, 255, 0), 0.55);
  struct Case {
    const char* name;
    TestStroke stroke;
    double scale;
  };
  const Case cases[] = {
      {"pen", {at(size, {{0.1, 0.1}, {0.9, 0.8}, {0.3, 0.9}}), 5}, 1},
      {"translucent marker doubling back", {at(size, {{0.2, 0.5}, {0.8, 0.5}, {0.5, 0.5}}), 8, marker}, 1},
      {"right angle", {at(size, {{0.1, 0.2}, {0.5, 0.2}, {0.5, 0.9}}), 10, marker}, 1},
      {"sharp turn", {at(size, {{0.1, 0.1}, {0.3, 0.9}, {0.35, 0.1}}), 6}, 1},
      {"translucent zigzag", {zigzag(size, 40), 4, marker}, 1},
      {"one pixel wide", {at(size, {{0.1, 0.1}, {0.9, 0.8}, {0.3, 0.9}}), 1}, 1},
      {"hairline", {at(size, {{0.1, 0.1}, {0.9, 0.8}, {0.3, 0.9}}), 0}, 1},
      {"wide", {at(size, {{0.1, 0.5}, {0.9, 0.4}}), 40}, 1},
      {"at twice the pixels", {at(size, {{0.1, 0.1}, {0.9, 0.8}, {0.3, 0.9}}), 3, marker}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = drawn(size, {c.stroke}, c.scale);
    const QImage exact = exactCoverage(size, c.stroke, c.scale);
    int largest = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        largest = std::max(largest, std::abs(qAlpha(image.pixel(x, y)) - exact.constScanLine(y)[x]));
    // Sixteen samples a side leave the reference 1/32 off at most: 8 levels, and as much again
    // for the drawer's straight-edge shares on round caps.
    EXPECT_LE(largest, 16);
  }
}

TEST(StrokeDrawing, KeepsThePictureOfTheWholePathStroked) {
  // The drawings of the overlay and canvas tests, a translucent zigzag, at one and two pixels a
  // point. QPainter's own picture is not exact: where its outline of the whole path runs over
  // itself it adds the edges' shares up (the turn of a pen turning back, the overlapping sides
  // of a zigzag), so a few edge pixels lie up to a quarter apart (at most 2 % of the picture's
  // pixels, the zigzag's sides), the rest within 16 levels.
  const QSize size(320, 180);
  const QColor green(0, 255, 0), yellow(255, 255, 0), magenta(255, 0, 255);
  const std::vector<std::pair<const char*, std::vector<TestStroke>>> drawings = {
      {"dot", {{at(size, {{0.5, 0.5}}), 10}}},
      {"marker doubling back", {{at(size, {{0.2, 0.5}, {0.8, 0.5}, {0.5, 0.5}}), 8, withAlpha(green, 0.55)}}},
      {"pen, eraser, pen",
       {{at(size, {{0.1, 0.5}, {0.9, 0.5}}), 6},
        {at(size, {{0.5, 0.2}, {0.5, 0.8}}), 12, Qt::black, StrokeBlend::clear},
        {at(size, {{0.2, 0.2}, {0.2, 0.8}}), 2}}},
      {"scene",
       {{at(size, {{0.61, 0.73}, {0.7, 0.9}, {0.93, 0.71}}), 9},
        {at(size, {{0.6, 0.8}, {0.95, 0.8}}), 21, withAlpha(yellow, 0.55)},
        {at(size, {{0.75, 0.7}, {0.76, 0.95}}), 12, Qt::black, StrokeBlend::clear},
        {at(size, {{0.9, 0.6}}), 14, magenta}}},
      {"wide pen and marker",
       {{at(size, {{0.1, 0.2}, {0.8, 0.7}}), 30, QColor::fromRgbF(0, 0.4f, 1)},
        {at(size, {{0.2, 0.8}, {0.9, 0.1}}), 50, withAlpha(QColor(255, 0, 0), 0.55)}}},
      {"translucent zigzag", {{zigzag(size, 60), 4, withAlpha(green, 0.55)}}},
  };
  for (const double dpr : {1.0, 2.0}) {
    for (const auto& [name, strokes] : drawings) {
      SCOPED_TRACE(testing::Message() << name << " at " << dpr);
      const Difference d = differenceOf(drawn(size, strokes, dpr), wholePaths(size, strokes, dpr));
      EXPECT_LE(d.largest, 64);
      EXPECT_LE(d.over16, d.inked / 50);
    }
  }
}

TEST(StrokeDrawing, WorkGrowsWithThePointsAlone) {
  // A pen zigzagging over a 1080p picture: every segment crosses nearly every row.
  const QSize size(1920, 1080);
  std::vector<StrokeWork> work;
  for (const int points : {1000, 2000, 4000}) {
    SCOPED_TRACE(points);
    tovalen::test::CountingPaintDevice device;
    const StrokeWork before = strokeWork();
    {
      QPainter p(&device);
      drawStroke(p, zigzag(size, points), 4, withAlpha(Qt::red, 0.55), StrokeBlend::paint);
    }
    const StrokeWork after = strokeWork();
    work.push_back({after.segments - before.segments, after.rowSpans - before.rowSpans,
                    after.edgePixels - before.edgePixels});
    EXPECT_EQ(work.back().segments, points - 1);
    // The painter is handed the stroke's pixels, never its path.
    EXPECT_GT(device.images(), 0);
    EXPECT_EQ(device.largestCall(), 1);
  }
  // Twice the points, twice the rows and pixels worked out, not more.
  for (size_t i = 1; i < work.size(); ++i) {
    EXPECT_LE(work[i].rowSpans, 2.1 * work[i - 1].rowSpans) << i;
    EXPECT_LE(work[i].edgePixels, 2.1 * work[i - 1].edgePixels) << i;
  }
}

TEST(StrokeDrawing, AStrokeSetsAsideWhatItsInkCoversNotItsBox) {
  // Two-point strokes 1,000 px long across a 1080p picture, level, at 45 degrees and at 80: the
  // mask a stroke sets aside follows its band, however it slants; a slanted line no longer costs
  // the rectangle it spans.
  constexpr double kLength = 1000;
  const auto maskBytes = [&](double radians, double width) {
    const QPointF from(100.3, 40.6);
    tovalen::test::CountingPaintDevice device;
    const int64_t before = strokeWork().maskBytes;
    QPainter p(&device);
    drawStroke(p, std::vector<QPointF>{from, from + kLength * QPointF(std::cos(radians), std::sin(radians))}, width,
               Qt::red, StrokeBlend::paint);
    return strokeWork().maskBytes - before;
  };
  for (const double width : {5.0, 40.0}) {
    for (const double degrees : {0.0, 45.0, 80.0}) {
      SCOPED_TRACE(testing::Message() << width << " px wide at " << degrees << " degrees");
      const double a = degrees * M_PI / 180, c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
      const int64_t bytes = maskBytes(a, width);
      EXPECT_GT(bytes, kLength * width);
      // The mask is kept in tiles of 64 x 4 pixels: those the band (with its caps and its edges'
      // pixels) passes through lie within a tile's width and height of it on every side.
      const double w = width + 2, l = kLength + w, across = 128, down = 8;
      EXPECT_LE(bytes, l * w + across * down + l * (across * s + down * c) + w * (across * c + down * s));
    }
  }
}

TEST(StrokeDrawing, LaysItsPixelsAsQPainterLaysThem) {
  // On an image painted without a clip the mask is laid straight into its pixels; with a clip it
  // is handed to QPainter as images. Both give the same pixels, in both byte orders, at one and
  // two pixels a point, through a painter moved by a fraction of a pixel.
  const QSize size(320, 180);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QColor marker = withAlpha(QColor(0, 255, 0), 0.55);
  std::vector<QPointF> spiral;
  for (int i = 0; i < 400; ++i) spiral.push_back({160 + i * 0.2 * std::cos(i * 0.1), 90 + i * 0.2 * std::sin(i * 0.1)});
  const std::vector<std::pair<const char*, std::vector<TestStroke>>> drawings = {
      {"diagonal, level, steep", {{at(size, {{0.05, 0.1}, {0.9, 0.95}}), 5}, {at(size, {{0.1, 0.5}, {0.95, 0.5}}), 3},
                                  {at(size, {{0.5, 0.02}, {0.53, 0.98}}), 2, marker}}},
      {"very short", {{at(size, {{0.5, 0.5}, {0.5008, 0.5011}}), 6}}},
      {"wide translucent", {{at(size, {{0.1, 0.2}, {0.8, 0.7}}), 60, QColor::fromRgbF(0, 0.4f, 1, 0.3f)}}},
      {"many points", {{zigzag(size, 300), 3, marker}, {spiral, 7}}},
      {"pen, eraser",
       {{at(size, {{0.1, 0.5}, {0.9, 0.5}}), 30},
        {at(size, {{0.5, 0.1}, {0.55, 0.9}, {0.2, 0.8}}), 12, Qt::black, StrokeBlend::clear}}},
      {"odd values",
       {{{{10, 50}, {1e300, 50}, {nan, 3}, {200, 100}, {-1e12, 120}}, 4},
        {{{-5e11, -5e11}, {5e11, 5e11}}, 2, marker},
        {{{30, 30}, {250, 60}}, 1e200, QColor(0, 0, 255, 90)},
        {{{60, 20}, {60 + 1e-310, 170}}, 5},
        {{{5, 150}, {310, 152}}, 0}}},
  };
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888_Premultiplied}) {
    for (const double dpr : {1.0, 2.0}) {
      for (const auto& [name, strokes] : drawings) {
        SCOPED_TRACE(testing::Message() << name << " at " << dpr << " in format " << format);
        const auto painted = [&](bool clipped) {
          QImage image(size * dpr, format);
          image.setDevicePixelRatio(dpr);
          image.fill(QColor(40, 80, 200, 160));
          QPainter p(&image);
          if (clipped) p.setClipRect(QRect(QPoint(0, 0), size));
          p.translate(0.25, 0.5);
          for (const TestStroke& s : strokes) drawStroke(p, s.points, s.width, s.colour, s.blend);
          return image;
        };
        const QImage straight = painted(false);
        EXPECT_NE(straight.pixel(0, 0), straight.pixel(straight.width() / 2, straight.height() / 2));
        EXPECT_TRUE(straight == painted(true));
      }
    }
  }
}

TEST(StrokeDrawing, OddStrokesDrawNothingOrWhatTheyCan) {
  const QSize size(100, 100);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QImage nothing = canvas(size, 1);
  // All points the same: no line (QPainter draws none either); no points; a width not a number.
  EXPECT_EQ(drawn(size, {{{{50, 50}, {50, 50}, {50, 50}}, 10}}), nothing);
  EXPECT_EQ(drawn(size, {{{}, 10}}), nothing);
  EXPECT_EQ(drawn(size, {{{{10, 10}, {90, 90}}, nan}}), nothing);
  // Points beyond any picture are left out; a stroke wider than any picture covers it all, and
  // its cost stays that of the picture.
  const double far = 1e300;
  EXPECT_EQ(drawn(size, {{{{10, 50}, {far, 50}, {90, 50}}, 4}}), drawn(size, {{{{10, 50}, {90, 50}}, 4}}));
  const StrokeWork before = strokeWork();
  const QImage covered = drawn(size, {{zigzag(size, 500), 1e200, Qt::red}});
  EXPECT_LE(strokeWork().rowSpans - before.rowSpans, 2 * 100);
  for (int y = 0; y < 100; y += 9)
    for (int x = 0; x < 100; x += 9) EXPECT_EQ(covered.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
}

TEST(StrokeDrawing, AGrowingStrokeShowsWhatTheWholeStrokeShowsAtEachStep) {
  // Each stroke grows a few points at a time, painted over a picture after every step, and is
  // compared with drawStroke of the points so far: pixel for pixel, on a painter that moves the
  // picture by a fraction of a pixel and scales it as the canvas's does.
  const QSize size(200, 120);
  const QColor marker = withAlpha(QColor(0, 255, 0), 0.55);
  struct Case {
    const char* name;
    TestStroke stroke;
    double dpr;
    size_t step;  // points added at a time
  };
  std::vector<QPointF> repeated = at(size, {{0.1, 0.5}, {0.1, 0.5}, {0.4, 0.5}, {0.4, 0.5}, {0.4, 0.2}});
  repeated.insert(repeated.begin() + 2, QPointF(1e300, 0));  // beyond any picture: left out
  const Case cases[] = {
      {"translucent zigzag, sharp turns", {zigzag(size, 30), 4, marker}, 1, 1},
      {"translucent marker doubling back", {at(size, {{0.2, 0.5}, {0.8, 0.5}, {0.5, 0.5}, {0.6, 0.8}}), 8, marker}, 1, 1},
      {"wide turns in threes", {at(size, {{0.1, 0.2}, {0.5, 0.2}, {0.5, 0.9}, {0.2, 0.6}, {0.9, 0.1}}), 24, marker}, 2, 3},
      {"hairline", {zigzag(size, 12), 0}, 2, 1},
      {"eraser", {zigzag(size, 9), 6, Qt::black, StrokeBlend::clear}, 1, 2},
      {"repeated points, one beyond the picture", {repeated, 5}, 1, 1},
      {"one point, then one more the same", {at(size, {{0.5, 0.5}, {0.5, 0.5}}), 10}, 1, 1},
      {"everything at once", {zigzag(size, 40), 3, marker}, 2, 40},
  };
  const QTransform shift = QTransform::fromTranslate(3.25, 2.5);
  const auto painted = [&](double dpr, const std::function<void(QPainter&)>& stroke) {
    QImage image = canvas(size + QSize(8, 8), dpr);
    image.fill(QColor(40, 80, 200, 160));
    QPainter p(&image);
    p.setTransform(shift);
    stroke(p);
    return image;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QTransform toDevice = shift * QTransform::fromScale(c.dpr, c.dpr);
    const QRect area(QPoint(0, 0), (size + QSize(8, 8)) * c.dpr);
    GrowingStroke growing(toDevice, area, c.stroke.width, c.stroke.colour, c.stroke.blend);
    const std::vector<QPointF>& points = c.stroke.points;
    for (size_t n = 0; n < points.size();) {
      const size_t more = std::min(c.step, points.size() - n);
      growing.extend(std::span(points).subspan(n, more));
      n += more;
      EXPECT_EQ(growing.points(), n);
      const QImage step = painted(c.dpr, [&](QPainter& p) { growing.paint(p); });
      const QImage whole = painted(c.dpr, [&](QPainter& p) {
        drawStroke(p, std::span(points).first(n), c.stroke.width, c.stroke.colour, c.stroke.blend);
      });
      EXPECT_TRUE(step == whole) << "after " << n << " points";
    }
  }
}

TEST(StrokeDrawing, AGrowingStrokeLaysEachSegmentAtMostTwice) {
  // A pen zigzagging over a 1080p picture, one point at a time: the work of the whole stroke
  // drawn once, and never that of the stroke so far at every point.
  const QSize size(1920, 1080);
  const std::vector<QPointF> points = zigzag(size, 2000);
  StrokeWork before = strokeWork();
  tovalen::test::CountingPaintDevice device;
  {
    QPainter p(&device);
    drawStroke(p, points, 4, Qt::red, StrokeBlend::paint);
  }
  const int64_t wholeRows = strokeWork().rowSpans - before.rowSpans;
  before = strokeWork();
  GrowingStroke growing(QTransform(), QRect(QPoint(0, 0), size), 4, Qt::red, StrokeBlend::paint);
  for (size_t i = 0; i < points.size(); ++i) growing.extend(std::span(points).subspan(i, 1));
  const StrokeWork after = strokeWork();
  EXPECT_LE(after.segments - before.segments, 2 * int64_t(points.size()));
  EXPECT_LE(after.rowSpans - before.rowSpans, 2 * wholeRows);
}

}  // namespace strokes
}  // namespace
