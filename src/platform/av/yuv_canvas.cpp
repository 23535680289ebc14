#include "platform/av/yuv_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tovalen {

namespace {

// The calling thread's scaler, kept while the geometry and the ranges stay the same.
struct ThreadScaler {
  SwsContext* sws = nullptr;
  int srcFull = -1, dstFull = -1;
  ~ThreadScaler() { sws_freeContext(sws); }
};

// SOURCE (4:2:0) scaled into the planes DST of W x H in FORMAT (AV_PIX_FMT_YUV420P or
// AV_PIX_FMT_YUV444P), in DSTFULL range, bilinear; the matrix is left as it is.
bool scaleInto(const Frame& source, const std::array<uint8_t*, 3>& dst, const std::array<int, 3>& strides, int w, int h,
               AVPixelFormat format, bool dstFull) {
  thread_local ThreadScaler scaler;
  const int srcFull = source.color().fullRange ? 1 : 0;
  SwsContext* sws = sws_getCachedContext(scaler.sws, source.width(), source.height(), AV_PIX_FMT_YUV420P, w, h, format,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) {
    scaler.sws = nullptr;  // freed by sws_getCachedContext
    return false;
  }
  if (sws != scaler.sws || scaler.srcFull != srcFull || scaler.dstFull != int(dstFull)) {
    const int* table = sws_getCoefficients(source.color().matrix == ColorDescription::Matrix::BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, srcFull, table, dstFull ? 1 : 0, 0, 1 << 16, 1 << 16);
    scaler.srcFull = srcFull;
    scaler.dstFull = dstFull ? 1 : 0;
  }
  scaler.sws = sws;
  const uint8_t* const src[4] = {source.constData(0), source.constData(1), source.constData(2), nullptr};
  const int srcStrides[4] = {source.stride(0), source.stride(1), source.stride(2), 0};
  uint8_t* const out[4] = {dst[0], dst[1], dst[2], nullptr};
  const int outStrides[4] = {strides[0], strides[1], strides[2], 0};
  return sws_scale(sws, src, srcStrides, 0, source.height(), out, outStrides) == h;
}

uint8_t clampByte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// The linear maps from premultiplied R, G, B and alpha (bytes) to premultiplied Y, Cb and Cr in
// the canvas's matrix and range.
struct ToYuv {
  float y[4], cb[4], cr[4];

  explicit ToYuv(const ColorDescription& color) {
    const bool bt709 = color.matrix == ColorDescription::Matrix::BT709;
    const float kr = bt709 ? 0.2126f : 0.299f, kb = bt709 ? 0.0722f : 0.114f, kg = 1 - kr - kb;
    const float ys = color.fullRange ? 1.0f : 219.0f / 255, cs = color.fullRange ? 1.0f : 224.0f / 255;
    const float y0 = color.fullRange ? 0.0f : 16.0f;
    // Y' = kr R + kg G + kb B; Cb = (B - Y') / (2 (1 - kb)); Cr = (R - Y') / (2 (1 - kr)).
    const float ub = cs / (2 * (1 - kb)), vr = cs / (2 * (1 - kr));
    y[0] = ys * kr, y[1] = ys * kg, y[2] = ys * kb, y[3] = y0 / 255;
    cb[0] = -ub * kr, cb[1] = -ub * kg, cb[2] = ub * (1 - kb), cb[3] = 128.0f / 255;
    cr[0] = vr * (1 - kr), cr[1] = -vr * kg, cr[2] = -vr * kb, cr[3] = 128.0f / 255;
  }
  static float apply(const float* m, const uint8_t* p) { return m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3] * p[3]; }
};

// The chroma blocks of the canvas (width W, height H) that AREA touches, each with what lies over
// its pixels: COVER(x, y, &cb, &cr) adds the premultiplied chroma of canvas pixel (x, y) of AREA
// and gives its alpha (0 to 1); the rest of the block keeps the block's chroma.
template <typename Cover>
void mixChroma(Frame& frame, const QRect& area, Cover&& cover) {
  const int W = frame.width(), H = frame.height();
  uint8_t* u = frame.data(1);
  uint8_t* v = frame.data(2);
  const int su = frame.stride(1), sv = frame.stride(2);
  for (int by = area.top() / 2; by <= area.bottom() / 2; ++by)
    for (int bx = area.left() / 2; bx <= area.right() / 2; ++bx) {
      float cb = 0, cr = 0, alpha = 0;
      int n = 0;
      for (int y = 2 * by; y < std::min(2 * by + 2, H); ++y)
        for (int x = 2 * bx; x < std::min(2 * bx + 2, W); ++x) {
          ++n;
          if (area.contains(x, y)) alpha += cover(x, y, cb, cr);
        }
      if (alpha <= 0) continue;
      uint8_t& du = u[ptrdiff_t(by) * su + bx];
      uint8_t& dv = v[ptrdiff_t(by) * sv + bx];
      const float rest = float(n) - alpha;
      du = clampByte((cb + rest * du) / float(n));
      dv = clampByte((cr + rest * dv) / float(n));
    }
}

}  // namespace

std::optional<YuvCanvas> YuvCanvas::over(const Frame& base, QSize size, Frame out) {
  if (base.isNull() || base.format() != PixelFormat::YUV420P || size.isEmpty()) return std::nullopt;
  if (out.isNull() || out.format() != PixelFormat::YUV420P || out.size() != size) {
    try {
      out = Frame::allocate(size.width(), size.height(), PixelFormat::YUV420P);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    if (out.isNull()) return std::nullopt;
  }
  if (base.size() == size) {
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? size.height() : (size.height() + 1) / 2;
      const int bytes = p == 0 ? size.width() : (size.width() + 1) / 2;
      uint8_t* to = out.data(p);
      for (int y = 0; y < rows; ++y)
        std::memcpy(to + ptrdiff_t(y) * out.stride(p), base.constData(p) + ptrdiff_t(y) * base.stride(p), size_t(bytes));
    }
    out.setColor(base.color());
  } else {
    if (!scaleInto(base, {out.data(0), out.data(1), out.data(2)}, {out.stride(0), out.stride(1), out.stride(2)},
                   size.width(), size.height(), AV_PIX_FMT_YUV420P, false))
      return std::nullopt;
    out.setColor({base.color().matrix, false});
  }
  out.setPts(base.pts());
  out.setDuration(base.duration());
  return YuvCanvas(std::move(out));
}

void YuvCanvas::blend(const QImage& pixels, QPoint topLeft, const Spread& spread) {
  if (pixels.isNull() || pixels.format() != QImage::Format_RGBA8888_Premultiplied) return;
  const QRect area = QRect(topLeft, pixels.size()) & QRect(QPoint(0, 0), frame_.size());
  if (area.isEmpty()) return;
  const ToYuv m(frame_.color());
  // Luma in 16.16 fixed point: the premultiplied colour's Y' plus what shows through.
  const auto fixed = [](float v) { return int32_t(std::lround(v * 65536)); };
  const int32_t ly[4] = {fixed(m.y[0]), fixed(m.y[1]), fixed(m.y[2]), fixed(m.y[3])};
  const uchar* bits = pixels.constBits();
  const qsizetype bpl = pixels.bytesPerLine();
  const auto at = [&](int x, int y) { return bits + qsizetype(y - topLeft.y()) * bpl + 4 * (x - topLeft.x()); };
  const int W = frame_.width(), H = frame_.height();
  uint8_t* luma = frame_.data(0);
  uint8_t* u = frame_.data(1);
  uint8_t* v = frame_.data(2);
  const int sy = frame_.stride(0), su = frame_.stride(1), sv = frame_.stride(2);
  // First and one past the last pixel of a row of pixels that is not transparent (empty when
  // none is), four at a time.
  const auto drawn = [&](const uint8_t* p, int n) {
    int first = 0, end = n;
    const auto clear4 = [](const uint8_t* q) {
      uint32_t a[4];
      std::memcpy(a, q, 16);
      return ((a[0] | a[1] | a[2] | a[3]) & 0xff000000u) == 0;
    };
    while (first + 4 <= end && clear4(p + 4 * first)) first += 4;
    while (first < end && p[4 * first + 3] == 0) ++first;
    while (end - 4 >= first && clear4(p + 4 * (end - 4))) end -= 4;
    while (end > first && p[4 * end - 1] == 0) --end;
    return std::pair{first, end};
  };
  // Block rows BEGIN .. END of the area (counted from its first): their luma rows, then their
  // chroma. Each block row has its own rows of every plane, so block rows can be drawn at once.
  const int firstBlockRow = area.top() / 2;
  const auto rows = [&](int begin, int end) {
    for (int by = firstBlockRow + begin; by < firstBlockRow + end; ++by) {
      const int top = std::max(2 * by, area.top()), bottom = std::min(2 * by + 1, area.bottom());
      // The columns drawn in this block row's rows, in canvas pixels.
      int left = area.right() + 1, right = area.left();
      for (int y = top; y <= bottom; ++y) {
        const uint8_t* p = at(area.left(), y);
        const auto [first, last] = drawn(p, area.width());
        if (first >= last) continue;
        left = std::min(left, area.left() + first);
        right = std::max(right, area.left() + last);
        uint8_t* row = luma + ptrdiff_t(y) * sy;
        for (int i = first; i < last; ++i) {
          const uint8_t* q = p + 4 * i;
          const int a = q[3];
          if (a == 0) continue;
          const int x = area.left() + i;
          int32_t over = ly[0] * q[0] + ly[1] * q[1] + ly[2] * q[2] + ly[3] * a;
          // (255 - a) / 255 of the old sample, 16.16 (65536 / 255 = 257.00392).
          if (a != 255) over += (255 - a) * row[x] * 257;
          row[x] = uint8_t(std::clamp((over + 32768) >> 16, 0, 255));
        }
      }
      if (left >= right) continue;
      // The chroma blocks that something covers: what covers each pixel of the block mixed with
      // the block's old chroma for the rest, each pixel counting a quarter (a half or all at
      // the canvas's odd right or bottom edge).
      const int n = std::min(2, H - 2 * by);
      uint8_t* du = u + ptrdiff_t(by) * su;
      uint8_t* dv = v + ptrdiff_t(by) * sv;
      for (int bx = left / 2; bx <= (right - 1) / 2; ++bx) {
        float cb = 0, cr = 0;
        int alpha = 0;
        for (int y = top; y <= bottom; ++y)
          for (int x = std::max(2 * bx, area.left()); x <= std::min(2 * bx + 1, area.right()); ++x) {
            const uint8_t* q = at(x, y);
            if (q[3] == 0) continue;
            alpha += q[3];
            cb += ToYuv::apply(m.cb, q);
            cr += ToYuv::apply(m.cr, q);
          }
        if (alpha == 0) continue;
        const float count = float(n * std::min(2, W - 2 * bx));
        const float rest = count - alpha / 255.0f;
        du[bx] = clampByte((cb + rest * du[bx]) / count);
        dv[bx] = clampByte((cr + rest * dv[bx]) / count);
      }
    }
  };
  const int blockRows = area.bottom() / 2 - firstBlockRow + 1;
  // About 16 Ki pixels a part: enough to outweigh handing the part over.
  const int minPart = std::max(1, (1 << 13) / area.width());
  if (spread && blockRows > minPart)
    spread(blockRows, minPart, rows);
  else
    rows(0, blockRows);
}

bool YuvCanvas::place(const Frame& source, const QRect& rect) {
  if (source.isNull() || source.format() != PixelFormat::YUV420P || source.color().matrix != frame_.color().matrix ||
      rect.isEmpty())
    return false;
  const QRect area = rect & QRect(QPoint(0, 0), frame_.size());
  if (area.isEmpty()) return true;
  const bool full = frame_.color().fullRange;
  if (area == rect && rect.x() % 2 == 0 && rect.y() % 2 == 0 &&
      (rect.width() % 2 == 0 || rect.right() == frame_.width() - 1) &&
      (rect.height() % 2 == 0 || rect.bottom() == frame_.height() - 1)) {
    // Its chroma blocks are the canvas's own: scaled straight into the planes.
    const int x = rect.x(), y = rect.y();
    return scaleInto(source,
                     {frame_.data(0) + ptrdiff_t(y) * frame_.stride(0) + x,
                      frame_.data(1) + ptrdiff_t(y / 2) * frame_.stride(1) + x / 2,
                      frame_.data(2) + ptrdiff_t(y / 2) * frame_.stride(2) + x / 2},
                     {frame_.stride(0), frame_.stride(1), frame_.stride(2)}, rect.width(), rect.height(),
                     AV_PIX_FMT_YUV420P, full);
  }
  // Chroma at full size first, then mixed into the blocks the rectangle shares with the rest.
  std::vector<uint8_t> planes;
  const size_t plane = size_t(rect.width()) * size_t(rect.height());
  try {
    planes.resize(3 * plane);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* ys = planes.data();
  uint8_t* us = ys + plane;
  uint8_t* vs = us + plane;
  if (!scaleInto(source, {ys, us, vs}, {rect.width(), rect.width(), rect.width()}, rect.width(), rect.height(),
                 AV_PIX_FMT_YUV444P, full))
    return false;
  const auto index = [&](int x, int y) { return size_t(y - rect.y()) * size_t(rect.width()) + size_t(x - rect.x()); };
  uint8_t* luma = frame_.data(0);
  for (int y = area.top(); y <= area.bottom(); ++y)
    std::memcpy(luma + ptrdiff_t(y) * frame_.stride(0) + area.left(), ys + index(area.left(), y), size_t(area.width()));
  mixChroma(frame_, area, [&](int x, int y, float& cb, float& cr) {
    cb += us[index(x, y)];
    cr += vs[index(x, y)];
    return 1.0f;
  });
  return true;
}

}  // namespace tovalen
