#include "platform/image/pixellate.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tovalen::image {

void pixellateRegions(QImage& image, int cell, const std::vector<QRect>& regions) {
  if (image.isNull() || cell < 1 || regions.empty()) return;
  if (image.format() != QImage::Format_RGBA8888_Premultiplied)
    image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const int w = image.width(), h = image.height();
  const QRect bounds(0, 0, w, h);
  // Blocks are counted from the bottom row upward: the row y (top first) is in block (h - 1 - y) / cell.
  const int columns = (w + cell - 1) / cell, rows = (h + cell - 1) / cell;
  const auto blockRow = [&](int y) { return (h - 1 - y) / cell; };
  // The top and bottom image rows of block row J.
  const auto rowsOf = [&](int j) { return std::pair<int, int>(std::max(0, h - (j + 1) * cell), h - 1 - j * cell); };

  std::vector<QRect> clipped;
  for (const QRect& r : regions) {
    const QRect c = r.intersected(bounds);
    if (!c.isEmpty()) clipped.push_back(c);
  }
  if (clipped.empty()) return;

  // The mean of every block a region touches, from the pixels before any is changed.
  std::vector<std::array<uint8_t, 4>> means(size_t(columns) * rows);
  std::vector<uint8_t> known(size_t(columns) * rows, 0);
  for (const QRect& r : clipped) {
    for (int j = blockRow(r.bottom()); j <= blockRow(r.top()); ++j) {
      for (int i = r.left() / cell; i <= r.right() / cell; ++i) {
        const size_t k = size_t(j) * columns + i;
        if (known[k]) continue;
        known[k] = 1;
        const auto [top, bottom] = rowsOf(j);
        const int x0 = i * cell, x1 = std::min(w, x0 + cell);
        std::array<uint64_t, 4> sum{};
        for (int y = top; y <= bottom; ++y) {
          const uint8_t* p = image.constScanLine(y) + 4 * x0;
          for (int x = x0; x < x1; ++x, p += 4)
            for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
        const uint64_t n = uint64_t(bottom - top + 1) * uint64_t(x1 - x0);
        for (int c = 0; c < 4; ++c) means[k][c] = uint8_t((sum[c] + n / 2) / n);
      }
    }
  }
  for (const QRect& r : clipped) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      uint8_t* p = image.scanLine(y);
      const size_t base = size_t(blockRow(y)) * columns;
      for (int x = r.left(); x <= r.right(); ++x) std::copy_n(means[base + x / cell].data(), 4, p + 4 * x);
    }
  }
}

}  // namespace tovalen::image
