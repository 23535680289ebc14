#include "platform/image/color_cube.h"

#include "platform/image/pixel_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

namespace {

// The pixel at P (alpha A, 1..255) mapped through T, the portable way.
inline void mapPixel(const ColorCube::Table& t, uint8_t* p, int a) {
  if (a == 255) {  // the 8-bit path: the grid cell of each byte is in the tables
    const int r = p[0], g = p[1], b = p[2];
    const float* q = t.data + t.lower[0][size_t(r)] + t.lower[1][size_t(g)] + t.lower[2][size_t(b)];
    storeRgb(trilinear(q, t.step[0][size_t(r)], t.step[1][size_t(g)], t.step[2][size_t(b)], t.fraction[size_t(r)],
                       t.fraction[size_t(g)], t.fraction[size_t(b)]),
             255.0f, p);
    return;
  }
  const int strides[3] = {4, 4 * t.n, 4 * t.n * t.n};
  const int next = t.n > 1 ? 1 : 0;
  const auto [ir, fr] = t.cell(rows::unpremultiplied(p[0], a));
  const auto [ig, fg] = t.cell(rows::unpremultiplied(p[1], a));
  const auto [ib, fb] = t.cell(rows::unpremultiplied(p[2], a));
  const float* q = t.data + ir * strides[0] + ig * strides[1] + ib * strides[2];
  storeRgb(trilinear(q, next * strides[0], next * strides[1], next * strides[2], fr, fg, fb), float(a), p);
}

void mapRow(const ColorCube::Table& t, uint8_t* p, int width) {
  for (int x = 0; x < width; ++x, p += 4)
    if (p[3] != 0) mapPixel(t, p, p[3]);
}

#if defined(__x86_64__) || defined(__i386__)
#define TOVALEN_CUBE_AVX2 1
// The entries at A (low half) and B (high half).
__attribute__((target("avx2,fma"))) inline __m256 both(const float* a, const float* b) { return _mm256_loadu2_m128(b, a); }
__attribute__((target("avx2,fma"))) inline __m256 lerp(__m256 a, __m256 b, __m256 f) {
  return _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
}

// Two opaque pixels at a time, one in each half of a 256-bit register: the eight entries around
// each colour blended with fused multiply-adds, the result rounded and stored as whole pixels.
__attribute__((target("avx2,fma"))) void mapRowAvx2(const ColorCube::Table& t, uint8_t* p, int width) {
  const __m256 scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  int x = 0;
  for (; x + 2 <= width; x += 2, p += 8) {
    uint32_t two[2];
    std::memcpy(two, p, 8);
    if ((two[0] & two[1]) >> 24 != 255) {  // a translucent or clear pixel: one by one
      if (p[3] != 0) mapPixel(t, p, p[3]);
      if (p[7] != 0) mapPixel(t, p + 4, p[7]);
      continue;
    }
    const uint8_t *u = p, *v = p + 4;
    const float* qu = t.data + t.lower[0][u[0]] + t.lower[1][u[1]] + t.lower[2][u[2]];
    const float* qv = t.data + t.lower[0][v[0]] + t.lower[1][v[1]] + t.lower[2][v[2]];
    const int dru = t.step[0][u[0]], dgu = t.step[1][u[1]], dbu = t.step[2][u[2]];
    const int drv = t.step[0][v[0]], dgv = t.step[1][v[1]], dbv = t.step[2][v[2]];
    const __m256 fr = _mm256_setr_m128(_mm_set1_ps(t.fraction[u[0]]), _mm_set1_ps(t.fraction[v[0]]));
    const __m256 fg = _mm256_setr_m128(_mm_set1_ps(t.fraction[u[1]]), _mm_set1_ps(t.fraction[v[1]]));
    const __m256 fb = _mm256_setr_m128(_mm_set1_ps(t.fraction[u[2]]), _mm_set1_ps(t.fraction[v[2]]));
    const __m256 c00 = lerp(both(qu, qv), both(qu + dru, qv + drv), fr);
    const __m256 c10 = lerp(both(qu + dgu, qv + dgv), both(qu + dgu + dru, qv + dgv + drv), fr);
    const __m256 c01 = lerp(both(qu + dbu, qv + dbv), both(qu + dbu + dru, qv + dbv + drv), fr);
    const __m256 c11 = lerp(both(qu + dbu + dgu, qv + dbv + dgv), both(qu + dbu + dgu + dru, qv + dbv + dgv + drv), fr);
    const __m256 c = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(c, zero), one);  // NaN -> 0
    const __m256i i = _mm256_cvttps_epi32(_mm256_fmadd_ps(clamped, scale, half));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(i, i), _mm256_setzero_si256());
    const uint32_t out[2] = {(uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes))) & 0xFFFFFFu) | 0xFF000000u,
                             (uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1))) & 0xFFFFFFu) | 0xFF000000u};
    std::memcpy(p, out, 8);
  }
  if (x < width && p[3] != 0) mapPixel(t, p, p[3]);
}
#endif

}  // namespace

void ColorCube::applyToRow(uint8_t* p, int width) const {
  if (!table_) return;
#ifdef TOVALEN_CUBE_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2) return mapRowAvx2(*table_, p, width);
#endif
  mapRow(*table_, p, width);
}

void applyColorCube(QImage& image, const ColorCube& cube) {
  if (cube.isNull() || image.isNull()) return;
  image = rows::premultipliedRgba(image);
  rows::forEachRow(image, [&](uint8_t* p, int width, int) { cube.applyToRow(p, width); });
}

}  // namespace tovalen::image
