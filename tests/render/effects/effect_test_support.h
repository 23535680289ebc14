// Helpers of the effect renderer's tests: payloads, and layers read back in frame coordinates.
#pragma once

#include "model/effect_payload.h"
#include "render/frame_geometry.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tovalen::effect_test {

/// The frame size of most tests: small, so that they stay quick under the sanitizers.
inline constexpr int W = 320;
inline constexpr int H = 180;

/// A payload of TYPE with the given look; a seed of 1 unless told.
inline EffectPayload payload(EffectType type, float intensity = 0.5f, float speed = 1, uint64_t seed = 1,
                             RGBColor color = RGBColor::white) {
  return EffectPayload(type, intensity, speed, color, seed);
}

/// LAYER placed on a transparent WIDTH x HEIGHT frame (top row first); a transparent frame when
/// there is no layer.
inline QImage placed(const std::optional<LayerBitmap>& layer, int width, int height) {
  QImage frame(width, height, QImage::Format_RGBA8888_Premultiplied);
  frame.fill(0u);
  if (!layer) return frame;
  const QImage& image = layer->image;
  // The layer's lower-left corner sits at its origin; rows are counted from the top.
  const int left = int(layer->origin.x());
  const int topRow = height - int(layer->origin.y()) - image.height();
  for (int row = 0; row < image.height(); ++row) {
    const int y = topRow + row;
    if (y < 0 || y >= height) continue;
    for (int col = 0; col < image.width(); ++col) {
      const int x = left + col;
      if (x < 0 || x >= width) continue;
      std::memcpy(frame.scanLine(y) + 4 * x, image.constScanLine(row) + 4 * col, 4);
    }
  }
  return frame;
}

/// The byte of channel CH (0 red .. 3 alpha) at frame point (X, Y), y counted from the bottom.
inline int channelAt(const QImage& frame, int x, int y, int ch = 3) {
  return frame.constScanLine(frame.height() - 1 - y)[4 * x + ch];
}

/// The smallest rectangle (frame coordinates, x, y its lower-left corner) holding every pixel that
/// is not fully transparent; empty when there is none.
inline QRect inkBounds(const QImage& frame) {
  int minX = frame.width(), minY = frame.height(), maxX = -1, maxY = -1;
  for (int row = 0; row < frame.height(); ++row)
    for (int x = 0; x < frame.width(); ++x)
      if (frame.constScanLine(row)[4 * x + 3]) {
        const int y = frame.height() - 1 - row;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  return maxX < 0 ? QRect() : QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

/// The largest difference of one byte between two pictures of the same size and format, with
/// where it lies (x, row).
struct Difference {
  int most = 0;
  QPoint where;
};
inline Difference difference(const QImage& a, const QImage& b) {
  Difference d;
  for (int row = 0; row < std::min(a.height(), b.height()); ++row)
    for (int i = 0; i < 4 * std::min(a.width(), b.width()); ++i) {
      const int v = std::abs(int(a.constScanLine(row)[i]) - int(b.constScanLine(row)[i]));
      if (v > d.most) d = {v, QPoint(i / 4, row)};
    }
  return d;
}

/// True when no pixel of FRAME has any opacity.
inline bool transparent(const QImage& frame) { return inkBounds(frame).isEmpty(); }

}  // namespace tovalen::effect_test
