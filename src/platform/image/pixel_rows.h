// Helpers of the colour kernels (not part of the picture library's interface): running a kernel
// over the rows of a premultiplied RGBA8 bitmap on the WorkPool, and moving between premultiplied
// bytes and unpremultiplied colour.
#pragma once

#include "platform/image/work_pool.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tovalen::image::rows {

/// Runs ROW(pixels, y) for every row of IMAGE (premultiplied RGBA8), rows split across the pool.
template <typename Row>
void forEachRow(QImage& image, Row&& row) {
  if (image.isNull()) return;
  const int width = image.width();
  uint8_t* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  parallelFor(image.height(), 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) row(bits + y * stride, width, y);
  });
}

/// IMAGE as premultiplied RGBA8, converted only when it is in another format.
inline QImage premultipliedRgba(const QImage& image) {
  return image.format() == QImage::Format_RGBA8888_Premultiplied
             ? image
             : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

/// The unpremultiplied value (0..1) of the premultiplied channel C of a pixel with alpha A > 0.
inline float unpremultiplied(int c, int a) { return a == 255 ? c * (1.0f / 255) : std::min(1.0f, float(c) / float(a)); }

/// The premultiplied byte of the unpremultiplied value V (clamped to 0..1) at alpha A.
inline uint8_t premultiplied(float v, int a) {
  if (!(v > 0)) return 0;  // also not a number
  const float x = std::min(v, 1.0f) * float(a) + 0.5f;
  return uint8_t(int(x));
}

#ifdef __SSE2__
/// Writes the first three lanes of V (unpremultiplied, clamped to 0..1) times SCALE (the pixel's
/// alpha), rounded, to OUT[0..2].
inline void storeRgb(__m128 v, float scale, uint8_t* out) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));  // NaN -> 0
  const __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(scale)), _mm_set1_ps(0.5f)));
  const uint32_t rgba = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128())));
  std::memcpy(out, &rgba, 3);
}
#endif

}  // namespace tovalen::image::rows
