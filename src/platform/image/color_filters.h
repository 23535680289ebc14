// Colour filters of the looks, on premultiplied RGBA8 bitmaps (QImage), each a kernel of our own.
//
// Every filter works on unpremultiplied, gamma-encoded colour (the picture's bytes as they are,
// divided by alpha) and premultiplies its result again, so fully transparent pixels stay
// (0, 0, 0, 0) and a filter that lifts blacks does not veil the clear parts of a layer; alpha is
// left as it is unless a filter says otherwise. Results are clamped to 0..1. Rows are split
// across the shared WorkPool.
#pragma once

#include "platform/image/color_cube.h"

#include <QImage>
#include <QPointF>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovalen::image {

/// An affine map of unpremultiplied red, green and blue: out = M (r, g, b) + offset.
struct ColorAffine {
  /// Rows red, green, blue; columns the weights of r, g, b, then the offset.
  std::array<std::array<float, 4>, 3> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

  /// The map that changes nothing.
  static ColorAffine identity() { return {}; }
  /// Colour controls, in this order: SATURATION scales each channel's distance from the Rec.709
  /// luma (0 grey, 1 unchanged), then BRIGHTNESS is added, then CONTRAST scales the distance from
  /// 0.5 (1 unchanged).
  static ColorAffine colorControls(double saturation, double brightness, double contrast);
  /// A colour matrix: each output channel is the dot product of its vector (weights of r, g, b)
  /// with the colour, plus its BIAS.
  static ColorAffine colorMatrix(const std::array<float, 3>& red, const std::array<float, 3>& green,
                                 const std::array<float, 3>& blue, const std::array<float, 3>& bias = {});
  /// A sepia tone: the classic sepia matrix blended with the identity by INTENSITY (0 none, 1 full).
  static ColorAffine sepia(double intensity);
  /// This map followed by NEXT, as one map (nothing clamped in between).
  ColorAffine then(const ColorAffine& next) const;
  /// True when the map changes nothing.
  bool isIdentity() const;
};

/// Maps every pixel of IMAGE through AFFINE in place (no clamping between its terms).
void applyColorAffine(QImage& image, const ColorAffine& affine);

/// Rebalances IMAGE in place from one white to another: a picture lit by the white of NEUTRAL
/// (a colour temperature in kelvin and a tint) is shown as if lit by the white of TARGET. Each
/// white is the point of the Planckian locus at its temperature (1000..15000 K), moved across
/// the locus by its tint (1/3000 of a unit of the CIE 1960 uv plane per tint unit, positive
/// towards magenta); the map is a Bradford chromatic adaptation applied to linearised sRGB. A
/// TARGET warmer (lower) than NEUTRAL warms the picture.
void applyTemperatureAndTint(QImage& image, const QPointF& neutral, const QPointF& target);
/// The 3 x 3 map on linear sRGB (rows red, green, blue) that applyTemperatureAndTint applies.
std::array<std::array<double, 3>, 3> temperatureAndTintMatrix(const QPointF& neutral, const QPointF& target);

/// Per-pixel colour steps run together in one pass over a bitmap: every step on a row while the
/// row is in the cache, then the next row. Each step is the filter of the same name below; steps
/// that change nothing are left out.
class ColorChain {
 public:
  ColorChain();
  ~ColorChain();
  ColorChain(const ColorChain&);
  ColorChain& operator=(const ColorChain&);

  /// Adds applyColorAffine (joined with an affine step just before it).
  ColorChain& affine(const ColorAffine& affine);
  /// Adds applyTemperatureAndTint.
  ColorChain& temperatureAndTint(const QPointF& neutral, const QPointF& target);
  /// Adds applyVignette (about the centre of the bitmap the chain runs on).
  ColorChain& vignette(double intensity, double radius);
  /// Adds applyColorCube.
  ColorChain& cube(const ColorCube& cube);
  /// True when the chain has no step.
  bool isEmpty() const;
  /// Runs the steps in order over IMAGE (premultiplied RGBA8; other formats are converted).
  void run(QImage& image) const;

  /// The steps made ready for a bitmap of one size, to run on parts of its rows as they are made.
  class Rows {
   public:
    /// Runs every step on the N premultiplied RGBA8 pixels at P, the first of them at column X
    /// of row Y (from the top) of the bitmap; pixels outside the bitmap are left as they are.
    void run(uint8_t* p, int n, int x, int y) const;

   private:
    friend class ColorChain;
    const ColorChain* chain_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<std::shared_ptr<const std::vector<uint16_t>>> gains_;
  };
  /// The steps ready for a bitmap of SIZE (the vignette's gains looked up once). The chain must
  /// outlive the result.
  Rows rowsFor(const QSize& size) const;

  struct Step;

 private:
  std::vector<Step> steps_;
};

/// Darkens IMAGE in place towards its edges: each colour is multiplied by the gain
/// 1 - INTENSITY * f(d / (RADIUS * h)), d the distance of the pixel centre from the image's centre,
/// h half the image's diagonal, f(x) = x^2 (3 - 2x) / 2 for x <= 1 and 1/2 beyond (clamped to 0..8).
/// A negative INTENSITY brightens. The gain map is computed once per size, intensity and radius
/// and kept in a small process-wide cache.
void applyVignette(QImage& image, double intensity, double radius);

/// Parameters of lineOverlay.
struct LineOverlayParameters {
  double noiseLevel = 0.07;     ///< luma differences from the local mean below this are smoothed away
  double sharpness = 0.71;      ///< how much of a larger difference is kept (0 smooth .. 1 all)
  double edgeIntensity = 1.0;   ///< gain of the edge strength
  double threshold = 0.1;       ///< edge strength below which no line is drawn
  double contrast = 50.0;       ///< slope of the line's opacity above the threshold
};
/// Black lines along the edges of SOURCE's luma, transparent elsewhere (premultiplied RGBA8 of
/// SOURCE's size): luma noise-reduced, Sobel edge strength (1 for a step from 0 to 1) times
/// edgeIntensity, opacity clamp((strength - threshold) * contrast), times SOURCE's alpha.
QImage lineOverlay(const QImage& source, const LineOverlayParameters& parameters);

/// BACKGROUND replaced in place by INPUT multiply-blended over it (both premultiplied RGBA8 of
/// one size): out = in * bg + in * (1 - bg.alpha) + bg * (1 - in.alpha), every channel.
void multiplyBlend(const QImage& input, QImage& background);

/// A halftone of SOURCE: opaque black and white dots (times SOURCE's alpha) on a grid of cells
/// WIDTH pixels wide, turned by ANGLE radians about CENTRE (pixel coordinates, y down), each dot
/// as large as the cell's darkness; SHARPNESS (0..1) hardens the dots' edges.
QImage dotScreen(const QImage& source, const QPointF& centre, double angle, double width, double sharpness = 0.7);

}  // namespace tovalen::image
