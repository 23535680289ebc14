// NoltVideoCompositor::applyBeautyFilter: the faces of a source picture smoothed, evened and
// brightened inside soft face masks, with the eyes cut out of the masks and sharpened.
//
// Smoothing and the skin tone keep to the skin between the features: the brows, eyes, nose and
// mouth the landmarks outline are cut out of the skin mask (lips and the nose's shading are skin
// coloured, and a blur of the face's scale would erase them). The smoothing evens texture but
// keeps edges (a guided filter over windows of the intensity's radius rather than a plain blur),
// and is mixed in by the intensity, so a low setting softens the skin rather than replacing it.
//
// All work happens at the picture's own resolution, but only around each face: a face's masks are
// drawn and blurred in the region they can reach (the inset face ellipse grown by three times the
// mask's blur), and each filter reads the pixels it needs around that region.
#include "render/nolt_video_compositor.h"

#include "platform/image/color_cube.h"
#include "platform/image/color_filters.h"
#include "platform/image/image_blur.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovalen {

namespace {

constexpr int kCubeDimension = 32;
// The change of brightness (of 255) that the skin smoothing keeps as an edge rather than evens out.
constexpr double kSkinEdge = 14;

// A rectangle in picture coordinates (origin at the lower left of the W x H picture) as a
// rectangle of its rows, top row first, in pixels (not rounded).
QRectF rowsOf(const QRectF& r, double height) { return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height()); }

// The whole pixels of RECT (rows top first) grown by MARGIN, within BOUNDS.
QRect pixelsAround(const QRectF& rect, double margin, const QRect& bounds) {
  const QRectF grown = rect.adjusted(-margin, -margin, margin, margin);
  const QRect r(QPoint(int(std::floor(grown.left())), int(std::floor(grown.top()))),
                QPoint(int(std::ceil(grown.right())) - 1, int(std::ceil(grown.bottom())) - 1));
  return r.intersected(bounds);
}

// The pixels of ROI of IMAGE blurred by SIGMA as if the whole image were blurred with its edges
// replicated: a ROI-sized bitmap.
QImage blurredRegion(const QImage& image, const QRect& roi, double sigma) {
  const int reach = image::gaussianKernelSize(sigma) / 2 + 1;
  const QRect around = roi.adjusted(-reach, -reach, reach, reach).intersected(image.rect());
  QImage piece = image.copy(around);
  image::gaussianBlurRegions(piece, sigma, {roi.translated(-around.topLeft())});
  return piece.copy(roi.translated(-around.topLeft()));
}

// CURRENT inside ROI becomes CURRENT + (FILTERED - CURRENT) * MASK / 255, per premultiplied
// channel; FILTERED and MASK (one byte a pixel) are ROI-sized.
void blendThrough(QImage& current, const QRect& roi, const QImage& filtered, const std::vector<uint8_t>& mask) {
  for (int y = 0; y < roi.height(); ++y) {
    uint8_t* bg = current.scanLine(roi.top() + y) + 4 * roi.left();
    const uint8_t* in = filtered.constScanLine(y);
    const uint8_t* m = mask.data() + size_t(y) * roi.width();
    for (int x = 0; x < roi.width(); ++x) {
      if (!m[x]) continue;
      for (int c = 0; c < 4; ++c) {
        const int b = bg[4 * x + c];
        bg[4 * x + c] = uint8_t(b + ((int(in[4 * x + c]) - b) * m[x] + (in[4 * x + c] >= b ? 127 : -127)) / 255);
      }
    }
  }
}

// The features of a face (each an outline of points in picture coordinates) as a ROI-sized mask,
// 255 on a feature grown by GROW, soft over BLUR at its edge.
std::vector<uint8_t> featureMask(const std::vector<std::vector<QPointF>>& features, double grow, double blur,
                                 const QRectF& extent, const QRect& roi);

// The pixels of ROI of IMAGE smoothed where they are even and kept where they change sharply: a
// guided filter of each colour by itself over windows of RADIUS pixels, EDGE levels telling an
// edge from texture. Freckles and pores go, the shading of the nose and the lines of a smile
// stay. A ROI-sized bitmap.
QImage skinSmoothing(const QImage& image, const QRect& roi, int radius, double edge);

// The first channel of every pixel of a ROI-sized bitmap.
std::vector<uint8_t> firstChannel(const QImage& image) {
  std::vector<uint8_t> out(size_t(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) out[size_t(y) * image.width() + x] = p[4 * x];
  }
  return out;
}

QImage skinSmoothing(const QImage& image, const QRect& roi, int radius, double edge) {
  // The windows of the second pass reach twice the radius beyond the ROI.
  const QRect around = roi.adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius).intersected(image.rect());
  const int w = around.width(), h = around.height();
  const double eps = edge * edge;
  QImage out(roi.size(), QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull() || w <= 0 || h <= 0) return image.copy(roi);
  // Sums over the window around each pixel of AROUND, clipped to it, through a summed-area table.
  std::vector<double> table(size_t(w + 1) * (h + 1));
  const auto sumTable = [&](const auto& valueAt) {
    for (int y = 0; y < h; ++y) {
      double row = 0;
      for (int x = 0; x < w; ++x) {
        row += valueAt(x, y);
        table[size_t(y + 1) * (w + 1) + x + 1] = table[size_t(y) * (w + 1) + x + 1] + row;
      }
    }
  };
  const auto mean = [&](int x, int y) {
    const int x0 = std::max(0, x - radius), x1 = std::min(w, x + radius + 1);
    const int y0 = std::max(0, y - radius), y1 = std::min(h, y + radius + 1);
    const double sum = table[size_t(y1) * (w + 1) + x1] - table[size_t(y0) * (w + 1) + x1] -
                       table[size_t(y1) * (w + 1) + x0] + table[size_t(y0) * (w + 1) + x0];
    return sum / double((x1 - x0) * (y1 - y0));
  };
  const auto at = [&](int x, int y, int c) { return double(image.constScanLine(around.top() + y)[4 * (around.left() + x) + c]); };
  std::vector<float> means(size_t(w) * h), a(size_t(w) * h), b(size_t(w) * h);
  for (int c = 0; c < 3; ++c) {
    sumTable([&](int x, int y) { return at(x, y, c); });
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) means[size_t(y) * w + x] = float(mean(x, y));
    sumTable([&](int x, int y) { return at(x, y, c) * at(x, y, c); });
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t k = size_t(y) * w + x;
        const double m = means[k], variance = std::max(0.0, mean(x, y) - m * m);
        a[k] = float(variance / (variance + eps));
        b[k] = float(m * (1 - a[k]));
      }
    // Each pixel of the ROI: its own value weighted by the windows' mean a, plus their mean b.
    std::vector<float> meanA(size_t(roi.width()) * roi.height());
    sumTable([&](int x, int y) { return double(a[size_t(y) * w + x]); });
    const int dx = roi.left() - around.left(), dy = roi.top() - around.top();
    for (int y = 0; y < roi.height(); ++y)
      for (int x = 0; x < roi.width(); ++x) meanA[size_t(y) * roi.width() + x] = float(mean(x + dx, y + dy));
    sumTable([&](int x, int y) { return double(b[size_t(y) * w + x]); });
    for (int y = 0; y < roi.height(); ++y) {
      uint8_t* o = out.scanLine(y);
      for (int x = 0; x < roi.width(); ++x) {
        const double v = meanA[size_t(y) * roi.width() + x] * at(x + dx, y + dy, c) + mean(x + dx, y + dy);
        const int alpha = image.constScanLine(roi.top() + y)[4 * (roi.left() + x) + 3];
        o[4 * x + c] = uint8_t(std::clamp(std::lround(v), 0L, long(alpha)));
      }
    }
  }
  for (int y = 0; y < roi.height(); ++y) {
    uint8_t* o = out.scanLine(y);
    const uint8_t* in = image.constScanLine(roi.top() + y) + 4 * roi.left();
    for (int x = 0; x < roi.width(); ++x) o[4 * x + 3] = in[4 * x + 3];
  }
  return out;
}

std::vector<uint8_t> featureMask(const std::vector<std::vector<QPointF>>& features, double grow, double blur,
                                 const QRectF& extent, const QRect& roi) {
  QImage mask(roi.size(), QImage::Format_RGBA8888_Premultiplied);
  if (mask.isNull()) return std::vector<uint8_t>(size_t(roi.width()) * roi.height(), 0);
  mask.fill(Qt::black);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-roi.topLeft());
    // An outline stroked as wide as twice the growth covers the feature and GROW around it.
    p.setPen(QPen(Qt::white, std::max(1.0, 2 * grow), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    for (const std::vector<QPointF>& points : features) {
      QPolygonF outline;
      for (const QPointF& q : points) outline << QPointF(q.x() - extent.x(), extent.height() - (q.y() - extent.y()));
      if (outline.size() == 1) outline << outline.front();
      p.drawPolygon(outline);
    }
  }
  if (blur > 0) image::gaussianBlur(mask, blur, blur);
  return firstChannel(mask);
}

}  // namespace

const std::vector<float>& NoltVideoCompositor::skinToneCubeData() {
  static const std::vector<float> table = [] {
    std::vector<float> data(size_t(kCubeDimension) * kCubeDimension * kCubeDimension * 4);
    size_t k = 0;
    for (int ib = 0; ib < kCubeDimension; ++ib)
      for (int ig = 0; ig < kCubeDimension; ++ig)
        for (int ir = 0; ir < kCubeDimension; ++ir) {
          const float r = float(ir) / 31.0f, g = float(ig) / 31.0f, b = float(ib) / 31.0f;
          const float y = 0.299f * r + 0.587f * g + 0.114f * b;
          const float cb = -0.169f * r - 0.331f * g + 0.5f * b + 0.5f;
          const float cr = 0.5f * r - 0.419f * g - 0.081f * b + 0.5f;
          const bool skin = cb > 0.27f && cb < 0.53f && y > 0.18f && cr > 0.48f && cr < 0.7f;
          const float v = skin ? 1.0f : 0.0f;
          data[k++] = v;
          data[k++] = v;
          data[k++] = v;
          data[k++] = 1.0f;
        }
    return data;
  }();
  return table;
}

QImage NoltVideoCompositor::makeFaceMask(const std::vector<QRectF>& eyeCutOuts, const QRectF& insetFace, double blurRadius,
                                         const QRectF& extent, const QRect& region) {
  const int w = int(extent.width()), h = int(extent.height());
  QImage mask(region.size(), QImage::Format_RGBA8888_Premultiplied);
  if (w < 1 || h < 1 || mask.isNull()) {
    if (!mask.isNull()) mask.fill(Qt::white);
    return mask;
  }
  mask.fill(Qt::black);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.translate(-region.topLeft());
    const auto local = [&](const QRectF& r) { return rowsOf(r.translated(-extent.topLeft()), h); };
    p.setBrush(Qt::white);
    p.drawEllipse(local(insetFace));
    p.setBrush(Qt::black);
    for (const QRectF& eye : eyeCutOuts) p.drawEllipse(local(eye));
  }
  if (blurRadius > 0) image::gaussianBlur(mask, blurRadius, blurRadius);
  return mask;
}

image::Picture NoltVideoCompositor::applyBeautyFilter(image::Picture picture, float intensity, const QRectF& sourceExtent,
                                                      const Frame& sourceFrame) const {
  const QRect area = pixelArea(sourceExtent);
  if (area.isEmpty()) return picture;
  // Faces are looked for in the untouched source frame when there is one, else in the picture.
  const QImage searched = sourceFrame.isNull() ? picture.renderedRegion(area)
                                               : pictureOfFrame(sourceFrame).renderedRegion(QRect(QPoint(0, 0), area.size()));
  if (searched.isNull()) return picture;
  const MediaResult<std::vector<vision::FaceObservation>> found = detectors->faceLandmarks(searched);
  if (!found || found->empty()) return picture;
  QImage pixels = sourceFrame.isNull() ? searched : picture.renderedRegion(area);
  if (pixels.isNull()) return picture;

  const float i = intensity;
  const double W = sourceExtent.width(), H = sourceExtent.height();
  const image::ColorCube skinCube(kCubeDimension, skinToneCubeData().data(), nullptr);
  for (const vision::FaceObservation& face : found.value()) {
    const QRectF& b = face.boundingBox;
    const QRectF faceRect(b.x() * W + sourceExtent.x(), b.y() * H + sourceExtent.y(), b.width() * W, b.height() * H);
    const double fw = faceRect.width(), fh = faceRect.height();
    // The eye points in picture coordinates, per eye region.
    const auto inPicture = [&](const std::vector<QPointF>& region) {
      std::vector<QPointF> points;
      for (const QPointF& p : region)
        points.emplace_back((b.x() + p.x() * b.width()) * W + sourceExtent.x(), (b.y() + p.y() * b.height()) * H + sourceExtent.y());
      return points;
    };
    std::vector<std::vector<QPointF>> eyes;
    for (const std::vector<QPointF>* region : {&face.leftEye, &face.rightEye})
      if (!region->empty()) eyes.push_back(inPicture(*region));
    // Every feature the landmarks outline, kept out of the smoothing and the skin tone.
    std::vector<std::vector<QPointF>> features = eyes;
    for (const std::vector<QPointF>* region : {&face.leftEyebrow, &face.rightEyebrow, &face.nose, &face.outerLips})
      if (!region->empty()) features.push_back(inPicture(*region));
    const auto boundsOf = [](const std::vector<QPointF>& points, double grow) {
      double x0 = points[0].x(), x1 = x0, y0 = points[0].y(), y1 = y0;
      for (const QPointF& p : points) {
        x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
      }
      return QRectF(x0 - grow, y0 - grow, x1 - x0 + 2 * grow, y1 - y0 + 2 * grow);
    };
    std::vector<QRectF> cutOuts;
    for (const auto& eye : eyes) cutOuts.push_back(boundsOf(eye, 0.09 * fw));
    const QRectF inset = faceRect.adjusted(0.06 * fw, 0.05 * fh, -0.06 * fw, -0.05 * fh);
    const double maskBlur = 0.06 * fw;

    // The region the masks can reach, in rows of the picture.
    const QRect roi = pixelsAround(rowsOf(inset.translated(-sourceExtent.topLeft()), H),
                                   3 * std::max(0.0, maskBlur) + 2, pixels.rect());
    if (!roi.isEmpty()) {
      const QImage drawn = makeFaceMask(cutOuts, inset, maskBlur, sourceExtent, roi);
      const std::vector<uint8_t> faceMask = drawn.isNull() ? std::vector<uint8_t>(size_t(roi.width()) * roi.height(), 255)
                                                           : firstChannel(drawn);
      // Skin: the skin-tone table of the current picture multiplied with the face mask.
      QImage skinColour = pixels.copy(roi);
      image::applyColorCube(skinColour, skinCube);
      std::vector<uint8_t> skinMask(faceMask.size());
      for (int y = 0; y < roi.height(); ++y) {
        const uint8_t* s = skinColour.constScanLine(y);
        for (int x = 0; x < roi.width(); ++x) {
          const size_t k = size_t(y) * roi.width() + x;
          const int d = faceMask[k], sv = s[4 * x], sa = s[4 * x + 3];
          skinMask[k] = uint8_t(std::min(255, (sv * d + d * (255 - sa) + 127) / 255));
        }
      }
      // The features cut out of the skin mask.
      if (!features.empty()) {
        const std::vector<uint8_t> kept = featureMask(features, 0.04 * fw, 0.025 * fw, sourceExtent, roi);
        for (size_t k = 0; k < skinMask.size(); ++k) skinMask[k] = uint8_t((skinMask[k] * (255 - kept[k]) + 127) / 255);
      }
      // Smoothing, mixed in by the intensity, then the skin tone, through the skin mask;
      // brightening through the face mask.
      if (const int radius = int(std::lround(12.0 * i)); radius > 0) {
        const float mix = std::min(1.0f, i);
        std::vector<uint8_t> smoothing(skinMask.size());
        for (size_t k = 0; k < skinMask.size(); ++k) smoothing[k] = uint8_t(std::lround(skinMask[k] * mix));
        blendThrough(pixels, roi, skinSmoothing(pixels, roi, radius, kSkinEdge), smoothing);
      }
      QImage toned = pixels.copy(roi);
      image::applyColorAffine(toned, image::ColorAffine::colorMatrix({1 - 0.12f * i, 0.072f * i, 0}, {0, 1, 0}, {0, 0, 1}));
      blendThrough(pixels, roi, toned, skinMask);
      QImage brightened = pixels.copy(roi);
      image::applyColorAffine(brightened, image::ColorAffine::colorControls(1 + 0.06f * i, 0.08f * i, 1));
      blendThrough(pixels, roi, brightened, faceMask);
    }
    // The eyes sharpened, each inside its own rectangle.
    for (const auto& eye : eyes) {
      const QRectF sharpen = boundsOf(eye, 0.07 * fw).intersected(sourceExtent);
      if (!(sharpen.width() > 1 && sharpen.height() > 1)) continue;
      const QRect r = pixelsAround(rowsOf(sharpen.translated(-sourceExtent.topLeft()), H), 0, pixels.rect());
      if (r.isEmpty()) continue;
      const QImage blurred = blurredRegion(pixels, r, 2.0);
      const float k = 1.5f * i;
      for (int y = 0; y < r.height(); ++y) {
        uint8_t* p = pixels.scanLine(r.top() + y) + 4 * r.left();
        const uint8_t* q = blurred.constScanLine(y);
        for (int x = 0; x < r.width(); ++x) {
          const int alpha = p[4 * x + 3];
          for (int c = 0; c < 3; ++c) {
            const float v = p[4 * x + c] + k * (float(p[4 * x + c]) - float(q[4 * x + c]));
            p[4 * x + c] = uint8_t(std::clamp(std::lround(v), 0L, long(alpha)));
          }
        }
      }
    }
  }
  return pictureOfPixels(pixels, area.topLeft());
}

}  // namespace tovalen
