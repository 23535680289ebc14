/*
 * Uses the detectors' foreground mask either to scale a picture's pixels or to measure the box
 * around the subject. Both removals share one path that fetches the mask and differ only in
 * whether it is inverted. The detectors are the only state, and each analysis dereferences them,
 * so the pointer must not be null.
 */
#include "platform/vision/vision_masking.h"

#include "platform/system/console_log.h"

#include <algorithm>

namespace tovalen::vision {

VisionMasking::VisionMasking() : detectors_(platformDetectors()) {}

VisionMasking::VisionMasking(std::shared_ptr<const Detectors> detectors) : detectors_(std::move(detectors)) {}

QImage VisionMasking::removeBackground(const QImage& picture) const { return removed(picture, true); }

QImage VisionMasking::removeForeground(const QImage& picture) const { return removed(picture, false); }

QImage VisionMasking::removed(const QImage& picture, bool keepSubject) const {
  const MediaResult<std::optional<QImage>> mask = detectors_->foregroundMask(picture);
  if (!mask) {
    ConsoleLog::line((keepSubject ? QStringLiteral("⚠️ Background removal failed for frame: ")
                                  : QStringLiteral("⚠️ Foreground removal failed for frame: ")) +
                     mask.error().description);
    return picture;
  }
  // The blend pairs mask and picture pixel by pixel, so a mask of another size counts as no mask.
  if (!mask.value() || mask.value()->size() != picture.size()) return picture;
  return keptThrough(picture, *mask.value(), keepSubject);
}

std::optional<QRectF> VisionMasking::subjectBoundingBox(const QImage& picture) const {
  const MediaResult<std::optional<QImage>> mask = detectors_->foregroundMask(picture);
  if (!mask) {
    ConsoleLog::line(QStringLiteral("⚠️ Subject bounding box detection failed: ") + mask.error().description);
    return std::nullopt;
  }
  if (!mask.value()) return std::nullopt;
  return boundingBoxOfMask(*mask.value());
}

std::optional<QRectF> VisionMasking::boundingBoxOfMask(const QImage& mask) {
  const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
  const int w = grey.width(), h = grey.height();
  // The bounds start inverted, so the first non-zero pixel sets all four.
  int minX = w, maxX = 0, minY = h, maxY = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = grey.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      if (!row[x]) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (maxX < minX || maxY < minY) return std::nullopt;
  // The maxima are inclusive, hence the + 1. Columns 10 to 29 and rows 5 to 14 of a 100 x 50 mask
  // give x 0.1, y 1 - 15 / 50 = 0.7, width 0.2 and height 0.2.
  return QRectF(double(minX) / w, 1.0 - double(maxY + 1) / h, double(maxX - minX + 1) / w, double(maxY - minY + 1) / h);
}

QImage VisionMasking::keptThrough(const QImage& picture, const QImage& mask, bool keep) {
  QImage out = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const QImage grey = mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
  if (out.isNull() || grey.size() != out.size()) return picture;
  for (int y = 0; y < out.height(); ++y) {
    uint8_t* p = out.scanLine(y);
    const uint8_t* m = grey.constScanLine(y);
    for (int x = 0; x < out.width(); ++x) {
      const unsigned k = keep ? m[x] : 255u - m[x];
      if (k == 255) continue;
      // Alpha shrinks with the colours, which keeps the pixel premultiplied. Adding 127 rounds to
      // nearest: 200 with k 128 gives 25727 / 255, stored as 100.
      for (int c = 0; c < 4; ++c) p[4 * x + c] = uint8_t((p[4 * x + c] * k + 127) / 255);
    }
  }
  return out;
}

}  // namespace tovalen::vision
