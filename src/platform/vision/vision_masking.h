// VisionMasking: the subject of a picture cut out, cut away or boxed, on top of the foreground
// mask of `Detectors`.
//
// Each call runs the foreground analysis afresh on the picture it is given. A failure is never
// passed on: removals print one "⚠️ ..." line and return the picture unchanged, the subject box
// prints one and answers nothing. A picture without a subject is returned unchanged (not made
// transparent) and gives no box, silently.
#pragma once

#include "platform/vision/vision_detectors.h"

#include <QImage>
#include <QRectF>

#include <memory>
#include <optional>

namespace tovalen::vision {

class VisionMasking {
 public:
  /// Masking with the platform's analyses.
  VisionMasking();
  /// Masking with DETECTORS (tests hand in their own).
  explicit VisionMasking(std::shared_ptr<const Detectors> detectors);

  /// PICTURE (premultiplied RGBA8) with everything but its foreground subjects made transparent.
  QImage removeBackground(const QImage& picture) const;
  /// PICTURE with its foreground subjects made transparent and the rest kept.
  QImage removeForeground(const QImage& picture) const;
  /// The rectangle, normalised to PICTURE (0 to 1, origin at the lower left), enclosing every pixel
  /// of any foreground subject; nothing when there is none or the analysis failed.
  std::optional<QRectF> subjectBoundingBox(const QImage& picture) const;

  /// The normalised rectangle enclosing every non-zero pixel of MASK (Format_Grayscale8, rows top
  /// first); nothing when every pixel is zero.
  static std::optional<QRectF> boundingBoxOfMask(const QImage& mask);
  /// PICTURE (premultiplied RGBA8) with every pixel's four channels scaled by MASK's value / 255
  /// (KEEP true) or by 1 - value / 255 (KEEP false): the blend of the picture and a clear colour
  /// through the mask. MASK has the picture's size.
  static QImage keptThrough(const QImage& picture, const QImage& mask, bool keep);

 private:
  QImage removed(const QImage& picture, bool keepSubject) const;
  std::shared_ptr<const Detectors> detectors_;
};

}  // namespace tovalen::vision
