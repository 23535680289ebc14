// The waveform's bar rule: how many bars, where, how wide and how tall.
#include "ui/timeline/strips/waveform_view.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace tovalen {
namespace {

WaveformView view(std::vector<float> samples) {
  return WaveformView{std::make_shared<const std::vector<float>>(std::move(samples)), Qt::white};
}

TEST(WaveformView, BarsFitTheWidthTheyAreGiven) {
  struct Case {
    const char* name;
    size_t samples;
    QSizeF size;
    size_t bars;
    double slot;
    double barWidth;
  };
  const Case cases[] = {
      {"1,000 in 100 points: 50 bars of 20 samples", 1000, {100, 40}, 50, 2, 1},
      {"1,001 in 100 points: the same, the last sample left out", 1001, {100, 40}, 50, 2, 1},
      {"5 in 300 points: one bar per sample", 5, {300, 40}, 5, 60, 59},
      {"20 in 10 points: at least 8 bars", 20, {10, 40}, 8, 1.25, 1},
      {"3 in 10 points: never more bars than samples", 3, {10, 40}, 3, 10.0 / 3, 10.0 / 3 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<QRectF> bars = view(std::vector<float>(c.samples, 0.5f)).drawBars(c.size);
    ASSERT_EQ(bars.size(), c.bars);
    for (size_t i = 0; i < bars.size(); ++i) {
      EXPECT_DOUBLE_EQ(bars[i].x(), c.slot * double(i) + 0.5);
      EXPECT_DOUBLE_EQ(bars[i].width(), c.barWidth);
    }
  }
  EXPECT_TRUE(view({}).drawBars({100, 40}).empty());
  EXPECT_TRUE(WaveformView{}.drawBars({100, 40}).empty());
}

TEST(WaveformView, EachBarIsTheRootMeanSquareOfItsRunCentredOnTheMiddleLine) {
  // 20 samples in 10 points: 8 bars of 2 samples; the last 4 samples are not drawn.
  std::vector<float> samples(20, 0.0f);
  samples[0] = 0.5f;
  samples[1] = 0.5f;  // bar 0: level 0.5
  samples[2] = 0.3f;
  samples[3] = 0.4f;  // bar 1: sqrt((0.09 + 0.16) / 2)
  samples[19] = 1.0f;
  const std::vector<QRectF> bars = view(samples).drawBars({10, 40});
  ASSERT_EQ(bars.size(), 8u);
  EXPECT_DOUBLE_EQ(bars[0].top(), 10);  // 0.5 at height 40: 20 high, from y 10 to 30
  EXPECT_DOUBLE_EQ(bars[0].bottom(), 30);
  EXPECT_NEAR(bars[1].height(), 40 * std::sqrt(0.125), 1e-5);
  for (size_t i = 2; i < 8; ++i) {  // silence: 1-point bars on the middle line
    EXPECT_DOUBLE_EQ(bars[i].height(), 1);
    EXPECT_DOUBLE_EQ(bars[i].center().y(), 20);
  }
  // A level above 1 is drawn taller than the view; a level that is not a number as silence.
  const std::vector<QRectF> loud = view({2.0f, std::nanf("")}).drawBars({300, 40});
  EXPECT_DOUBLE_EQ(loud[0].height(), 80);
  EXPECT_DOUBLE_EQ(loud[1].height(), 1);
}

TEST(WaveformView, PaintFillsTheBarsInItsColour) {
  QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter p(&image);
  WaveformView w = view(std::vector<float>(5, 0.5f));
  w.color = Qt::red;
  w.paint(p, QRectF(0, 0, 100, 40));
  p.end();
  EXPECT_EQ(image.pixelColor(10, 20), QColor(Qt::red));   // inside bar 0 (x 0.5 to 19.5, y 10 to 30)
  EXPECT_EQ(image.pixelColor(10, 5), QColor(Qt::black));  // above it
  EXPECT_EQ(image.pixelColor(20, 20).red() < 200, true);  // the gap between bars 0 and 1
}

}  // namespace
}  // namespace tovalen
