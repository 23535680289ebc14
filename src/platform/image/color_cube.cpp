#include "platform/image/color_cube.h"

#include "platform/image/pixel_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tovalen::image {

// The table and, per 8-bit channel value, where it falls in the grid: the float offset of the
// lower grid point along each axis, the offset to the next point (0 on the last one) and the
// fraction of the way between them.
struct ColorCube::Table {
  int n = 0;
  const float* data = nullptr;
  std::shared_ptr<const void> owner;
  std::array<int32_t, 256> lower[3];  // red, green, blue: float offset of the lower point
  std::array<int32_t, 256> step[3];   // float offset from the lower point to the next one
  std::array<float, 256> fraction;

  // The grid cell of the unpremultiplied value V (0..1): lower index and fraction.
  std::pair<int, float> cell(float v) const {
    if (n == 1) return {0, 0.0f};
    const float pos = std::clamp(v, 0.0f, 1.0f) * float(n - 1);
    const int i = std::min(int(pos), n - 2);
    return {i, pos - float(i)};
  }
};

namespace {

constexpr float kByte = 1.0f / 255;

#ifdef __SSE2__
inline __m128 lerp(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

// The trilinear blend of the eight entries around P (offsets DR, DG, DB to the next point along
// each axis) at fractions FR, FG, FB.
inline __m128 trilinear(const float* p, int dr, int dg, int db, float fr, float fg, float fb) {
  const __m128 tr = _mm_set1_ps(fr), tg = _mm_set1_ps(fg), tb = _mm_set1_ps(fb);
  const __m128 c00 = lerp(_mm_loadu_ps(p), _mm_loadu_ps(p + dr), tr);
  const __m128 c10 = lerp(_mm_loadu_ps(p + dg), _mm_loadu_ps(p + dg + dr), tr);
  const __m128 c01 = lerp(_mm_loadu_ps(p + db), _mm_loadu_ps(p + db + dr), tr);
  const __m128 c11 = lerp(_mm_loadu_ps(p + db + dg), _mm_loadu_ps(p + db + dg + dr), tr);
  return lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb);
}

#else
inline std::array<float, 4> trilinear(const float* p, int dr, int dg, int db, float fr, float fg, float fb) {
  std::array<float, 4> out;
  for (int c = 0; c < 4; ++c) {
    const auto l = [](float a, float b, float t) { return a + (b - a) * t; };
    const float c00 = l(p[c], p[dr + c], fr), c10 = l(p[dg + c], p[dg + dr + c], fr);
    const float c01 = l(p[db + c], p[db + dr + c], fr), c11 = l(p[db + dg + c], p[db + dg + dr + c], fr);
    out[size_t(c)] = l(l(c00, c10, fg), l(c01, c11, fg), fb);
  }
  return out;
}
#endif

#ifdef __SSE2__
using rows::storeRgb;
#else
inline void storeRgb(const std::array<float, 4>& v, float scale, uint8_t* out) {
  for (int c = 0; c < 3; ++c) out[c] = rows::premultiplied(v[size_t(c)], int(scale));
}
#endif

}  // namespace

ColorCube::ColorCube(int dimension, const float* data, std::shared_ptr<const void> owner) {
  if (dimension < 1 || dimension > kMaxDimension || !data) return;
  auto t = std::make_shared<Table>();
  t->n = dimension;
  t->data = data;
  t->owner = std::move(owner);
  const int strides[3] = {4, 4 * dimension, 4 * dimension * dimension};
  for (int v = 0; v < 256; ++v) {
    const auto [i, f] = t->cell(float(v) * kByte);
    t->fraction[size_t(v)] = f;
    for (int a = 0; a < 3; ++a) {
      t->lower[a][size_t(v)] = i * strides[a];
      t->step[a][size_t(v)] = dimension > 1 ? strides[a] : 0;
    }
  }
  table_ = std::move(t);
}

ColorCube ColorCube::fromFunction(int dimension, const std::function<std::array<float, 3>(float, float, float)>& f) {
  if (dimension < 1 || dimension > kMaxDimension) return {};
  auto values = std::make_shared<std::vector<float>>(size_t(dimension) * dimension * dimension * 4);
  const float scale = dimension > 1 ? 1.0f / float(dimension - 1) : 0.0f;
  float* out = values->data();
  for (int b = 0; b < dimension; ++b)
    for (int g = 0; g < dimension; ++g)
      for (int r = 0; r < dimension; ++r, out += 4) {
        const std::array<float, 3> c = f(float(r) * scale, float(g) * scale, float(b) * scale);
        out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 1.0f;
      }
  const float* data = values->data();
  return ColorCube(dimension, data, std::move(values));
}

int ColorCube::dimension() const { return table_ ? table_->n : 0; }

std::array<float, 3> ColorCube::lookUp(float r, float g, float b) const {
  if (!table_) return {r, g, b};
  const Table& t = *table_;
  const auto [ir, fr] = t.cell(r);
  const auto [ig, fg] = t.cell(g);
  const auto [ib, fb] = t.cell(b);
  const int n = t.n, one = n > 1 ? 1 : 0;
  const auto at = [&](int x, int y, int z) { return t.data + 4 * (size_t(x) + size_t(n) * (size_t(y) + size_t(n) * size_t(z))); };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const auto l = [](float a, float e, float u) { return a + (e - a) * u; };
    const float c00 = l(at(ir, ig, ib)[c], at(ir + one, ig, ib)[c], fr);
    const float c10 = l(at(ir, ig + one, ib)[c], at(ir + one, ig + one, ib)[c], fr);
    const float c01 = l(at(ir, ig, ib + one)[c], at(ir + one, ig, ib + one)[c], fr);
    const float c11 = l(at(ir, ig + one, ib + one)[c], at(ir + one, ig + one, ib + one)[c], fr);
    out[size_t(c)] = l(l(c00, c10, fg), l(c01, c11, fg), fb);
  }
  return out;
}

void ColorCube::applyToRow(uint8_t* p, int width) const {
  if (!table_) return;
  const Table& t = *table_;
  const int strides[3] = {4, 4 * t.n, 4 * t.n * t.n};
  const int next = t.n > 1 ? 1 : 0;
  for (int x = 0; x < width; ++x, p += 4) {
    const int a = p[3];
    if (a == 0) continue;
    if (a == 255) {  // the 8-bit path: the grid cell of each byte is in the tables
      const int r = p[0], g = p[1], b = p[2];
      const float* q = t.data + t.lower[0][size_t(r)] + t.lower[1][size_t(g)] + t.lower[2][size_t(b)];
      storeRgb(trilinear(q, t.step[0][size_t(r)], t.step[1][size_t(g)], t.step[2][size_t(b)], t.fraction[size_t(r)],
                         t.fraction[size_t(g)], t.fraction[size_t(b)]),
               255.0f, p);
      continue;
    }
    const auto [ir, fr] = t.cell(rows::unpremultiplied(p[0], a));
    const auto [ig, fg] = t.cell(rows::unpremultiplied(p[1], a));
    const auto [ib, fb] = t.cell(rows::unpremultiplied(p[2], a));
    const float* q = t.data + ir * strides[0] + ig * strides[1] + ib * strides[2];
    storeRgb(trilinear(q, next * strides[0], next * strides[1], next * strides[2], fr, fg, fb), float(a), p);
  }
}

void applyColorCube(QImage& image, const ColorCube& cube) {
  if (cube.isNull() || image.isNull()) return;
  image = rows::premultipliedRgba(image);
  rows::forEachRow(image, [&](uint8_t* p, int width, int) { cube.applyToRow(p, width); });
}

}  // namespace tovalen::image
