#include "platform/image/yuv_image.h"

#include "platform/image/work_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVALEN_YUV_AVX2 1
#endif

namespace tovalen::image {

namespace {

// The conversion of one matrix and range in 16.16 fixed point: R = (Y cy + V crv + r0) >> 16,
// G = (Y cy + U cgu + V cgv + g0) >> 16, B = (Y cy + U cbu + b0) >> 16, each clamped to 0..255.
// The offsets fold in the range's black level, the chroma's centre and one half for rounding, so
// every channel is within one step of the exact value and equal to it but for sums that fall
// within a few 65536ths of a half.
struct Coefficients {
  int32_t cy, crv, cgu, cgv, cbu;
  int32_t r0, g0, b0;
};

Coefficients makeCoefficients(YuvMatrix matrix, bool fullRange) {
  const double kr = matrix == YuvMatrix::BT709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::BT709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
  const double yOffset = fullRange ? 0 : 16;
  const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
  const auto fixed = [](double v) { return int32_t(std::lround(v * 65536)); };
  const double rv = 2 * (1 - kr) * cScale, bu = 2 * (1 - kb) * cScale;
  const double gu = -2 * kb * (1 - kb) / kg * cScale, gv = -2 * kr * (1 - kr) / kg * cScale;
  const double black = -yOffset * yScale;
  Coefficients c{};
  c.cy = fixed(yScale);
  c.crv = fixed(rv);
  c.cgu = fixed(gu);
  c.cgv = fixed(gv);
  c.cbu = fixed(bu);
  c.r0 = fixed(black - 128 * rv) + 32768;
  c.g0 = fixed(black - 128 * (gu + gv)) + 32768;
  c.b0 = fixed(black - 128 * bu) + 32768;
  return c;
}

const Coefficients& coefficientsFor(YuvMatrix matrix, bool fullRange) {
  static const std::array<Coefficients, 4> all = {makeCoefficients(YuvMatrix::BT601, false), makeCoefficients(YuvMatrix::BT601, true),
                                                  makeCoefficients(YuvMatrix::BT709, false), makeCoefficients(YuvMatrix::BT709, true)};
  return all[(matrix == YuvMatrix::BT709 ? 2 : 0) + (fullRange ? 1 : 0)];
}

inline uint32_t clamp8(int32_t v) { return uint32_t(std::clamp(v >> 16, 0, 255)); }

// Chroma sample (U or V, by COMPONENT) at column CX of chroma row CY.
inline int chromaAt(const YuvImage& s, int component, int cx, int cy) {
  if (s.layout == YuvLayout::NV12) return s.planes[1][ptrdiff_t(cy) * s.strides[1] + 2 * cx + component];
  return s.planes[1 + component][ptrdiff_t(cy) * s.strides[1 + component] + cx];
}

// Writes N pixels of one output row from luma values Y and chroma U, V (per output pixel), each
// pixel as one 4-byte store.
inline void writeRowScalar(const Coefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    const int32_t l = k.cy * y[i];
    const uint32_t rgba = clamp8(l + k.crv * v[i] + k.r0) | clamp8(l + k.cgu * u[i] + k.cgv * v[i] + k.g0) << 8 |
                          clamp8(l + k.cbu * u[i] + k.b0) << 16 | 0xFF000000u;
    std::memcpy(out + 4 * i, &rgba, 4);
  }
}

// out[k] = (3 a[k] + b[k] + 2) >> 2: a chroma row a quarter of the way towards its neighbour.
void blendChromaRows(const uint8_t* a, const uint8_t* b, int n, uint8_t* out) {
  int k = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  const auto blend = [&](__m128i x, __m128i z) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_slli_epi16(x, 1)), z), two), 2);
  };
  for (; k + 16 <= n; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i low = blend(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero));
    const __m128i high = blend(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(z, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(low, high));
  }
#endif
  for (; k < n; ++k) out[k] = uint8_t((3 * a[k] + b[k] + 2) >> 2);
}

// Chroma at every luma column from the chroma columns C (C[k] at luma column 2k): out[2k] = C[k],
// out[2k + 1] = (C[k] + C[k + 1] + 1) >> 1, for the first N luma columns. C holds
// (N + 1) / 2 + 1 values and 16 more may be read past them.
void upsampleChroma(const uint8_t* c, int n, uint8_t* out) {
  int i = 0;
#ifdef __SSE2__
  for (; i + 32 <= n; i += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i / 2));
    const __m128i mid = _mm_avg_epu8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i / 2 + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(x, mid));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_unpackhi_epi8(x, mid));
  }
#endif
  for (; i < n; ++i) out[i] = i % 2 == 0 ? c[i / 2] : uint8_t((c[i / 2] + c[i / 2 + 1] + 1) >> 1);
}

// out[i] = (a[2i] + a[2i + 1] + b[2i] + b[2i + 1] + 2) >> 2: the mean of 2 x 2 luma pixels.
void average2x2(const uint8_t* a, const uint8_t* b, int n, uint8_t* out) {
  int i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
    const __m128i low = _mm_madd_epi16(_mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero)), ones);
    const __m128i high = _mm_madd_epi16(_mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(z, zero)), ones);
    const __m128i sums = _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(low, two), 2), _mm_srli_epi32(_mm_add_epi32(high, two), 2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sums, zero));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
}

#ifdef TOVALEN_YUV_AVX2
// writeRowScalar eight pixels at a time, with the same integer sums, so the same bytes come out.
__attribute__((target("avx2"))) inline __m256i widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// clamp8 of eight sums.
__attribute__((target("avx2"))) inline __m256i channel8(__m256i sum) {
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, 16), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) void writeRowAvx2(const Coefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                  int n, uint8_t* out) {
  const __m256i opaque = _mm256_set1_epi32(int32_t(0xFF000000u));
  const __m256i cy = _mm256_set1_epi32(k.cy), crv = _mm256_set1_epi32(k.crv), cgu = _mm256_set1_epi32(k.cgu);
  const __m256i cgv = _mm256_set1_epi32(k.cgv), cbu = _mm256_set1_epi32(k.cbu);
  const __m256i r0 = _mm256_set1_epi32(k.r0), g0 = _mm256_set1_epi32(k.g0), b0 = _mm256_set1_epi32(k.b0);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i yi = widen8(y + i), ui = widen8(u + i), vi = widen8(v + i);
    const __m256i l = _mm256_mullo_epi32(yi, cy);
    const __m256i r = channel8(_mm256_add_epi32(_mm256_add_epi32(l, r0), _mm256_mullo_epi32(vi, crv)));
    const __m256i g = channel8(_mm256_add_epi32(_mm256_add_epi32(l, g0),
                                                _mm256_add_epi32(_mm256_mullo_epi32(ui, cgu), _mm256_mullo_epi32(vi, cgv))));
    const __m256i b = channel8(_mm256_add_epi32(_mm256_add_epi32(l, b0), _mm256_mullo_epi32(ui, cbu)));
    const __m256i rgba = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)), _mm256_or_si256(_mm256_slli_epi32(b, 16), opaque));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), rgba);
  }
  writeRowScalar(k, y + i, u + i, v + i, n - i, out + 4 * i);
}
#endif

// Writes N pixels of one output row, eight at a time where the processor can.
void writeRow(const Coefficients& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n, uint8_t* out) {
#ifdef TOVALEN_YUV_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return writeRowAvx2(k, y, u, v, n, out);
#endif
  writeRowScalar(k, y, u, v, n, out);
}

}  // namespace

void convertToRgba(const YuvImage& s, const QRect& requested, int step, uint8_t* dst, int dstStride) {
  convertToRgba(s, requested, step, dst, dstStride, {});
}

void convertToRgba(const YuvImage& s, const QRect& requested, int step, uint8_t* dst, int dstStride,
                   const std::function<void(uint8_t*, int)>& rowDone) {
  const QRect region = requested & QRect(0, 0, s.width, s.height);
  if (region.isEmpty() || !s.planes[0] || !dst) return;
  step = step == 2 ? 2 : 1;
  const Coefficients& k = coefficientsFor(s.matrix, s.fullRange);
  const int cw = (s.width + 1) / 2;
  const int ch = (s.height + 1) / 2;
  const int outW = region.width() / step;
  const int outH = region.height() / step;
  if (outW < 1 || outH < 1) return;
  parallelFor(outH, 16, [&](int begin, int end) {
    const size_t n = size_t(outW);
    constexpr size_t kSlack = 32;  // the vector loops may read this far past a row's last value
    std::vector<uint8_t> yRow(n), uRow(n + kSlack), vRow(n + kSlack);
    std::vector<uint8_t> cu(n / 2 + kSlack), cv(n / 2 + kSlack);
    for (int r = begin; r < end; ++r) {
      uint8_t* out = dst + ptrdiff_t(r) * dstStride;
      if (step == 2) {
        const int y = region.y() + 2 * r;
        const uint8_t* y0 = s.planes[0] + ptrdiff_t(y) * s.strides[0];
        const uint8_t* y1 = s.planes[0] + ptrdiff_t(std::min(y + 1, s.height - 1)) * s.strides[0];
        const int cy = std::min(y / 2, ch - 1);
        // Output pixel i reads luma columns x and x + 1 (x = region.x() + 2 i) and chroma column
        // x / 2, which for I420 are runs of the planes' rows; the last column of an odd width
        // repeats itself.
        const int paired = std::clamp((s.width - region.x()) / 2, 0, outW);
        if (s.layout == YuvLayout::I420 && paired == outW) {
          average2x2(y0 + region.x(), y1 + region.x(), outW, yRow.data());
          const ptrdiff_t c0 = region.x() / 2;
          writeRow(k, yRow.data(), s.planes[1] + ptrdiff_t(cy) * s.strides[1] + c0, s.planes[2] + ptrdiff_t(cy) * s.strides[2] + c0,
                   outW, out);
          if (rowDone) rowDone(out, r);
          continue;
        }
        for (int i = 0; i < outW; ++i) {
          const int x = region.x() + 2 * i;
          const int x1 = std::min(x + 1, s.width - 1);
          yRow[size_t(i)] = uint8_t((y0[x] + y0[x1] + y1[x] + y1[x1] + 2) >> 2);
          const int cx = std::min(x / 2, cw - 1);
          uRow[size_t(i)] = uint8_t(chromaAt(s, 0, cx, cy));
          vRow[size_t(i)] = uint8_t(chromaAt(s, 1, cx, cy));
        }
        writeRow(k, yRow.data(), uRow.data(), vRow.data(), outW, out);
        if (rowDone) rowDone(out, r);
        continue;
      }
      const int y = region.y() + r;
      // Chroma rows sit half-way between luma rows: weights 1/4 and 3/4 of the two nearest.
      const int near = std::min(y / 2, ch - 1);
      const int far = std::clamp(y % 2 == 0 ? y / 2 - 1 : y / 2 + 1, 0, ch - 1);
      // Each chroma column of the row once (the last repeated once more, for the odd column
      // after it), then every luma column from them.
      const int cx0 = region.x() / 2;
      const int cxN = std::min((region.x() + outW) / 2 + 1, cw - 1);
      const int count = cxN - cx0 + 1;
      if (s.layout == YuvLayout::I420) {
        blendChromaRows(s.planes[1] + ptrdiff_t(near) * s.strides[1] + cx0, s.planes[1] + ptrdiff_t(far) * s.strides[1] + cx0,
                        count, cu.data());
        blendChromaRows(s.planes[2] + ptrdiff_t(near) * s.strides[2] + cx0, s.planes[2] + ptrdiff_t(far) * s.strides[2] + cx0,
                        count, cv.data());
      } else {
        for (int cx = cx0; cx <= cxN; ++cx) {
          cu[size_t(cx - cx0)] = uint8_t((3 * chromaAt(s, 0, cx, near) + chromaAt(s, 0, cx, far) + 2) >> 2);
          cv[size_t(cx - cx0)] = uint8_t((3 * chromaAt(s, 1, cx, near) + chromaAt(s, 1, cx, far) + 2) >> 2);
        }
      }
      cu[size_t(count)] = cu[size_t(count - 1)];
      cv[size_t(count)] = cv[size_t(count - 1)];
      // Luma column x takes chroma from column 2 cx0 + (x - 2 cx0) of the upsampled row.
      const int odd = region.x() - 2 * cx0;
      upsampleChroma(cu.data(), outW + odd, uRow.data());
      upsampleChroma(cv.data(), outW + odd, vRow.data());
      writeRow(k, s.planes[0] + ptrdiff_t(y) * s.strides[0] + region.x(), uRow.data() + odd, vRow.data() + odd, outW, out);
      if (rowDone) rowDone(out, r);
    }
  });
}

}  // namespace tovalen::image
