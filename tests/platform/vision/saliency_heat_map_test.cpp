// The saliency heat map: its shape, its scale and where it is hot.
#include "platform/vision/saliency_heat_map.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>

namespace tovalen::vision {
namespace {

TEST(SaliencyHeatMap, HotWhereTheSubjectIsAndScaledToOne) {
  // A wide picture with a bright disc in its upper right: the map is square whatever the shape.
  QImage picture(1920, 1080, QImage::Format_RGBA8888);
  picture.fill(QColor(40, 40, 48));
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 230, 120));
  p.drawEllipse(QPointF(1500, 250), 120, 120);
  p.end();
  const auto map = saliencyHeatMap(picture);
  ASSERT_TRUE(map);
  ASSERT_TRUE(map.value());
  const SaliencyHeatMap& m = *map.value();
  EXPECT_EQ(m.width, kSaliencyMapSide);
  EXPECT_EQ(m.height, kSaliencyMapSide);
  ASSERT_EQ(m.bytesPerRow, 4 * m.width);
  ASSERT_EQ(m.cells.size(), size_t(m.width * m.height));
  const auto [lo, hi] = std::minmax_element(m.cells.begin(), m.cells.end());
  EXPECT_GE(*lo, 0.0f);
  EXPECT_EQ(*hi, 1.0f);
  // The hottest cell lies in the quarter of the disc (row 0 on top).
  const size_t at = size_t(hi - m.cells.begin());
  EXPECT_GT(int(at % size_t(m.width)), m.width / 2);
  EXPECT_LT(int(at / size_t(m.width)), m.height / 2);
}

TEST(SaliencyHeatMap, FlatAndEmptyPictures) {
  QImage flat(320, 180, QImage::Format_RGBA8888);
  flat.fill(Qt::gray);
  const auto none = saliencyHeatMap(flat);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(saliencyHeatMap(QImage()));
}

}  // namespace
}  // namespace tovalen::vision
