// The bitmap an effect draws into, addressed in frame coordinates (origin at the lower left, y
// upward) and flipped to top-row-first storage only by the painter's transform.
//
// A canvas that will be blurred remembers which parts were painted, so the blur runs only near
// them. A wide blur (fog, strong dust) draws at a fraction of the frame's resolution, blurs there
// and scales the result back up: the picture is too soft for the lost detail to show, and the
// work shrinks with the square of the factor.
#pragma once

#include "model/rgb_color.h"
#include "render/frame_geometry.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

namespace tovalen::EffectRenderer {

/// V held to [0, 1], not-a-number as 0: a colour component or opacity as drawing takes it.
inline double unitValue(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }
/// unitValue(V) as an 8-bit value, rounded.
inline uint8_t unitByte(double v) { return static_cast<uint8_t>(unitValue(v) * 255 + 0.5); }
/// The red, green and blue of COLOR (each held to [0, 1]) with opacity ALPHA (also held).
QColor fillColor(const RGBColor& color, double alpha);
/// A transparent premultiplied RGBA bitmap of WIDTH x HEIGHT; null when it cannot be made.
QImage transparentBitmap(int width, int height);

/// A transparent drawing surface over a rectangle of the frame.
class EffectCanvas {
 public:
  /// A canvas over AREA (frame pixels; x, y is its lower-left corner), blurred by SIGMA pixels
  /// with its edges clamped when finished (0: not blurred).
  EffectCanvas(const QRect& area, double sigma);
  EffectCanvas(const EffectCanvas&) = delete;
  EffectCanvas& operator=(const EffectCanvas&) = delete;

  /// False when the bitmap could not be made.
  bool isValid() const { return painter_.isActive(); }
  /// Fills the ellipse inscribed in RECT (frame coordinates) with COLOR, antialiased.
  void fillEllipse(const QRectF& rect, const QColor& color);
  /// Fills RECT (frame coordinates) with COLOR, antialiased.
  void fillRect(const QRectF& rect, const QColor& color);
  /// The layer: blurred when asked, at the frame's resolution, placed over the area; nothing when
  /// the canvas is not valid or its bitmaps cannot be made.
  std::optional<LayerBitmap> finish();

 private:
  void cover(const QRectF& rect);

  QRect area_;
  double sigma_;
  int factor_;
  QImage image_;
  QPainter painter_;
  std::vector<QRect> covered_;  // painted parts, bitmap coordinates
};

/// The factor by which a blur of SIGMA pixels draws below the frame's resolution (1: at full resolution).
int blurFactor(double sigma);
/// Blurs IMAGE in place with SIGMA (bitmap pixels), edges replicated, working only near COVERED
/// (bitmap rectangles; everything else of IMAGE must be transparent).
void blurNear(QImage& image, double sigma, const std::vector<QRect>& covered);

}  // namespace tovalen::EffectRenderer
