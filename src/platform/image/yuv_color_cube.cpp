#include "platform/image/yuv_color_cube.h"

#include "platform/image/work_pool.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tovalen::image {

namespace {

constexpr int N = YuvColorCube::kPoints;
constexpr int kSteps = 32;  // a grid cell's fractions: 0 .. kSteps
constexpr int kEntryScale = 32;  // the entries' unit: 1/32 code
// A value interpolated in Cb and Cr is in the entries' unit x 32 x 32 and shifted back to the
// entries' unit; interpolated in Y' it is in the entries' unit x 32: 1/1024 code.
constexpr int kSliceShift = 10;
constexpr int kResultShift = 10;
static_assert(kSteps * kSteps == 1 << kSliceShift && kEntryScale * kSteps == 1 << kResultShift);

// The nominal codes of an axis: black to white, or the chroma's extremes.
std::pair<double, double> nominal(bool fullRange, bool chroma) {
  if (fullRange) return {0, 255};
  return {16, chroma ? 240 : 235};
}

// The code of grid point I of an axis.
double gridCode(int i, bool fullRange, bool chroma) {
  const auto [lo, hi] = nominal(fullRange, chroma);
  return lo + (hi - lo) * i / (N - 1);
}

// The luma and chroma weights of a matrix.
struct Weights {
  double kr, kg, kb;
};
Weights weightsOf(YuvMatrix m) {
  const double kr = m == YuvMatrix::BT709 ? 0.2126 : 0.299;
  const double kb = m == YuvMatrix::BT709 ? 0.0722 : 0.114;
  return {kr, 1 - kr - kb, kb};
}

// Gamma-encoded RGB, 0..1 unclamped, of the codes (Y, U, V) coded as C.
std::array<double, 3> toRgb(double y, double u, double v, YuvCoding c) {
  const Weights w = weightsOf(c.matrix);
  const double l = c.fullRange ? y / 255 : (y - 16) / 219;
  const double cb = (u - 128) / (c.fullRange ? 255.0 : 224.0), cr = (v - 128) / (c.fullRange ? 255.0 : 224.0);
  const double r = l + 2 * (1 - w.kr) * cr;
  const double b = l + 2 * (1 - w.kb) * cb;
  const double g = (l - w.kr * r - w.kb * b) / w.kg;
  return {r, g, b};
}

// The codes (Y', Cb, Cr), unrounded, of RGB (0..1) coded as C.
std::array<double, 3> toYuv(const std::array<float, 3>& rgb, YuvCoding c) {
  const Weights w = weightsOf(c.matrix);
  const double l = w.kr * rgb[0] + w.kg * rgb[1] + w.kb * rgb[2];
  const double cb = (rgb[2] - l) / (2 * (1 - w.kb)), cr = (rgb[0] - l) / (2 * (1 - w.kr));
  if (c.fullRange) return {l * 255, 128 + cb * 255, 128 + cr * 255};
  return {16 + l * 219, 128 + cb * 224, 128 + cr * 224};
}

inline uint8_t toByte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

YuvColorCube::YuvColorCube(const ColorCube& cube, YuvCoding input, YuvCoding output) : input_(input), output_(output) {
  if (cube.isNull()) return;
  auto table = std::make_shared<std::vector<int16_t>>(size_t(N) * N * N * 4);
  int16_t* e = table->data();
  for (int vi = 0; vi < N; ++vi)
    for (int ui = 0; ui < N; ++ui)
      for (int yi = 0; yi < N; ++yi, e += 4) {
        const bool full = input.fullRange;
        const std::array<double, 3> rgb = toRgb(gridCode(yi, full, false), gridCode(ui, full, true), gridCode(vi, full, true), input);
        const auto unit = [](double x) { return float(std::clamp(x, 0.0, 1.0)); };
        std::array<float, 3> mapped = cube.lookUp(unit(rgb[0]), unit(rgb[1]), unit(rgb[2]));
        for (float& m : mapped) m = std::clamp(m, 0.0f, 1.0f);
        const std::array<double, 3> out = toYuv(mapped, output);
        for (int c = 0; c < 3; ++c) e[c] = int16_t(std::lround(std::clamp(out[c], 0.0, 255.0) * kEntryScale));
        e[3] = 0;
      }
  table_ = std::move(table);
  // Where each code falls: codes outside the nominal range take the nearest edge, as RGB past
  // black or white is clamped.
  for (int axis = 0; axis < 2; ++axis) {
    const auto [lo, hi] = nominal(input.fullRange, axis == 1);
    for (int c = 0; c < 256; ++c) {
      const double pos = (std::clamp(double(c), lo, hi) - lo) * (N - 1) / (hi - lo);
      int i = std::min(int(pos), N - 2);
      int f = int(std::lround((pos - i) * kSteps));
      if (f == kSteps && i < N - 2) ++i, f = 0;
      cells_[axis][size_t(c)] = Cell{uint8_t(i), uint8_t(f)};
      if (axis == 0) lumaWeights_[size_t(c)] = int32_t(uint32_t(kSteps - f) | uint32_t(f) << 16);
    }
  }
}

std::array<uint8_t, 3> YuvColorCube::lookUp(uint8_t y, uint8_t u, uint8_t v) const {
  if (!table_) return {y, u, v};
  uint8_t planes[3][1] = {{y}, {u}, {v}};
  uint8_t* p[3] = {planes[0], planes[1], planes[2]};
  const int strides[3] = {1, 1, 1};
  applyInPlace(p, strides, 1, 1);
  return {planes[0][0], planes[1][0], planes[2][0]};
}

void YuvColorCube::applyInPlace(uint8_t* const planes[3], const int strides[3], int width, int height) const {
  const uint8_t* src[3] = {planes[0], planes[1], planes[2]};
  apply(src, strides, planes, strides, width, height);
}

void YuvColorCube::apply(const uint8_t* const src[3], const int srcStrides[3], uint8_t* const dst[3],
                         const int dstStrides[3], int width, int height) const {
  if (!table_ || width <= 0 || height <= 0) return;
  const int blockRows = (height + 1) / 2;
  // About 64 Ki luma pixels a part: enough to outweigh handing the part over.
  const int minPart = std::max(1, (1 << 15) / std::max(1, width));
  parallelFor(blockRows, minPart, [&](int begin, int end) { applyRows(src, srcStrides, dst, dstStrides, width, height, begin, end); });
}

void YuvColorCube::applyRows(const uint8_t* const src[3], const int srcStrides[3], uint8_t* const dst[3],
                             const int dstStrides[3], int width, int height, int firstBlockRow, int endBlockRow) const {
  const int16_t* table = table_->data();
  constexpr int du = 4 * N, dv = 4 * N * N;  // offsets to the next Cb and Cr point
  const int chromaWidth = (width + 1) / 2;
  for (int by = firstBlockRow; by < endBlockRow; ++by) {
    const int rows = std::min(2, height - 2 * by);
    const uint8_t* ys[2] = {src[0] + ptrdiff_t(2 * by) * srcStrides[0], src[0] + ptrdiff_t(2 * by + rows - 1) * srcStrides[0]};
    uint8_t* yd[2] = {dst[0] + ptrdiff_t(2 * by) * dstStrides[0], dst[0] + ptrdiff_t(2 * by + rows - 1) * dstStrides[0]};
    const uint8_t* us = src[1] + ptrdiff_t(by) * srcStrides[1];
    const uint8_t* vs = src[2] + ptrdiff_t(by) * srcStrides[2];
    uint8_t* ud = dst[1] + ptrdiff_t(by) * dstStrides[1];
    uint8_t* vd = dst[2] + ptrdiff_t(by) * dstStrides[2];
    int bx = 0;
#ifdef __SSE2__
    // Whole 2 x 2 blocks: the same sums as below, without the loops over a block's shape. For
    // each Y' cell k the block's luma falls in, one load per chroma corner takes the entries k
    // and k + 1 together (Y' varies fastest in the table); they are interpolated in Cb and Cr
    // at once and kept interleaved, so each pixel's interpolation along Y' is a single madd.
    if (rows == 2) {
      const __m128i round = _mm_set1_epi32(1 << (kSliceShift - 1));
      const auto load = [](const int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
      for (const int whole = width / 2; bx < whole; ++bx) {
        const Cell cu = cells_[1][us[bx]], cv = cells_[1][vs[bx]];
        const uint8_t codes[4] = {ys[0][2 * bx], ys[0][2 * bx + 1], ys[1][2 * bx], ys[1][2 * bx + 1]};
        const int k0 = cells_[0][codes[0]].index, k1 = cells_[0][codes[1]].index, k2 = cells_[0][codes[2]].index,
                  k3 = cells_[0][codes[3]].index;
        const int32_t fu = cu.fraction, fv = cv.fraction;
        const __m128i wq = _mm_set1_epi32(int32_t(uint32_t((kSteps - fu) * (kSteps - fv)) | uint32_t(fu * (kSteps - fv)) << 16));
        const __m128i ws = _mm_set1_epi32(int32_t(uint32_t((kSteps - fu) * fv) | uint32_t(fu * fv) << 16));
        const int16_t* base = table + 4 * (cv.index * N * N + cu.index * N);
        // (Y'k, Y'k+1, Cbk, Cbk+1, Crk, Crk+1, 0, 0) at the block's Cb and Cr, once per cell.
        const auto pair = [&](int k) {
          const int16_t* e = base + 4 * k;
          const __m128i c00 = load(e), c10 = load(e + du), c01 = load(e + dv), c11 = load(e + du + dv);
          const __m128i a = _mm_srai_epi32(
              _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c00, c10), wq), _mm_madd_epi16(_mm_unpacklo_epi16(c01, c11), ws)), round),
              kSliceShift);
          const __m128i b = _mm_srai_epi32(
              _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c00, c10), wq), _mm_madd_epi16(_mm_unpackhi_epi16(c01, c11), ws)), round),
              kSliceShift);
          const __m128i slices = _mm_packs_epi32(a, b);
          return _mm_unpacklo_epi16(slices, _mm_unpackhi_epi64(slices, slices));
        };
        const __m128i q0 = pair(k0);
        const __m128i q1 = k1 == k0 ? q0 : pair(k1);
        const __m128i q2 = k2 == k0 ? q0 : k2 == k1 ? q1 : pair(k2);
        const __m128i q3 = k3 == k0 ? q0 : k3 == k1 ? q1 : k3 == k2 ? q2 : pair(k3);
        const __m128i p0 = _mm_madd_epi16(q0, _mm_set1_epi32(lumaWeights_[codes[0]]));
        const __m128i p1 = _mm_madd_epi16(q1, _mm_set1_epi32(lumaWeights_[codes[1]]));
        const __m128i p2 = _mm_madd_epi16(q2, _mm_set1_epi32(lumaWeights_[codes[2]]));
        const __m128i p3 = _mm_madd_epi16(q3, _mm_set1_epi32(lumaWeights_[codes[3]]));
        // Y' of the four pixels, rounded and clamped to bytes.
        const __m128i luma = _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3));
        const __m128i lumaWords = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(luma, _mm_set1_epi32(1 << (kResultShift - 1))), kResultShift),
                                                  _mm_setzero_si128());
        const uint32_t lumaBytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(lumaWords, lumaWords)));
        yd[0][2 * bx] = uint8_t(lumaBytes);
        yd[0][2 * bx + 1] = uint8_t(lumaBytes >> 8);
        yd[1][2 * bx] = uint8_t(lumaBytes >> 16);
        yd[1][2 * bx + 1] = uint8_t(lumaBytes >> 24);
        // The block's chroma: the mean of its pixels'.
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(p0, p1), _mm_add_epi32(p2, p3));
        const __m128i mean = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kResultShift + 1))), kResultShift + 2);
        const __m128i meanWords = _mm_packs_epi32(mean, mean);
        const uint32_t chroma = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(_mm_packus_epi16(meanWords, meanWords), 1)));
        ud[bx] = uint8_t(chroma);
        vd[bx] = uint8_t(chroma >> 8);
      }
    }
#endif
    for (; bx < chromaWidth; ++bx) {
      const Cell cu = cells_[1][us[bx]], cv = cells_[1][vs[bx]];
      const int16_t* base = table + 4 * (cv.index * N * N + cu.index * N);
      // The block's luma cells, read before anything is written (the planes may be the same).
      const int cols = std::min(2, width - 2 * bx);
      Cell luma[4];
      int count = 0;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) luma[count++] = cells_[0][ys[r][2 * bx + c]];
      int lo = luma[0].index, hi = lo;
      for (int i = 1; i < count; ++i) {
        lo = std::min<int>(lo, luma[i].index);
        hi = std::max<int>(hi, luma[i].index);
      }
      // The table bilinearly interpolated at (Cb, Cr) for the Y' points lo .. hi + 1, rounded
      // back to the entries' unit; then along Y' per pixel, in 1/1024 code.
      const int32_t fu = cu.fraction, fv = cv.fraction;
      const int32_t w00 = (kSteps - fu) * (kSteps - fv), w10 = fu * (kSteps - fv), w01 = (kSteps - fu) * fv, w11 = fu * fv;
      int32_t out[4], sumU = 0, sumV = 0;
#ifdef __SSE2__
      alignas(16) int16_t slice[N + 1][4];
      const __m128i wq = _mm_set1_epi32(int32_t(uint32_t(w00) | uint32_t(w10) << 16));
      const __m128i ws = _mm_set1_epi32(int32_t(uint32_t(w01) | uint32_t(w11) << 16));
      const __m128i round = _mm_set1_epi32(1 << (kSliceShift - 1));
      for (int k = lo; k <= hi + 1; ++k) {
        const int16_t* e = base + 4 * k;
        const auto load = [](const int16_t* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
        const __m128i pq = _mm_madd_epi16(_mm_unpacklo_epi16(load(e), load(e + du)), wq);
        const __m128i rs = _mm_madd_epi16(_mm_unpacklo_epi16(load(e + dv), load(e + du + dv)), ws);
        const __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(pq, rs), round), kSliceShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(slice[k]), _mm_packs_epi32(v, v));
      }
      __m128i chroma = _mm_setzero_si128();
      for (int i = 0; i < count; ++i) {
        const int k = luma[i].index, fy = luma[i].fraction;
        const __m128i ab = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(slice[k])),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(slice[k + 1])));
        const __m128i v = _mm_madd_epi16(ab, _mm_set1_epi32(int32_t(uint32_t(kSteps - fy) | uint32_t(fy) << 16)));
        out[i] = _mm_cvtsi128_si32(v);
        chroma = _mm_add_epi32(chroma, v);
      }
      alignas(16) int32_t sums[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(sums), chroma);
      sumU = sums[1];
      sumV = sums[2];
#else
      int32_t slice[N + 1][3];
      for (int k = lo; k <= hi + 1; ++k) {
        const int16_t* p = base + 4 * k;
        for (int c = 0; c < 3; ++c)
          slice[k][c] = (w00 * p[c] + w10 * p[du + c] + w01 * p[dv + c] + w11 * p[du + dv + c] + (1 << (kSliceShift - 1))) >> kSliceShift;
      }
      for (int i = 0; i < count; ++i) {
        const int k = luma[i].index, fy = luma[i].fraction;
        const int32_t* a = slice[k];
        const int32_t* b = slice[k + 1];
        out[i] = a[0] * (kSteps - fy) + b[0] * fy;
        sumU += a[1] * (kSteps - fy) + b[1] * fy;
        sumV += a[2] * (kSteps - fy) + b[2] * fy;
      }
#endif
      for (int i = 0, r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c, ++i) yd[r][2 * bx + c] = toByte((out[i] + (1 << (kResultShift - 1))) >> kResultShift);
      if (count == 4) {  // a whole block: the mean is a shift
        ud[bx] = toByte((sumU + (1 << (kResultShift + 1))) >> (kResultShift + 2));
        vd[bx] = toByte((sumV + (1 << (kResultShift + 1))) >> (kResultShift + 2));
      } else {
        const int32_t half = count << (kResultShift - 1), whole = count << kResultShift;
        ud[bx] = toByte((sumU + half) / whole);
        vd[bx] = toByte((sumV + half) / whole);
      }
    }
  }
}

}  // namespace tovalen::image
