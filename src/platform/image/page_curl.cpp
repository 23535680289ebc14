#include "platform/image/page_curl.h"

#include "platform/image/work_pool.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovalen::image {

namespace {

// How bright a side is when it faces the viewer edge-on: the ramp shades the rest of the range.
constexpr double kEdgeOnBrightness = 0.35;

// Where an output column reads the sheet: the sheet pixel at I0 and the next one, weighed by
// W / 256 towards the next, scaled by SHADE / 256; no sheet at all when I0 is beyond both edges.
struct Tap {
  int i0 = 0;
  int w = 0;
  int shade = 0;
  bool valid = false;
};

// The tap of sheet column SRCX (frame x, pixel centres at n + 0.5) in a sheet WIDTH wide.
Tap tapAt(double srcX, int width, double shade) {
  Tap t;
  const double f = srcX - 0.5;
  if (!(f > -1 && f < width)) return t;  // both neighbours outside: nothing of the sheet
  t.i0 = int(std::floor(f));
  t.w = int(std::lround((f - t.i0) * 256));
  t.shade = int(std::lround(std::clamp(shade, 0.0, 1.0) * 256));
  t.valid = true;
  return t;
}

// S (premultiplied) composited source-over OUT.
inline void blendPixel(const int* s, uint8_t* out) {
  if (s[3] == 255) {
    for (int c = 0; c < 4; ++c) out[c] = uint8_t(s[c]);
  } else if (s[3] != 0 || (s[0] | s[1] | s[2]) != 0) {
    const int inv = 255 - s[3];
    for (int c = 0; c < 4; ++c) out[c] = uint8_t(std::min(255, s[c] + (out[c] * inv + 127) / 255));
  }
}

// The sheet's pixel for TAP from ROW (WIDTH pixels; those beyond the edges are clear), its colour
// shaded and its alpha kept, composited source-over OUT.
inline void blendTap(const Tap& tap, const uint8_t* row, int width, uint8_t* out) {
  static constexpr uint8_t kClear[4] = {0, 0, 0, 0};
  const uint8_t* a = tap.i0 >= 0 ? row + 4 * tap.i0 : kClear;
  const uint8_t* b = tap.i0 + 1 < width ? row + 4 * (tap.i0 + 1) : kClear;
  int s[4];
  for (int c = 0; c < 4; ++c) s[c] = (a[c] * (256 - tap.w) + b[c] * tap.w) >> 8;
  for (int c = 0; c < 3; ++c) s[c] = (s[c] * tap.shade) >> 8;
  blendPixel(s, out);
}

}  // namespace

std::vector<uint8_t> horizontalRamp(int width) {
  std::vector<uint8_t> ramp(size_t(std::max(width, 0)));
  for (int x = 0; x < width; ++x) ramp[size_t(x)] = uint8_t(std::lround(255.0 * (x + 0.5) / width));
  return ramp;
}

void drawPageCurl(const QImage& sheet, QImage& target, const PageCurlParams& params, const std::vector<uint8_t>& ramp) {
  const int W = target.width(), H = target.height();
  if (W <= 0 || H <= 0 || sheet.size() != target.size() || ramp.empty() || !(params.radius > 0)) return;
  const double p = std::clamp(params.progress, 0.0, 1.0);
  const double R = params.radius;
  const double fold = W - p * (W + R);
  // The brightness of a side on the cylinder that faces the viewer by FACING (0 edge-on, 1 full).
  const auto shaded = [&](double facing) {
    const double level = ramp[size_t(std::lround(std::clamp(facing, 0.0, 1.0) * double(ramp.size() - 1)))] / 255.0;
    return kEdgeOnBrightness + (1 - kEdgeOnBrightness) * level;
  };

  // Every row maps the same way: one front and one back tap per output column. Left of the fold
  // the front is the sheet where it lies (copied as it is); the cylinder ends at FOLD + R.
  const int flatEnd = std::clamp(int(std::ceil(fold - 0.5)), 0, W);
  const int curlEnd = std::clamp(int(std::ceil(fold + R - 0.5)), 0, W);
  std::vector<Tap> front(static_cast<size_t>(W)), back(static_cast<size_t>(W));
  int backBegin = curlEnd;
  for (int x = 0; x < curlEnd; ++x) {
    const double xc = x + 0.5;
    if (x < flatEnd) {
      // Rolled over the cylinder and lying face down: arc length pi R plus the way back.
      back[size_t(x)] = tapAt(2 * fold + std::numbers::pi * R - xc, W, params.backsideGain);
    } else {
      const double u = (xc - fold) / R;
      const double theta = std::asin(u);
      const double facing = std::sqrt(1 - u * u);
      front[size_t(x)] = tapAt(fold + R * theta, W, shaded(facing));
      back[size_t(x)] = tapAt(fold + R * (std::numbers::pi - theta), W, params.backsideGain * shaded(facing));
    }
    if (back[size_t(x)].valid) backBegin = std::min(backBegin, x);
  }

  // The bitmaps' rows are reached through their first byte: taking a row of a QImage that is not
  // const may copy the pixels first, which threads must not race on.
  const uint8_t* sheetBits = sheet.constBits();
  uint8_t* targetBits = target.bits();
  const qsizetype sheetStride = sheet.bytesPerLine(), targetStride = target.bytesPerLine();
  parallelFor(H, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* row = sheetBits + y * sheetStride;
      uint8_t* out = targetBits + y * targetStride;
      // The front first, then the back lying over it.
      for (int x = 0; x < flatEnd; ++x) {
        const uint8_t* at = row + 4 * x;
        const int pixel[4] = {at[0], at[1], at[2], at[3]};
        blendPixel(pixel, out + 4 * x);
      }
      for (int x = flatEnd; x < curlEnd; ++x)
        if (front[size_t(x)].valid) blendTap(front[size_t(x)], row, W, out + 4 * x);
      for (int x = backBegin; x < curlEnd; ++x)
        if (back[size_t(x)].valid) blendTap(back[size_t(x)], row, W, out + 4 * x);
    }
  });
}

}  // namespace tovalen::image
