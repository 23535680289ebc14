// NoltVideoCompositor::applyBeautyFilter: the faces of a source picture smoothed, evened and
// brightened inside soft face masks, with the eyes cut out of the masks and sharpened.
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

// The first channel of every pixel of a ROI-sized bitmap.
std::vector<uint8_t> firstChannel(const QImage& image) {
  std::vector<uint8_t> out(size_t(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) out[size_t(y) * image.width() + x] = p[4 * x];
  }
  return out;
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
    std::vector<std::vector<QPointF>> eyes;
    for (const std::vector<QPointF>* region : {&face.leftEye, &face.rightEye}) {
      if (region->empty()) continue;
      std::vector<QPointF> points;
      for (const QPointF& p : *region)
        points.emplace_back((b.x() + p.x() * b.width()) * W + sourceExtent.x(), (b.y() + p.y() * b.height()) * H + sourceExtent.y());
      eyes.push_back(std::move(points));
    }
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
      // Smoothing, then the skin tone, through the skin mask; brightening through the face mask.
      if (12 * i > 0) blendThrough(pixels, roi, blurredRegion(pixels, roi, 12.0 * i), skinMask);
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
