#include "platform/image/yuv_image.h"

#include "platform/image/work_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVALEN_YUV_AVX2 1
#endif

namespace tovalen::image {

namespace {

// Fixed-point (16.16) contributions of each 8-bit sample to R, G and B for one matrix and range.
struct Tables {
  std::array<int32_t, 256> y, rv, gu, gv, bu;
};

Tables makeTables(YuvMatrix matrix, bool fullRange) {
  const double kr = matrix == YuvMatrix::BT709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::BT709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
  const double yOffset = fullRange ? 0 : 16;
  const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
  Tables t{};
  const auto fixed = [](double v) { return int32_t(std::lround(v * 65536)); };
  for (int i = 0; i < 256; ++i) {
    const double c = (i - 128) * cScale;
    t.y[i] = fixed((i - yOffset) * yScale) + 32768;  // + one half: the shift below rounds
    t.rv[i] = fixed(2 * (1 - kr) * c);
    t.bu[i] = fixed(2 * (1 - kb) * c);
    t.gu[i] = fixed(-2 * kb * (1 - kb) / kg * c);
    t.gv[i] = fixed(-2 * kr * (1 - kr) / kg * c);
  }
  return t;
}

const Tables& tablesFor(YuvMatrix matrix, bool fullRange) {
  static const std::array<Tables, 4> all = {makeTables(YuvMatrix::BT601, false), makeTables(YuvMatrix::BT601, true),
                                            makeTables(YuvMatrix::BT709, false), makeTables(YuvMatrix::BT709, true)};
  return all[(matrix == YuvMatrix::BT709 ? 2 : 0) + (fullRange ? 1 : 0)];
}

inline uint8_t clamp8(int32_t v) { return uint8_t(std::clamp(v >> 16, 0, 255)); }

// Chroma sample (U or V, by COMPONENT) at column CX of chroma row CY.
inline int chromaAt(const YuvImage& s, int component, int cx, int cy) {
  if (s.layout == YuvLayout::NV12) return s.planes[1][ptrdiff_t(cy) * s.strides[1] + 2 * cx + component];
  return s.planes[1 + component][ptrdiff_t(cy) * s.strides[1 + component] + cx];
}

// Writes N pixels of one output row from luma values Y and chroma U, V (per output pixel).
inline void writeRowScalar(const Tables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    const int32_t l = t.y[y[i]];
    out[4 * i + 0] = clamp8(l + t.rv[v[i]]);
    out[4 * i + 1] = clamp8(l + t.gu[u[i]] + t.gv[v[i]]);
    out[4 * i + 2] = clamp8(l + t.bu[u[i]]);
    out[4 * i + 3] = 255;
  }
}

#ifdef TOVALEN_YUV_AVX2
// writeRowScalar eight pixels at a time: the same table entries (gathered), sums, shifts and
// clamps, so the same bytes come out.
__attribute__((target("avx2"))) inline __m256i widen8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// clamp8 of eight sums.
__attribute__((target("avx2"))) inline __m256i channel8(__m256i sum) {
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, 16), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) void writeRowAvx2(const Tables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                  int n, uint8_t* out) {
  const __m256i opaque = _mm256_set1_epi32(int32_t(0xFF000000u));
  const auto widen = widen8;
  const auto channel = channel8;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i yi = widen(y + i), ui = widen(u + i), vi = widen(v + i);
    const __m256i l = _mm256_i32gather_epi32(t.y.data(), yi, 4);
    const __m256i r = channel(_mm256_add_epi32(l, _mm256_i32gather_epi32(t.rv.data(), vi, 4)));
    const __m256i g = channel(_mm256_add_epi32(_mm256_add_epi32(l, _mm256_i32gather_epi32(t.gu.data(), ui, 4)),
                                               _mm256_i32gather_epi32(t.gv.data(), vi, 4)));
    const __m256i b = channel(_mm256_add_epi32(l, _mm256_i32gather_epi32(t.bu.data(), ui, 4)));
    const __m256i rgba = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)), _mm256_or_si256(_mm256_slli_epi32(b, 16), opaque));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), rgba);
  }
  writeRowScalar(t, y + i, u + i, v + i, n - i, out + 4 * i);
}
#endif

// Writes N pixels of one output row, eight at a time where the processor can.
void writeRow(const Tables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n, uint8_t* out) {
#ifdef TOVALEN_YUV_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return writeRowAvx2(t, y, u, v, n, out);
#endif
  writeRowScalar(t, y, u, v, n, out);
}

}  // namespace

void convertToRgba(const YuvImage& s, const QRect& requested, int step, uint8_t* dst, int dstStride) {
  const QRect region = requested & QRect(0, 0, s.width, s.height);
  if (region.isEmpty() || !s.planes[0] || !dst) return;
  step = step == 2 ? 2 : 1;
  const Tables& t = tablesFor(s.matrix, s.fullRange);
  const int cw = (s.width + 1) / 2;
  const int ch = (s.height + 1) / 2;
  const int outW = region.width() / step;
  const int outH = region.height() / step;
  if (outW < 1 || outH < 1) return;
  parallelFor(outH, 16, [&](int begin, int end) {
    const size_t n = size_t(outW);
    std::vector<uint8_t> yRow(n), uRow(n), vRow(n);
    std::vector<uint8_t> cu(n / 2 + 3), cv(n / 2 + 3);
    for (int r = begin; r < end; ++r) {
      uint8_t* out = dst + ptrdiff_t(r) * dstStride;
      if (step == 2) {
        const int y = region.y() + 2 * r;
        const uint8_t* y0 = s.planes[0] + ptrdiff_t(y) * s.strides[0];
        const uint8_t* y1 = s.planes[0] + ptrdiff_t(std::min(y + 1, s.height - 1)) * s.strides[0];
        const int cy = std::min(y / 2, ch - 1);
        for (int i = 0; i < outW; ++i) {
          const int x = region.x() + 2 * i;
          const int x1 = std::min(x + 1, s.width - 1);
          yRow[i] = uint8_t((y0[x] + y0[x1] + y1[x] + y1[x1] + 2) >> 2);
          const int cx = std::min(x / 2, cw - 1);
          uRow[i] = uint8_t(chromaAt(s, 0, cx, cy));
          vRow[i] = uint8_t(chromaAt(s, 1, cx, cy));
        }
        writeRow(t, yRow.data(), uRow.data(), vRow.data(), outW, out);
        continue;
      }
      const int y = region.y() + r;
      // Chroma rows sit half-way between luma rows: weights 1/4 and 3/4 of the two nearest.
      const int near = std::min(y / 2, ch - 1);
      const int far = std::clamp(y % 2 == 0 ? y / 2 - 1 : y / 2 + 1, 0, ch - 1);
      const auto chroma = [&](int component, int cx) {
        return (3 * chromaAt(s, component, cx, near) + chromaAt(s, component, cx, far) + 2) >> 2;
      };
      // Each chroma column of the row once, then every luma column from it.
      const int cx0 = region.x() / 2;
      const int cxN = std::min((region.x() + outW) / 2 + 1, cw - 1);
      for (int cx = cx0; cx <= cxN; ++cx) {
        cu[cx - cx0] = uint8_t(chroma(0, cx));
        cv[cx - cx0] = uint8_t(chroma(1, cx));
      }
      for (int i = 0; i < outW; ++i) {
        const int x = region.x() + i;
        const int j = std::min(x / 2, cw - 1) - cx0;
        if (x % 2 == 0) {
          uRow[i] = cu[j];
          vRow[i] = cv[j];
        } else {
          // Odd columns lie half-way between two chroma columns.
          const int j1 = std::min(x / 2 + 1, cw - 1) - cx0;
          uRow[i] = uint8_t((cu[j] + cu[j1] + 1) >> 1);
          vRow[i] = uint8_t((cv[j] + cv[j1] + 1) >> 1);
        }
      }
      writeRow(t, s.planes[0] + ptrdiff_t(y) * s.strides[0] + region.x(), uRow.data(), vRow.data(), outW, out);
    }
  });
}

}  // namespace tovalen::image
