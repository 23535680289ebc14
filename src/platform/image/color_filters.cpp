#include "platform/image/color_filters.h"

#include "platform/image/pixel_rows.h"
#include "platform/image/work_pool.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <tuple>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tovalen::image {

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;  // Rec.709

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[size_t(i)][size_t(j)] += a[size_t(i)][size_t(k)] * b[size_t(k)][size_t(j)];
  return out;
}

Matrix3 inverse(const Matrix3& m) {
  const auto& a = m;
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  Matrix3 r{};
  r[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  r[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  r[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return r;
}

std::array<double, 3> times(const Matrix3& m, const std::array<double, 3>& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Linear sRGB (D65) to CIE XYZ, and the Bradford cone response.
constexpr Matrix3 kRgbToXyz{{{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}}};
constexpr Matrix3 kBradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

// The CIE 1960 (u, v) of the Planckian locus at T kelvin (Krystek's rational approximation,
// 1000..15000 K).
std::array<double, 2> planckianUv(double t) {
  const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
  const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
  return {u, v};
}

// The XYZ (Y = 1) of the white of WHITE = (kelvin, tint).
std::array<double, 3> whiteXyz(const QPointF& white) {
  const double t = std::clamp(std::isfinite(white.x()) ? white.x() : 6500.0, 1000.0, 15000.0);
  const double tint = std::isfinite(white.y()) ? white.y() : 0.0;
  auto [u, v] = planckianUv(t);
  // Across the locus: (-dv, du) per kelvin points below it, towards magenta.
  const auto before = planckianUv(t - 1), after = planckianUv(t + 1);
  const double du = after[0] - before[0], dv = after[1] - before[1], len = std::hypot(du, dv);
  u += -dv / len * tint / 3000;
  v += du / len * tint / 3000;
  const double d = 2 * u - 8 * v + 4;
  const double x = 3 * u / d, y = 2 * v / d;
  return {x / y, 1.0, (1 - x - y) / y};
}

float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float linearToSrgb(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; }

// sRGB decoding of every byte, and encoding of linear values through a table of 4096 steps
// (interpolated) or straight to bytes through one of 8192 steps (fine enough that the slope of
// the curve near black moves a byte by at most half a step).
struct SrgbTables {
  static constexpr int kByteSteps = 8192;
  std::array<float, 256> decode;
  std::array<float, 4097> encode;
  std::array<uint8_t, kByteSteps + 1> encodeByte;
  SrgbTables() {
    for (int i = 0; i < 256; ++i) decode[size_t(i)] = srgbToLinear(float(i) / 255);
    for (int i = 0; i <= 4096; ++i) encode[size_t(i)] = linearToSrgb(float(i) / 4096);
    for (int i = 0; i <= kByteSteps; ++i)
      encodeByte[size_t(i)] = uint8_t(std::lround(linearToSrgb(float(i) / kByteSteps) * 255));
  }
  uint8_t byteOf(float linear) const {
    if (!(linear > 0)) return 0;
    return encodeByte[size_t(std::min(int(linear * kByteSteps + 0.5f), kByteSteps))];
  }
  float encoded(float linear) const {
    if (!(linear > 0)) return 0;
    if (linear >= 1) return 1;
    const float pos = linear * 4096;
    const int i = std::min(int(pos), 4095);
    const float f = pos - float(i);
    return encode[size_t(i)] + (encode[size_t(i) + 1] - encode[size_t(i)]) * f;
  }
};

const SrgbTables& srgb() {
  static const SrgbTables tables;
  return tables;
}

// The vignette's gain maps (gain x 4096 per pixel), a few recent ones, shared by every frame.
class VignetteMaps {
 public:
  using Key = std::tuple<int, int, double, double>;
  std::shared_ptr<const std::vector<uint16_t>> map(int w, int h, double intensity, double radius) {
    const Key key{w, h, intensity, radius};
    {
      std::lock_guard lock(mutex_);
      for (const auto& [k, m] : maps_)
        if (k == key) return m;
    }
    auto made = std::make_shared<std::vector<uint16_t>>(size_t(w) * size_t(h));
    const double half = std::hypot(w, h) / 2;
    const double scale = radius > 0 && std::isfinite(radius) ? 1 / (radius * half) : 0;
    parallelFor(h, 16, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        uint16_t* row = made->data() + size_t(y) * size_t(w);
        const double dy = y + 0.5 - h / 2.0;
        for (int x = 0; x < w; ++x) {
          const double dx = x + 0.5 - w / 2.0;
          const double d = scale > 0 ? std::hypot(dx, dy) * scale : 2.0;
          const double f = d >= 1 ? 0.5 : d * d * (3 - 2 * d) / 2;
          const double gain = std::clamp(1 - intensity * f, 0.0, 8.0);
          row[x] = uint16_t(std::lround(std::isfinite(gain) ? gain * 4096 : 4096));
        }
      }
    });
    std::lock_guard lock(mutex_);
    maps_.emplace_front(key, made);
    if (maps_.size() > 4) maps_.pop_back();
    return made;
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<Key, std::shared_ptr<const std::vector<uint16_t>>>> maps_;
};

// The Rec.709 luma of the unpremultiplied colour of the premultiplied pixel P.
inline float lumaOf(const uint8_t* p) {
  if (p[3] == 0) return 0;
  return kLumaR * rows::unpremultiplied(p[0], p[3]) + kLumaG * rows::unpremultiplied(p[1], p[3]) +
         kLumaB * rows::unpremultiplied(p[2], p[3]);
}

}  // namespace

ColorAffine ColorAffine::colorControls(double saturation, double brightness, double contrast) {
  const float s = float(saturation), b = float(brightness), c = float(contrast);
  ColorAffine out;
  const float luma[3] = {kLumaR, kLumaG, kLumaB};
  for (int row = 0; row < 3; ++row) {
    auto& m = out.m[size_t(row)];
    for (int col = 0; col < 3; ++col) m[size_t(col)] = (1 - s) * luma[col] + (row == col ? s : 0.0f);  // saturation
    m[3] = b;                                                                                            // brightness
    for (int col = 0; col < 4; ++col) m[size_t(col)] *= c;                                               // contrast
    m[3] += 0.5f * (1 - c);
  }
  return out;
}

ColorAffine ColorAffine::colorMatrix(const std::array<float, 3>& red, const std::array<float, 3>& green,
                                     const std::array<float, 3>& blue, const std::array<float, 3>& bias) {
  ColorAffine out;
  const std::array<float, 3>* rowsOf[3] = {&red, &green, &blue};
  for (size_t row = 0; row < 3; ++row) out.m[row] = {(*rowsOf[row])[0], (*rowsOf[row])[1], (*rowsOf[row])[2], bias[row]};
  return out;
}

ColorAffine ColorAffine::sepia(double intensity) {
  constexpr float kSepia[3][3] = {{0.393f, 0.769f, 0.189f}, {0.349f, 0.686f, 0.168f}, {0.272f, 0.534f, 0.131f}};
  const float k = float(intensity);
  ColorAffine out;
  for (size_t row = 0; row < 3; ++row)
    for (size_t col = 0; col < 3; ++col) out.m[row][col] = (1 - k) * (row == col ? 1.0f : 0.0f) + k * kSepia[row][col];
  return out;
}

ColorAffine ColorAffine::then(const ColorAffine& next) const {
  ColorAffine out;
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 4; ++j) {
      float v = j == 3 ? next.m[i][3] : 0.0f;
      for (size_t k = 0; k < 3; ++k) v += next.m[i][k] * m[k][j];
      out.m[i][j] = v;
    }
  return out;
}

bool ColorAffine::isIdentity() const { return m == identity().m; }

std::array<std::array<double, 3>, 3> temperatureAndTintMatrix(const QPointF& neutral, const QPointF& target) {
  const std::array<double, 3> from = times(kBradford, whiteXyz(neutral)), to = times(kBradford, whiteXyz(target));
  Matrix3 gains{};
  for (size_t i = 0; i < 3; ++i) gains[i][i] = to[i] / from[i];
  const Matrix3 adapt = multiply(inverse(kBradford), multiply(gains, kBradford));
  return multiply(inverse(kRgbToXyz), multiply(adapt, kRgbToXyz));
}

// One step of a ColorChain, with what it works from prepared once per run.
struct ColorChain::Step {
  enum class Kind { affine, temperature, vignette, cube } kind;
  // affine: the map; temperature: the 3 x 3 map on linear light in its first three columns.
  ColorAffine affine;
  // terms[k][v]: what input channel k at byte v adds to the red, green and blue the step
  // computes (unpremultiplied for the affine map, linear light for the temperature).
  struct alignas(16) Terms {
    std::array<std::array<std::array<float, 4>, 256>, 3> t;
  };
  std::shared_ptr<const Terms> terms;
  double intensity = 0, radius = 0;  // vignette
  ColorCube cube;

  void run(uint8_t* p, int width, const uint16_t* gains) const;

 private:
  void runAffine(uint8_t* p, int width) const;
  void runTemperature(uint8_t* p, int width) const;
};

namespace {

// The table of what each byte of each input channel adds to the outputs of M (rows red, green,
// blue), each byte first mapped through DECODE.
std::shared_ptr<const ColorChain::Step::Terms> termsOf(const ColorAffine& m, const std::array<float, 256>& decode) {
  auto made = std::make_shared<ColorChain::Step::Terms>();
  for (size_t k = 0; k < 3; ++k)
    for (size_t v = 0; v < 256; ++v)
      made->t[k][v] = {m.m[0][k] * decode[v], m.m[1][k] * decode[v], m.m[2][k] * decode[v], 0};
  return made;
}

std::array<float, 256> bytesToUnit() {
  std::array<float, 256> out;
  for (size_t v = 0; v < 256; ++v) out[v] = float(v) / 255;
  return out;
}

}  // namespace

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define TOVALEN_CHAIN_AVX2 1

// True when the processor runs the eight-pixel kernels below.
bool hasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

// Eight pixels at P split into their channels: red, green, blue (as integers) and the whole
// pixels; true when all eight are opaque.
struct Eight {
  __m256i pixels, r, g, b;
};
__attribute__((target("avx2,fma"))) inline Eight loadEight(const uint8_t* p) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i low = _mm256_set1_epi32(0xFF);
  return {px, _mm256_and_si256(px, low), _mm256_and_si256(_mm256_srli_epi32(px, 8), low), _mm256_and_si256(_mm256_srli_epi32(px, 16), low)};
}
__attribute__((target("avx2,fma"))) inline bool allOpaque(__m256i px) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(px, _mm256_set1_epi32(0x00FFFFFF)), _mm256_set1_epi32(-1))) == -1;
}
// Whole pixels from red, green and blue (0..255 each) and the alpha of PIXELS.
__attribute__((target("avx2,fma"))) inline void storeEight(uint8_t* p, __m256i r, __m256i g, __m256i b, __m256i pixels) {
  const __m256i alpha = _mm256_and_si256(pixels, _mm256_set1_epi32(int32_t(0xFF000000u)));
  const __m256i out = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)), _mm256_or_si256(_mm256_slli_epi32(b, 16), alpha));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
}
// The bytes of eight values (0..1 after clamping; NaN -> 0): V x 255, rounded.
__attribute__((target("avx2,fma"))) inline __m256i toBytes(__m256 v) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(clamped, _mm256_set1_ps(255.0f), _mm256_set1_ps(0.5f)));
}
// Row C of the map M (weights of r, g, b, offset) applied to R, G, B.
__attribute__((target("avx2,fma"))) inline __m256 rowOf(const std::array<float, 4>& m, __m256 r, __m256 g, __m256 b) {
  return _mm256_fmadd_ps(_mm256_set1_ps(m[0]), r, _mm256_fmadd_ps(_mm256_set1_ps(m[1]), g, _mm256_fmadd_ps(_mm256_set1_ps(m[2]), b, _mm256_set1_ps(m[3]))));
}
#endif

// One pixel (alpha A, 1..255) through the affine map.
inline void affinePixel(const ColorAffine& affine, const ColorChain::Step::Terms& terms, uint8_t* p, int a) {
  const auto& m = affine.m;
#ifdef __SSE2__
  const auto& t = terms.t;
  if (a == 255) {  // the 8-bit path: each byte's share of the three outputs is in the table
    const __m128 co = _mm_setr_ps(m[0][3], m[1][3], m[2][3], 0);
    const __m128 v =
        _mm_add_ps(_mm_add_ps(_mm_load_ps(t[0][p[0]].data()), _mm_load_ps(t[1][p[1]].data())), _mm_add_ps(_mm_load_ps(t[2][p[2]].data()), co));
    rows::storeRgb(v, 255.0f, p);
    return;
  }
  const __m128 cr = _mm_setr_ps(m[0][0], m[1][0], m[2][0], 0), cg = _mm_setr_ps(m[0][1], m[1][1], m[2][1], 0);
  const __m128 cb = _mm_setr_ps(m[0][2], m[1][2], m[2][2], 0), co = _mm_setr_ps(m[0][3], m[1][3], m[2][3], 0);
  const float inv = 1.0f / float(a);
  const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cr, _mm_set1_ps(float(p[0]) * inv)), _mm_mul_ps(cg, _mm_set1_ps(float(p[1]) * inv))),
                              _mm_add_ps(_mm_mul_ps(cb, _mm_set1_ps(float(p[2]) * inv)), co));
  rows::storeRgb(v, float(a), p);
#else
  (void)terms;
  const float u[3] = {rows::unpremultiplied(p[0], a), rows::unpremultiplied(p[1], a), rows::unpremultiplied(p[2], a)};
  for (size_t c = 0; c < 3; ++c) p[c] = rows::premultiplied(m[c][0] * u[0] + m[c][1] * u[1] + m[c][2] * u[2] + m[c][3], a);
#endif
}

// One pixel (alpha A, 1..255) through the temperature map (on linear light).
inline void temperaturePixel(const ColorAffine& affine, const ColorChain::Step::Terms& terms, uint8_t* p, int a) {
  const auto& m = affine.m;
  const auto& linear = terms.t;
  const SrgbTables& s = srgb();
  if (a == 255) {  // the 8-bit path: bytes in and out through tables
#ifdef __SSE2__
    const __m128 v =
        _mm_add_ps(_mm_add_ps(_mm_load_ps(linear[0][p[0]].data()), _mm_load_ps(linear[1][p[1]].data())), _mm_load_ps(linear[2][p[2]].data()));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(float(SrgbTables::kByteSteps))), _mm_set1_ps(0.5f))));
    for (int c = 0; c < 3; ++c) p[c] = s.encodeByte[size_t(index[c])];
#else
    for (int c = 0; c < 3; ++c) p[c] = s.byteOf(linear[0][p[0]][c] + linear[1][p[1]][c] + linear[2][p[2]][c]);
#endif
    return;
  }
  float lin[3];
  for (int c = 0; c < 3; ++c) lin[c] = srgbToLinear(rows::unpremultiplied(p[c], a));
  for (int c = 0; c < 3; ++c) p[c] = rows::premultiplied(s.encoded(m[c][0] * lin[0] + m[c][1] * lin[1] + m[c][2] * lin[2]), a);
}

#ifdef TOVALEN_CHAIN_AVX2
// The affine step eight opaque pixels at a time (others one by one).
__attribute__((target("avx2,fma"))) void affineRowAvx2(const ColorAffine& affine, const ColorChain::Step::Terms& terms, uint8_t* p,
                                                       int width) {
  std::array<std::array<float, 4>, 3> m = affine.m;  // weights per byte rather than per unit
  for (auto& row : m)
    for (size_t k = 0; k < 3; ++k) row[k] /= 255;
  int x = 0;
  for (; x + 8 <= width; x += 8, p += 32) {
    const Eight e = loadEight(p);
    if (!allOpaque(e.pixels)) {
      for (int i = 0; i < 8; ++i)
        if (p[4 * i + 3] != 0) affinePixel(affine, terms, p + 4 * i, p[4 * i + 3]);
      continue;
    }
    const __m256 r = _mm256_cvtepi32_ps(e.r), g = _mm256_cvtepi32_ps(e.g), b = _mm256_cvtepi32_ps(e.b);
    storeEight(p, toBytes(rowOf(m[0], r, g, b)), toBytes(rowOf(m[1], r, g, b)), toBytes(rowOf(m[2], r, g, b)), e.pixels);
  }
  for (; x < width; ++x, p += 4)
    if (p[3] != 0) affinePixel(affine, terms, p, p[3]);
}

// TABLE at eight indices (table lookups one by one: faster than a gather on many processors).
__attribute__((target("avx2,fma"))) inline __m256 lookUp8(const float* table, const uint8_t* p, int channel) {
  return _mm256_setr_ps(table[p[channel]], table[p[4 + channel]], table[p[8 + channel]], table[p[12 + channel]],
                        table[p[16 + channel]], table[p[20 + channel]], table[p[24 + channel]], table[p[28 + channel]]);
}
__attribute__((target("avx2,fma"))) inline __m256i lookUp8(const int32_t* table, __m256i index) {
  alignas(32) int32_t i[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), index);
  return _mm256_setr_epi32(table[i[0]], table[i[1]], table[i[2]], table[i[3]], table[i[4]], table[i[5]], table[i[6]], table[i[7]]);
}

// The index in the 8192-step encoding table of eight linear values (clamped to 0..1).
__attribute__((target("avx2,fma"))) inline __m256i encodeIndex(__m256 v) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(clamped, _mm256_set1_ps(float(SrgbTables::kByteSteps)), _mm256_set1_ps(0.5f)));
}

// The temperature step eight opaque pixels at a time: bytes to linear light and back through
// the same tables as one by one.
__attribute__((target("avx2,fma"))) void temperatureRowAvx2(const ColorAffine& affine, const ColorChain::Step::Terms& terms,
                                                            const int32_t* encode, uint8_t* p, int width) {
  const auto& m = affine.m;
  const float* decode = srgb().decode.data();
  int x = 0;
  for (; x + 8 <= width; x += 8, p += 32) {
    const Eight e = loadEight(p);
    if (!allOpaque(e.pixels)) {
      for (int i = 0; i < 8; ++i)
        if (p[4 * i + 3] != 0) temperaturePixel(affine, terms, p + 4 * i, p[4 * i + 3]);
      continue;
    }
    const __m256 r = lookUp8(decode, p, 0), g = lookUp8(decode, p, 1), b = lookUp8(decode, p, 2);
    const __m256 lr = _mm256_fmadd_ps(_mm256_set1_ps(m[0][0]), r, _mm256_fmadd_ps(_mm256_set1_ps(m[0][1]), g, _mm256_mul_ps(_mm256_set1_ps(m[0][2]), b)));
    const __m256 lg = _mm256_fmadd_ps(_mm256_set1_ps(m[1][0]), r, _mm256_fmadd_ps(_mm256_set1_ps(m[1][1]), g, _mm256_mul_ps(_mm256_set1_ps(m[1][2]), b)));
    const __m256 lb = _mm256_fmadd_ps(_mm256_set1_ps(m[2][0]), r, _mm256_fmadd_ps(_mm256_set1_ps(m[2][1]), g, _mm256_mul_ps(_mm256_set1_ps(m[2][2]), b)));
    storeEight(p, lookUp8(encode, encodeIndex(lr)), lookUp8(encode, encodeIndex(lg)), lookUp8(encode, encodeIndex(lb)), e.pixels);
  }
  for (; x < width; ++x, p += 4)
    if (p[3] != 0) temperaturePixel(affine, terms, p, p[3]);
}

// min(ALPHA, (C x GAIN + 2048) >> 12) for eight channel values.
__attribute__((target("avx2,fma"))) inline __m256i vignetted(__m256i c, __m256i gain, __m256i alpha, __m256i round) {
  return _mm256_min_epi32(alpha, _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c, gain), round), 12));
}

// The vignette eight pixels at a time (the same integer steps as one by one, so the same bytes).
__attribute__((target("avx2,fma"))) void vignetteRowAvx2(uint8_t* p, int width, const uint16_t* gains) {
  const __m256i round = _mm256_set1_epi32(2048);
  int x = 0;
  for (; x + 8 <= width; x += 8, p += 32) {
    const Eight e = loadEight(p);
    const __m256i gain = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + x)));
    const __m256i alpha = _mm256_srli_epi32(e.pixels, 24);
    storeEight(p, vignetted(e.r, gain, alpha, round), vignetted(e.g, gain, alpha, round), vignetted(e.b, gain, alpha, round), e.pixels);
  }
  for (; x < width; ++x, p += 4) {
    const int a = p[3];
    for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(a, (p[c] * gains[x] + 2048) >> 12));
  }
}
#endif

// The sRGB encoding table as 32-bit entries, for the eight-pixel kernel's gathers.
const std::array<int32_t, SrgbTables::kByteSteps + 1>& encodeWords() {
  static const auto words = [] {
    std::array<int32_t, SrgbTables::kByteSteps + 1> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = srgb().encodeByte[i];
    return out;
  }();
  return words;
}

}  // namespace

void ColorChain::Step::runAffine(uint8_t* p, int width) const {
#ifdef TOVALEN_CHAIN_AVX2
  if (hasAvx2()) return affineRowAvx2(affine, *terms, p, width);
#endif
  for (int x = 0; x < width; ++x, p += 4)
    if (p[3] != 0) affinePixel(affine, *terms, p, p[3]);
}

void ColorChain::Step::runTemperature(uint8_t* p, int width) const {
#ifdef TOVALEN_CHAIN_AVX2
  if (hasAvx2()) return temperatureRowAvx2(affine, *terms, encodeWords().data(), p, width);
#endif
  for (int x = 0; x < width; ++x, p += 4)
    if (p[3] != 0) temperaturePixel(affine, *terms, p, p[3]);
}

void ColorChain::Step::run(uint8_t* p, int width, const uint16_t* gains) const {
  switch (kind) {
    case Kind::affine: return runAffine(p, width);
    case Kind::temperature: return runTemperature(p, width);
    case Kind::cube: return cube.applyToRow(p, width);
    case Kind::vignette:
#ifdef TOVALEN_CHAIN_AVX2
      if (hasAvx2()) return vignetteRowAvx2(p, width, gains);
#endif
      // Scaling the unpremultiplied colour by the gain is scaling the premultiplied bytes, up to alpha.
      for (int x = 0; x < width; ++x, p += 4) {
        const int a = p[3];
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(a, (p[c] * gains[x] + 2048) >> 12));
      }
      return;
  }
}

ColorChain::ColorChain() = default;
ColorChain::~ColorChain() = default;
ColorChain::ColorChain(const ColorChain&) = default;
ColorChain& ColorChain::operator=(const ColorChain&) = default;

ColorChain& ColorChain::affine(const ColorAffine& affine) {
  if (affine.isIdentity()) return *this;
  // Two maps in a row are one map (nothing is clamped between them).
  if (!steps_.empty() && steps_.back().kind == Step::Kind::affine) {
    steps_.back().affine = steps_.back().affine.then(affine);
    steps_.back().terms = termsOf(steps_.back().affine, bytesToUnit());
    return *this;
  }
  Step step{Step::Kind::affine, affine, termsOf(affine, bytesToUnit()), 0, 0, {}};
  steps_.push_back(std::move(step));
  return *this;
}

ColorChain& ColorChain::temperatureAndTint(const QPointF& neutral, const QPointF& target) {
  if (neutral == target) return *this;
  const Matrix3 md = temperatureAndTintMatrix(neutral, target);
  ColorAffine m;
  for (size_t i = 0; i < 3; ++i) m.m[i] = {float(md[i][0]), float(md[i][1]), float(md[i][2]), 0};
  steps_.push_back(Step{Step::Kind::temperature, m, termsOf(m, srgb().decode), 0, 0, {}});
  return *this;
}

ColorChain& ColorChain::vignette(double intensity, double radius) {
  if (intensity == 0 || !std::isfinite(intensity)) return *this;
  steps_.push_back(Step{Step::Kind::vignette, {}, nullptr, intensity, radius, {}});
  return *this;
}

ColorChain& ColorChain::cube(const ColorCube& cube) {
  if (!cube.isNull()) steps_.push_back(Step{Step::Kind::cube, {}, nullptr, 0, 0, cube});
  return *this;
}

bool ColorChain::isEmpty() const { return steps_.empty(); }

ColorChain::Rows ColorChain::rowsFor(const QSize& size) const {
  static VignetteMaps maps;
  Rows rows;
  rows.chain_ = this;
  rows.width_ = size.width();
  rows.height_ = size.height();
  rows.gains_.resize(steps_.size());
  for (size_t i = 0; i < steps_.size(); ++i)
    if (steps_[i].kind == Step::Kind::vignette && !size.isEmpty())
      rows.gains_[i] = maps.map(size.width(), size.height(), steps_[i].intensity, steps_[i].radius);
  return rows;
}

void ColorChain::Rows::run(uint8_t* p, int n, int x, int y) const {
  if (!chain_ || y < 0 || y >= height_) return;
  if (x < 0) {  // the part left of the bitmap stays as it is
    p += 4 * size_t(std::min(-x, n));
    n -= std::min(-x, n);
    x = 0;
  }
  n = std::min(n, width_ - x);
  if (n <= 0) return;
  const std::vector<Step>& steps = chain_->steps_;
  for (size_t i = 0; i < steps.size(); ++i)
    steps[i].run(p, n, gains_[i] ? gains_[i]->data() + size_t(y) * size_t(width_) + size_t(x) : nullptr);
}

void ColorChain::run(QImage& image) const {
  if (image.isNull() || steps_.empty()) return;
  image = rows::premultipliedRgba(image);
  const Rows prepared = rowsFor(image.size());
  // Every step on one row while it is in the cache, then the next row.
  rows::forEachRow(image, [&](uint8_t* p, int width, int y) { prepared.run(p, width, 0, y); });
}

void applyColorAffine(QImage& image, const ColorAffine& affine) { ColorChain().affine(affine).run(image); }

void applyTemperatureAndTint(QImage& image, const QPointF& neutral, const QPointF& target) {
  ColorChain().temperatureAndTint(neutral, target).run(image);
}

void applyVignette(QImage& image, double intensity, double radius) { ColorChain().vignette(intensity, radius).run(image); }

QImage lineOverlay(const QImage& source, const LineOverlayParameters& k) {
  const QImage src = rows::premultipliedRgba(source);
  if (src.isNull()) return {};
  const int w = src.width(), h = src.height();
  cv::Mat luma(h, w, CV_32F), smooth(h, w, CV_32F), clean(h, w, CV_32F), strength(h, w, CV_32F);
  parallelFor(h, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* p = src.constScanLine(y);
      float* out = luma.ptr<float>(y);
      for (int x = 0; x < w; ++x) out[x] = lumaOf(p + 4 * x);
    }
  });
  // Filters on a band of rows read the rows around it from the whole matrix, so the bands give
  // the bytes of one pass over the whole picture.
  parallelFor(h, 16, [&](int begin, int end) {
    const cv::Range band(begin, end);
    cv::GaussianBlur(luma.rowRange(band), smooth.rowRange(band), cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REPLICATE);
    for (int y = begin; y < end; ++y) {
      const float *l = luma.ptr<float>(y), *s = smooth.ptr<float>(y);
      float* out = clean.ptr<float>(y);
      for (int x = 0; x < w; ++x) {
        const float d = l[x] - s[x];
        out[x] = std::abs(d) > float(k.noiseLevel) ? s[x] + float(k.sharpness) * d : s[x];
      }
    }
  });
  parallelFor(h, 16, [&](int begin, int end) {
    const cv::Range band(begin, end);
    cv::Mat dx, dy;
    cv::Sobel(clean.rowRange(band), dx, CV_32F, 1, 0, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::Sobel(clean.rowRange(band), dy, CV_32F, 0, 1, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::Mat m = strength.rowRange(band);
    cv::magnitude(dx, dy, m);
  });
  QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  parallelFor(h, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* s = strength.ptr<float>(y);
      const uint8_t* p = src.constScanLine(y);
      uint8_t* o = out.scanLine(y);
      for (int x = 0; x < w; ++x, o += 4) {
        const double alpha = std::clamp((s[x] * k.edgeIntensity - k.threshold) * k.contrast, 0.0, 1.0);
        o[0] = o[1] = o[2] = 0;
        o[3] = uint8_t(std::lround(alpha * p[4 * x + 3]));
      }
    }
  });
  return out;
}

void multiplyBlend(const QImage& input, QImage& background) {
  const QImage in = rows::premultipliedRgba(input);
  if (in.isNull() || background.isNull() || in.size() != background.size()) return;
  background = rows::premultipliedRgba(background);
  rows::forEachRow(background, [&](uint8_t* d, int width, int y) {
    const uint8_t* s = in.constScanLine(y);
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const int sa = s[3], da = d[3];
      for (int c = 0; c < 4; ++c) {
        const int v = s[c] * d[c] + s[c] * (255 - da) + d[c] * (255 - sa) + 127;
        d[c] = uint8_t(std::min(255, v / 255));
      }
    }
  });
}

QImage dotScreen(const QImage& source, const QPointF& centre, double angle, double width, double sharpness) {
  const QImage src = rows::premultipliedRgba(source);
  if (src.isNull()) return {};
  const int w = src.width(), h = src.height();
  QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  const double cell = width > 0 && std::isfinite(width) ? width : 1.0;
  const float slope = float(1 / std::max(1 - std::clamp(sharpness, 0.0, 1.0), 0.01));
  // Thresholds stay within [edge, 1 - edge], so black stays black and white stays white.
  const float edge = std::min(0.5f / slope, 0.5f);
  const double c = std::cos(angle), s = std::sin(angle), k = 2 * std::numbers::pi / cell;
  // Without a turn the screen is a sum of a column wave and a row wave: tabulate both.
  std::vector<float> columns, rowWaves;
  if (s == 0) {
    columns.resize(size_t(w));
    rowWaves.resize(size_t(h));
    for (int x = 0; x < w; ++x) columns[size_t(x)] = float(std::cos(k * c * (x + 0.5 - centre.x())));
    for (int y = 0; y < h; ++y) rowWaves[size_t(y)] = float(std::cos(k * c * (y + 0.5 - centre.y())));
  }
  parallelFor(h, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* p = src.constScanLine(y);
      uint8_t* o = out.scanLine(y);
      const double dy = y + 0.5 - centre.y();
      for (int x = 0; x < w; ++x, p += 4, o += 4) {
        float wave;
        if (s == 0) {
          wave = columns[size_t(x)] + rowWaves[size_t(y)];
        } else {
          const double dx = x + 0.5 - centre.x();
          wave = float(std::cos(k * (dx * c + dy * s)) + std::cos(k * (-dx * s + dy * c)));
        }
        const float dot = 0.5f + 0.25f * wave;  // 1 at a cell's centre, 0 at its corners
        const float threshold = edge + (1 - 2 * edge) * dot;
        const float grey = std::clamp((lumaOf(p) - threshold) * slope + 0.5f, 0.0f, 1.0f);
        o[0] = o[1] = o[2] = rows::premultiplied(grey, p[3]);
        o[3] = p[3];
      }
    }
  });
  return out;
}

}  // namespace tovalen::image
