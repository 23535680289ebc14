// The effects that cover the whole picture: the lightning flash, the ink-wash border, the paper
// grain, the light leak and the fog banks.
#include "render/effect_canvas.h"
#include "render/effect_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tovalen::EffectRenderer {

namespace {

// Premultiplied RGBA bytes of colour (r, g, b) at opacity A, each held to [0, 1].
std::array<uint8_t, 4> premultiplied(double r, double g, double b, double a) {
  const double alpha = unitValue(a);
  return {unitByte(unitValue(r) * alpha), unitByte(unitValue(g) * alpha), unitByte(unitValue(b) * alpha), unitByte(alpha)};
}

// Writes the cells of one bitmap: square cells of SIDE pixels addressed by their lower-left corner
// in frame coordinates, clipped to the bitmap (rows are stored top first).
class CellWriter {
 public:
  CellWriter(QImage& image, int side) : bits_(image.bits()), stride_(image.bytesPerLine()), w_(image.width()), h_(image.height()), side_(side) {}
  void fill(int x, int y, const std::array<uint8_t, 4>& pixel) const {
    const int columns = std::min(side_, w_ - x);
    for (int fy = y; fy < y + side_ && fy < h_; ++fy) {
      uint8_t* p = bits_ + (h_ - 1 - fy) * stride_ + 4 * x;
      for (int i = 0; i < columns; ++i) std::memcpy(p + 4 * i, pixel.data(), 4);
    }
  }

 private:
  uint8_t* bits_;
  qsizetype stride_;
  int w_, h_, side_;
};

// A bitmap whose every pixel the caller writes.
QImage uncleared(int width, int height) { return QImage(width, height, QImage::Format_RGBA8888_Premultiplied); }

}  // namespace

double lightningPeriod(uint64_t seed, float speed) { return (3 * Generator(seed).next() + 3) / speed; }

std::optional<LayerBitmap> lightningFlash(const EffectPayload& payload, double t, int width, int height) {
  // At speed 0 the period is infinite and the remainder is t itself: only the first flash shows.
  const double ph = std::fmod(t, lightningPeriod(payload.seed, payload.speed));
  if (!(ph < 0.15)) return std::nullopt;  // between flashes
  const auto pixel = premultiplied(1, 1, 1, (1 - ph / 0.15) * payload.intensity * 0.6);
  if (pixel[3] == 0) return std::nullopt;
  QImage image = uncleared(width, height);
  if (image.isNull()) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, pixel.data(), 4);
  image.fill(value);
  return LayerBitmap{std::move(image), QPointF(0, 0), std::nullopt};
}

std::optional<LayerBitmap> inkWash(const EffectPayload& payload, double t, int width, int height) {
  const float A = clampedIntensity(payload.intensity) * 0.4f;
  if (unitByte(A) == 0) return std::nullopt;
  QImage image = uncleared(width, height);
  if (image.isNull()) return std::nullopt;
  const CellWriter cells(image, 4);
  const double inner = 0.3 + 0.2 * std::sin(t * payload.speed * 0.3);
  const double cx = width / 2.0, cy = height / 2.0;
  const double R = std::sqrt(cx * cx + cy * cy);
  // Each 4 x 4 cell takes the shade of its lower-left corner.
  for (int y = 0; y < height; y += 4)
    for (int x = 0; x < width; x += 4) {
      const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / R;
      const double v = std::max((d - inner) / (1 - inner), 0.0);
      cells.fill(x, y, premultiplied(0, 0, 0, v * v * A));
    }
  return LayerBitmap{std::move(image), QPointF(0, 0), std::nullopt};
}

std::optional<LayerBitmap> paperGrain(const EffectPayload& payload, int width, int height) {
  const float A = clampedIntensity(payload.intensity) * 0.08f;
  if (unitByte(A) == 0) return std::nullopt;
  QImage image = uncleared(width, height);
  if (image.isNull()) return std::nullopt;
  const CellWriter cells(image, 2);
  Generator g(payload.seed);
  // One draw per 2 x 2 cell, rows from the bottom of the picture upwards: the same seed must give
  // the same grain.
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) {
      const double v = 0.8 + (1 - 0.8) * g.next();
      cells.fill(x, y, premultiplied(v, 0.95 * v, 0.88 * v, A));
    }
  return LayerBitmap{std::move(image), QPointF(0, 0), std::nullopt};
}

std::optional<LayerBitmap> lightLeak(const EffectPayload& payload, double t, int width, int height) {
  const double T = t * payload.speed;
  const double cx = width * (0.7 + 0.3 * std::sin(0.2 * T));
  const double cy = height * (0.3 + 0.2 * std::cos(0.15 * T));
  const float r = static_cast<float>(std::max(width, height) * (0.4 + 0.1 * std::sin(0.3 * T)));
  const float alpha = clampedIntensity(payload.intensity) * 0.15f;
  if (unitByte(alpha) == 0 || !(r > 0)) return std::nullopt;
  // The gradient runs from the inner colour at the centre to clear at radius r, interpolated on
  // premultiplied colour; outside the circle nothing is drawn, so the bitmap covers only the
  // circle's part of the frame.
  const QRect area = QRectF(cx - r, cy - r, 2.0 * r, 2.0 * r).toAlignedRect().intersected(QRect(0, 0, width, height));
  if (area.isEmpty()) return std::nullopt;
  QImage image = transparentBitmap(area.width(), area.height());
  if (image.isNull()) return std::nullopt;
  const RGBColor& c = payload.color;
  const double innerColor[4] = {c.r, 0.8 * c.g, 0.3 * c.b, 1};
  float scaled[4];
  for (int i = 0; i < 4; ++i) scaled[i] = float(unitValue(innerColor[i]) * unitValue(alpha) * 255);
  const int top = area.y() + area.height();
  const float inverseR = 1 / r;
  for (int row = 0; row < area.height(); ++row) {
    const float dy = float(top - row - 0.5 - cy);  // pixel centres, frame coordinates
    // Only the chord of the circle on this row is drawn.
    const double chord = std::sqrt(std::max(double(r) * r - double(dy) * dy, 0.0));
    const int from = std::max(0, int(std::floor(cx - chord - area.x())));
    const int to = std::min(area.width(), int(std::ceil(cx + chord - area.x())) + 1);
    const float x0 = float(area.x() + 0.5 - cx);
    uint8_t* p = image.scanLine(row);
    for (int col = from; col < to; ++col) {
      const float dx = x0 + float(col);
      const float k = std::max(1 - std::sqrt(dx * dx + dy * dy) * inverseR, 0.0f);
      for (int i = 0; i < 4; ++i) p[4 * col + i] = static_cast<uint8_t>(scaled[i] * k + 0.5f);
    }
  }
  return LayerBitmap{std::move(image), QPointF(area.x(), area.y()), std::nullopt};
}

std::optional<LayerBitmap> fogBanks(const EffectPayload& payload, double t, int width, int height) {
  const float A = clampedIntensity(payload.intensity) * 0.12f;
  if (unitByte(A) == 0) return std::nullopt;
  const double w = width, h = height;
  const double phase = 0.3 * (t * payload.speed);
  EffectCanvas canvas(QRect(0, 0, width, height), blurRadius(30, payload.intensity));
  if (!canvas.isValid()) return std::nullopt;
  for (int k = 0; k < 5; ++k) {
    const double c = 0.1 + 0.18 * k, phi = 1.2 * k, f = 1 - 0.15 * k;
    const double y = h * c + h * std::sin(phase + phi) * 0.05;
    canvas.fillEllipse(QRectF(-0.1 * w, y - 0.075 * h, 1.2 * w, 0.15 * h), fillColor(RGBColor::white, A * f));
  }
  return canvas.finish();
}

}  // namespace tovalen::EffectRenderer
