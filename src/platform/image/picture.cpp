#include "platform/image/picture.h"

#include "platform/image/work_pool.h"
#include "platform/system/process_memory.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tovalen::image {

namespace {

// What a layer draws: a constant colour or pixels, never changed once made.
struct Source {
  enum class Kind { Color, Rgba, Yuv } kind = Kind::Color;
  uint8_t color[4] = {};  // premultiplied RGBA
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool opaque = false;
  std::shared_ptr<const void> owner;
  YuvImage yuv;
};

// A crop: RECT in the coordinates that TOCLIP maps frame points to.
struct Clip {
  QRectF rect;
  QTransform frameToClip;
  bool axisAligned() const { return frameToClip.m12() == 0 && frameToClip.m21() == 0; }
};

constexpr double kInfinite = 1e9;

bool isAxisAligned(const QTransform& t) { return t.m12() == 0 && t.m21() == 0; }

QRectF localRect(const Source& s) {
  if (s.kind == Source::Kind::Color) return {-kInfinite, -kInfinite, 2 * kInfinite, 2 * kInfinite};
  return {0, 0, double(s.width), double(s.height)};
}

// The pixels of the output whose centres lie in the frame rectangle R: columns and rows from the
// top, within the W x H output.
cv::Rect pixelsOf(const QRectF& r, int width, int height) {
  // The first pixel whose centre is at or past EDGE.
  const auto first = [](double edge) { return int(std::clamp(std::ceil(edge - 0.5), -1.0, 1e8)); };
  const int x0 = std::clamp(first(r.left()), 0, width);
  const int x1 = std::clamp(first(r.right()), 0, width);
  const int yBottom = std::clamp(first(r.top()), 0, height);  // frame rows, from the bottom
  const int yTop = std::clamp(first(r.bottom()), 0, height);
  if (x1 <= x0 || yTop <= yBottom) return {};
  return {x0, height - yTop, x1 - x0, yTop - yBottom};
}

// out = src + out * (1 - src.a), premultiplied, for the pixel at SRC and OUT.
inline void blendPixel(const uint8_t* src, uint8_t* out) {
  const int sa = src[3];
  if (sa == 255) {
    std::memcpy(out, src, 4);
  } else if (sa != 0 || src[0] | src[1] | src[2]) {
    const int inv = 255 - sa;
    for (int c = 0; c < 4; ++c) {
      const int v = out[c] * inv + 128;
      out[c] = uint8_t(std::min(255, src[c] + ((v + (v >> 8)) >> 8)));
    }
  }
}

// blendPixel for N pixels. With SSE2, four pixels at a time: (v + (v >> 8)) >> 8 with
// v = x * inv + 128 is x * inv / 255 rounded exactly and fits 16 bits, so the same bytes come out
// with no branch per pixel (a clear source leaves OUT as it is, an opaque one replaces it); runs
// of four clear pixels, most of a particle layer, are skipped.
inline void blendRow(const uint8_t* src, uint8_t* out, int n) {
  int i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
  const auto scaled = [&](__m128i x, __m128i alpha) {  // eight 16-bit lanes: two pixels
    const __m128i inv = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(alpha, 0xFF), 0xFF));
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(x, inv), half);
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
  };
  for (; i + 4 <= n; i += 4, src += 16, out += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) == 0xFFFF) continue;
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i low = scaled(_mm_unpacklo_epi8(o, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i high = scaled(_mm_unpackhi_epi8(o, zero), _mm_unpackhi_epi8(s, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_adds_epu8(s, _mm_packus_epi16(low, high)));
  }
#endif
  for (; i < n; ++i, src += 4, out += 4) blendPixel(src, out);
}

// Scales N premultiplied pixels at P by ALPHA / 255 (rounded), all four channels.
inline void scaleRow(uint8_t* p, int n, int alpha) {
  for (int i = 0; i < 4 * n; ++i) {
    const int v = p[i] * alpha + 128;
    p[i] = uint8_t((v + (v >> 8)) >> 8);
  }
}

// Colour steps that run on a layer's rows as they are drawn: canvas pixel (x, y) is pixel
// (x + dx, y + dy) of the bitmap the steps are made for.
struct Finish {
  const ColorChain::Rows* rows = nullptr;
  int dx = 0, dy = 0;
  explicit operator bool() const { return rows != nullptr; }
  void operator()(uint8_t* p, int n, int x, int y) const {
    if (rows) rows->run(p, n, x + dx, y + dy);
  }
};

// True when T moves by whole pixels and nothing else.
bool movesByWholePixels(const QTransform& t) {
  return t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy());
}

}  // namespace

struct Picture::Layer {
  std::shared_ptr<const Source> source;
  QTransform toFrame;  // source coordinates -> frame
  std::vector<Clip> clips;
  int alpha = 255;  // opacity of the whole layer, 0..255
  // Colour steps run on the layer's pixels (before its opacity), for the bitmap of STEPSAREA
  // (frame pixels, x and y its lower-left corner).
  std::shared_ptr<const ColorChain> steps;
  QRect stepsArea;

  QRectF extent() const {
    QRectF r = toFrame.mapRect(localRect(*source));
    for (const Clip& c : clips) r &= c.frameToClip.inverted().mapRect(c.rect);
    return r;
  }
  bool hasRotatedClip() const {
    return std::any_of(clips.begin(), clips.end(), [](const Clip& c) { return !c.axisAligned(); });
  }
  bool isOpaque() const {
    if (alpha < 255) return false;
    return source->kind == Source::Kind::Yuv || (source->kind == Source::Kind::Rgba && source->opaque) ||
           (source->kind == Source::Kind::Color && source->color[3] == 255);
  }
  // True when the layer covers every pixel of ROI with opaque colour.
  bool coversOpaquely(const cv::Rect& roi, int width, int height) const {
    return isOpaque() && isAxisAligned(toFrame) && !hasRotatedClip() && pixelsOf(extent(), width, height) == roi;
  }
  void draw(cv::Mat& canvas) const;

 private:
  void drawColor(cv::Mat& canvas, const cv::Rect& roi) const;
  void drawPixels(cv::Mat& canvas, const cv::Rect& roi, const cv::Mat& pixels, const QTransform& toPixels, bool opaque,
                  const Finish& finish) const;
  void clearOutsideRotatedClips(cv::Mat& rows, int x0, int y0, int height) const;
};

void Picture::Layer::draw(cv::Mat& canvas) const {
  const cv::Rect roi = pixelsOf(extent(), canvas.cols, canvas.rows);
  if (roi.empty() || alpha <= 0) return;
  if (source->kind == Source::Kind::Color) return drawColor(canvas, roi);
  const int H = canvas.rows;
  std::optional<ColorChain::Rows> rows;
  Finish finish;
  if (steps) {
    rows = steps->rowsFor(stepsArea.size());
    // Canvas row y shows frame row H - 1 - y, which is row (top of the area) - (H - 1 - y) of the bitmap.
    finish = Finish{&*rows, -stepsArea.x(), stepsArea.y() + stepsArea.height() - H};
  }
  // Output pixel (column, row) -> frame point at its centre -> source coordinates.
  const QTransform pixelToFrame(1, 0, 0, -1, 0.5, H - 0.5);
  const QTransform frameToSource = toFrame.inverted();
  if (source->kind == Source::Kind::Rgba) {
    const cv::Mat pixels(source->height, source->width, CV_8UC4, const_cast<uint8_t*>(source->pixels), size_t(source->stride));
    // Source coordinates -> index of the source pixel whose centre is there.
    const QTransform toIndex(1, 0, 0, -1, -0.5, source->height - 0.5);
    return drawPixels(canvas, roi, pixels, pixelToFrame * frameToSource * toIndex, source->opaque, finish);
  }
  // YUV: convert the part of the source the output shows (a margin for the interpolation), at
  // half size when the layer shrinks it to half or less.
  const YuvImage& yuv = source->yuv;
  const QTransform toFullIndex(1, 0, 0, -1, -0.5, yuv.height - 0.5);
  const QTransform map = pixelToFrame * frameToSource * toFullIndex;
  const bool wholePixels = map.m11() == 1 && map.m22() == 1 && map.m12() == 0 && map.m21() == 0 &&
                           map.dx() == std::round(map.dx()) && map.dy() == std::round(map.dy());
  if (wholePixels && !hasRotatedClip() && alpha == 255) {
    // Shown at its own size on whole pixels: converted straight into the output.
    const QRect region(roi.x + int(map.dx()), roi.y + int(map.dy()), roi.width, roi.height);
    uint8_t* first = canvas.ptr<uint8_t>(roi.y) + 4 * roi.x;
    if (!finish) return convertToRgba(yuv, region, 1, first, int(canvas.step));
    // Each row finished while it is in the cache.
    convertToRgba(yuv, region, 1, first, int(canvas.step), [&](uint8_t* row, int r) { finish(row, roi.width, roi.x, roi.y + r); });
    return;
  }
  const QRectF needed = map.mapRect(QRectF(roi.x, roi.y, roi.width, roi.height)).adjusted(-2, -2, 3, 3);
  const double scale = std::min(std::hypot(toFrame.m11(), toFrame.m12()), std::hypot(toFrame.m21(), toFrame.m22()));
  const int step = scale <= 0.5 && yuv.width >= 4 && yuv.height >= 4 ? 2 : 1;
  QRect region = needed.toAlignedRect() & QRect(0, 0, yuv.width, yuv.height);
  region.setLeft(region.left() & ~1);
  region.setTop(region.top() & ~1);
  if (step == 2) {
    region.setWidth(region.width() & ~1);
    region.setHeight(region.height() & ~1);
  }
  if (region.width() < step || region.height() < step) return;
  cv::Mat rgba(region.height() / step, region.width() / step, CV_8UC4);
  convertToRgba(yuv, region, step, rgba.data, int(rgba.step));
  // Full-size index -> index in the converted part.
  const QTransform toPart(1.0 / step, 0, 0, 1.0 / step, (0.5 - region.x()) / step - 0.5, (0.5 - region.y()) / step - 0.5);
  drawPixels(canvas, roi, rgba, map * toPart, true, finish);
}

void Picture::Layer::drawColor(cv::Mat& canvas, const cv::Rect& roi) const {
  uint8_t c[4];
  std::memcpy(c, source->color, 4);
  scaleRow(c, 1, alpha);
  std::vector<uint8_t> row(size_t(roi.width) * 4);
  for (int i = 0; i < roi.width; ++i) std::memcpy(row.data() + 4 * i, c, 4);
  const bool rotated = hasRotatedClip();
  parallelFor(roi.height, 32, [&](int begin, int end) {
    std::vector<uint8_t> masked;
    for (int y = roi.y + begin; y < roi.y + end; ++y) {
      uint8_t* out = canvas.ptr<uint8_t>(y) + 4 * roi.x;
      const uint8_t* src = row.data();
      if (rotated) {
        masked = row;
        cv::Mat one(1, roi.width, CV_8UC4, masked.data());
        clearOutsideRotatedClips(one, roi.x, y, canvas.rows);
        src = masked.data();
      }
      if (c[3] == 255 && !rotated) std::memcpy(out, src, size_t(roi.width) * 4);
      else blendRow(src, out, roi.width);
    }
  });
}

void Picture::Layer::drawPixels(cv::Mat& canvas, const cv::Rect& roi, const cv::Mat& pixels, const QTransform& toPixels,
                                bool opaque, const Finish& finish) const {
  const bool axis = isAxisAligned(toPixels) && !hasRotatedClip();
  const bool replaces = opaque && alpha == 255;
  const bool direct = replaces && axis;  // every covered pixel is replaced: warp straight into the output
  const bool integral = toPixels.m11() == 1 && toPixels.m22() == 1 && toPixels.m12() == 0 && toPixels.m21() == 0 &&
                        toPixels.dx() == std::round(toPixels.dx()) && toPixels.dy() == std::round(toPixels.dy());
  parallelFor(roi.height, 16, [&](int begin, int end) {
    const int rows = end - begin;
    const int y0 = roi.y + begin;
    cv::Mat out = canvas(cv::Rect(roi.x, y0, roi.width, rows));
    // A whole-pixel shift: no resampling at all.
    if (integral) {
      const int sx = roi.x + int(toPixels.dx());
      const int sy = y0 + int(toPixels.dy());
      if (sx >= 0 && sy >= 0 && sx + roi.width <= pixels.cols && sy + rows <= pixels.rows) {
        std::vector<uint8_t> faded(alpha < 255 || finish ? size_t(roi.width) * 4 : 0);
        for (int r = 0; r < rows; ++r) {
          const uint8_t* src = pixels.ptr<uint8_t>(sy + r) + 4 * sx;
          if (replaces) {
            std::memcpy(out.ptr<uint8_t>(r), src, size_t(roi.width) * 4);
            finish(out.ptr<uint8_t>(r), roi.width, roi.x, y0 + r);
            continue;
          }
          if (alpha < 255 || finish) {
            std::memcpy(faded.data(), src, faded.size());
            finish(faded.data(), roi.width, roi.x, y0 + r);
            if (alpha < 255) scaleRow(faded.data(), roi.width, alpha);
            src = faded.data();
          }
          blendRow(src, out.ptr<uint8_t>(r), roi.width);
        }
        return;
      }
    }
    // Inverse map for this block of rows: output (x, y) in the block -> source pixel index.
    const cv::Matx23d m(toPixels.m11(), toPixels.m21(), toPixels.m11() * roi.x + toPixels.m21() * y0 + toPixels.dx(),
                        toPixels.m12(), toPixels.m22(), toPixels.m12() * roi.x + toPixels.m22() * y0 + toPixels.dy());
    if (direct) {
      cv::warpAffine(pixels, out, m, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
      if (finish)
        for (int r = 0; r < rows; ++r) finish(out.ptr<uint8_t>(r), roi.width, roi.x, y0 + r);
      return;
    }
    cv::Mat layer(rows, roi.width, CV_8UC4);
    // Opaque pixels reach the edge of their extent; others fade out there.
    cv::warpAffine(pixels, layer, m, layer.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   opaque && isAxisAligned(toPixels) ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT, cv::Scalar::all(0));
    clearOutsideRotatedClips(layer, roi.x, y0, canvas.rows);
    for (int r = 0; r < rows; ++r) {
      finish(layer.ptr<uint8_t>(r), roi.width, roi.x, y0 + r);
      if (alpha < 255) scaleRow(layer.ptr<uint8_t>(r), roi.width, alpha);
      blendRow(layer.ptr<uint8_t>(r), out.ptr<uint8_t>(r), roi.width);
    }
  });
}

void Picture::Layer::clearOutsideRotatedClips(cv::Mat& rows, int x0, int y0, int height) const {
  if (!hasRotatedClip()) return;
  for (int r = 0; r < rows.rows; ++r) {
    uint8_t* p = rows.ptr<uint8_t>(r);
    for (int x = 0; x < rows.cols; ++x) {
      const QPointF frame(x0 + x + 0.5, height - (y0 + r) - 0.5);
      for (const Clip& c : clips) {
        if (!c.rect.contains(c.frameToClip.map(frame))) {
          std::memset(p + 4 * x, 0, 4);
          break;
        }
      }
    }
  }
}

Picture::Picture() = default;

Picture Picture::color(const QColor& color) {
  auto s = std::make_shared<Source>();
  const QColor c = color.toRgb();
  const double a = c.alphaF();
  const auto channel = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  s->color[0] = channel(c.redF() * a);
  s->color[1] = channel(c.greenF() * a);
  s->color[2] = channel(c.blueF() * a);
  s->color[3] = channel(a);
  Picture p;
  p.layers_ = std::make_shared<std::vector<Layer>>(std::vector<Layer>{Layer{std::move(s), QTransform(), {}, 255, nullptr, {}}});
  return p;
}

Picture Picture::fromImage(const QImage& image) {
  if (image.isNull()) return {};
  auto keep = std::make_shared<QImage>(image.format() == QImage::Format_RGBA8888_Premultiplied
                                           ? image
                                           : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied));
  const bool opaque = !image.hasAlphaChannel();
  return fromRgba(keep->constBits(), keep->width(), keep->height(), int(keep->bytesPerLine()), opaque, keep);
}

Picture Picture::fromRgba(const uint8_t* pixels, int width, int height, int stride, bool opaque,
                          std::shared_ptr<const void> owner) {
  if (!pixels || width <= 0 || height <= 0) return {};
  auto s = std::make_shared<Source>();
  s->kind = Source::Kind::Rgba;
  s->pixels = pixels;
  s->width = width;
  s->height = height;
  s->stride = stride;
  s->opaque = opaque;
  s->owner = std::move(owner);
  Picture p;
  p.layers_ = std::make_shared<std::vector<Layer>>(std::vector<Layer>{Layer{std::move(s), QTransform(), {}, 255, nullptr, {}}});
  return p;
}

Picture Picture::fromYuv(YuvImage yuv) {
  if (!yuv.planes[0] || yuv.width <= 0 || yuv.height <= 0) return {};
  auto s = std::make_shared<Source>();
  s->kind = Source::Kind::Yuv;
  s->width = yuv.width;
  s->height = yuv.height;
  s->yuv = std::move(yuv);
  Picture p;
  p.layers_ = std::make_shared<std::vector<Layer>>(std::vector<Layer>{Layer{std::move(s), QTransform(), {}, 255, nullptr, {}}});
  return p;
}

std::optional<Picture> Picture::withColorSteps(std::shared_ptr<const ColorChain> steps, const QRect& area) const {
  if (!steps || steps->isEmpty() || area.isEmpty() || isEmpty() || layers_->size() != 1) return std::nullopt;
  const Layer& layer = layers_->front();
  if (layer.steps || layer.alpha != 255 || layer.source->kind == Source::Kind::Color) return std::nullopt;
  Layer stepped = layer;
  stepped.steps = std::move(steps);
  stepped.stepsArea = area;
  Picture p;
  p.layers_ = std::make_shared<std::vector<Layer>>(std::vector<Layer>{std::move(stepped)});
  return p;
}

bool Picture::isEmpty() const { return !layers_ || layers_->empty(); }

int64_t Picture::pixelBytes() const {
  if (!layers_) return 0;
  std::vector<std::pair<const Source*, int64_t>> buffers;
  for (const Layer& l : *layers_)
    if (l.source->kind == Source::Kind::Rgba) buffers.emplace_back(l.source.get(), int64_t(l.source->stride) * l.source->height);
  std::sort(buffers.begin(), buffers.end());
  buffers.erase(std::unique(buffers.begin(), buffers.end()), buffers.end());
  int64_t bytes = 0;
  for (const auto& [source, size] : buffers) bytes += size;
  return bytes;
}

QRectF Picture::extent() const {
  QRectF r;
  if (layers_)
    for (const Layer& l : *layers_) r |= l.extent();
  return r;
}

Picture::Layer Picture::stepsRun(const Layer& layer) {
  Layer bare = layer;
  bare.steps = nullptr;
  bare.alpha = 255;
  Picture one;
  one.layers_ = std::make_shared<std::vector<Layer>>(std::vector<Layer>{bare});
  const QRect area = layer.stepsArea;
  QImage pixels = one.renderedRegion(area);
  if (pixels.isNull()) return bare;
  layer.steps->run(pixels);
  bool opaque = true;
  for (int y = 0; y < pixels.height() && opaque; ++y) {
    const uint8_t* p = pixels.constScanLine(y);
    uint8_t a = 255;
    for (int x = 0; x < pixels.width(); ++x) a &= p[4 * x + 3];
    opaque = a == 255;
  }
  auto keep = std::make_shared<const QImage>(pixels);
  const Picture placed = fromRgba(keep->constBits(), keep->width(), keep->height(), int(keep->bytesPerLine()), opaque, keep)
                             .transformed(QTransform::fromTranslate(area.x(), area.y()));
  Layer out = placed.layers_->front();
  out.alpha = layer.alpha;
  return out;
}

Picture Picture::transformed(const QTransform& transform) const {
  if (isEmpty()) return *this;
  auto layers = std::make_shared<std::vector<Layer>>(*layers_);
  const QTransform back = transform.inverted();
  const bool whole = movesByWholePixels(transform);
  for (Layer& l : *layers) {
    if (l.steps) {
      if (whole) l.stepsArea.translate(int(transform.dx()), int(transform.dy()));
      else l = stepsRun(l);  // resampled after the steps, as it would be from their pixels
    }
    l.toFrame = l.toFrame * transform;
    for (Clip& c : l.clips) c.frameToClip = back * c.frameToClip;
  }
  Picture p;
  p.layers_ = std::move(layers);
  return p;
}

Picture Picture::cropped(const QRectF& rect) const {
  if (isEmpty()) return *this;
  auto layers = std::make_shared<std::vector<Layer>>(*layers_);
  for (Layer& l : *layers) l.clips.push_back(Clip{rect.normalized(), QTransform()});
  Picture p;
  p.layers_ = std::move(layers);
  return p;
}

Picture Picture::compositedOver(const Picture& background) const {
  if (isEmpty()) return background;
  if (background.isEmpty()) return *this;
  auto layers = std::make_shared<std::vector<Layer>>(*background.layers_);
  layers->insert(layers->end(), layers_->begin(), layers_->end());
  Picture p;
  p.layers_ = std::move(layers);
  return p;
}

Picture Picture::stacked(const std::vector<Picture>& pictures) {
  auto layers = std::make_shared<std::vector<Layer>>();
  size_t count = 0;
  for (const Picture& p : pictures) count += p.isEmpty() ? 0 : p.layers_->size();
  layers->reserve(count);
  for (const Picture& p : pictures)
    if (!p.isEmpty()) layers->insert(layers->end(), p.layers_->begin(), p.layers_->end());
  Picture out;
  if (!layers->empty()) out.layers_ = std::move(layers);
  return out;
}

Picture Picture::faded(double alpha) const {
  if (isEmpty() || !(alpha < 1)) return *this;
  const int scale = int(std::lround(std::clamp(std::isnan(alpha) ? 0.0 : alpha, 0.0, 1.0) * 255));
  auto layers = std::make_shared<std::vector<Layer>>(*layers_);
  for (Layer& l : *layers) l.alpha = (l.alpha * scale + 127) / 255;
  Picture p;
  p.layers_ = std::move(layers);
  return p;
}

namespace {

// Draws LAYERS onto CANVAS; with CLEAR, the canvas starts as (0, 0, 0, 0), otherwise as opaque
// black. Layers under one that covers the whole canvas opaquely are skipped.
void drawLayers(const std::vector<Picture::Layer>& layers, cv::Mat& canvas, bool clear) {
  const int width = canvas.cols, height = canvas.rows;
  const cv::Rect whole(0, 0, width, height);
  // Layers under one that covers the whole output opaquely cannot show.
  size_t first = 0;
  for (size_t i = layers.size(); i-- > 0;)
    if (layers[i].coversOpaquely(whole, width, height)) {
      first = i;
      break;
    }
  if (layers.empty() || !layers[first].coversOpaquely(whole, width, height)) {
    const cv::Scalar base = clear ? cv::Scalar::all(0) : cv::Scalar(0, 0, 0, 255);
    parallelFor(height, 64, [&](int begin, int end) { canvas.rowRange(begin, end).setTo(base); });
  }
  for (size_t i = first; i < layers.size(); ++i) layers[i].draw(canvas);
}

}  // namespace

void Picture::render(uint8_t* dst, int stride, int width, int height, ChannelOrder order) const {
  if (!dst || width <= 0 || height <= 0) return;
  cv::Mat canvas(height, width, CV_8UC4, dst, size_t(stride));
  drawLayers(layers_ ? *layers_ : std::vector<Layer>{}, canvas, false);
  if (order == ChannelOrder::BGRA) {
    parallelFor(height, 64, [&](int begin, int end) {
      cv::Mat rows = canvas.rowRange(begin, end);
      cv::cvtColor(rows, rows, cv::COLOR_RGBA2BGRA);
    });
  }
}

void Picture::renderPremultiplied(uint8_t* dst, int stride, int width, int height) const {
  if (!dst || width <= 0 || height <= 0) return;
  cv::Mat canvas(height, width, CV_8UC4, dst, size_t(stride));
  drawLayers(layers_ ? *layers_ : std::vector<Layer>{}, canvas, true);
}

QImage Picture::toImage(int width, int height) const {
  QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGBA8888);
  render(image.bits(), int(image.bytesPerLine()), image.width(), image.height());
  return image;
}

QImage pooledImage(const QSize& size) {
  if (size.isEmpty() || size.width() > (1 << 24) || size.height() > (1 << 24)) return {};
  const qsizetype stride = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
  std::shared_ptr<uint8_t> buffer;
  try {
    buffer = pooledPictureBuffer(size_t(stride) * size_t(size.height()));
  } catch (const std::bad_alloc&) {
    return {};
  }
  uint8_t* bits = buffer.get();
  return QImage(bits, size.width(), size.height(), stride, QImage::Format_RGBA8888_Premultiplied,
                [](void* owner) { delete static_cast<std::shared_ptr<uint8_t>*>(owner); },
                new std::shared_ptr<uint8_t>(std::move(buffer)));
}

QImage Picture::renderedRegion(const QRect& area) const {
  // Layers are drawn at the frame rate, each frame into a region of the same size: its pixels
  // come from the picture buffers freed recently, not from fresh pages.
  QImage image = pooledImage(area.size());
  if (image.isNull()) return image;
  cv::Mat canvas(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
  const Picture moved = transformed(QTransform::fromTranslate(-area.x(), -area.y()));
  drawLayers(moved.layers_ ? *moved.layers_ : std::vector<Layer>{}, canvas, true);
  return image;
}

}  // namespace tovalen::image
