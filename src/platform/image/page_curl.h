// The page curl: a sheet of paper holding one picture rolls up from its right edge and away to
// the left, uncovering the picture under it.
//
// The sheet is bent around a vertical cylinder lying on the picture. Left of the fold line the
// sheet lies flat (its front shows); from the fold it wraps halfway round the cylinder (front
// on the lower quarter, back on the upper one) and then lies flat again, face down, on top of
// the rest of the sheet, running back to the left. As the progress goes from 0 to 1 the fold
// sweeps from the right edge to one radius beyond the left edge, so at 0 only the sheet shows
// and at 1 only the picture under it. Each output pixel is mapped back to the sheet's column
// that lands there (its row is unchanged), sampled bilinearly; the back shows the sheet darkened
// by a gain, and both sides on the cylinder are shaded by how much they face the viewer, read
// from a black-to-white ramp.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace tovalen::image {

/// The shape and shading of one curl.
struct PageCurlParams {
  double progress = 0;      ///< 0: the sheet lies flat; 1: it has left the picture
  double radius = 50;       ///< the cylinder's radius in pixels (above 0)
  double backsideGain = 1;  ///< the back side shows the sheet's colour times this
};

/// A horizontal ramp WIDTH pixels wide from opaque black at its left edge to opaque white at its
/// right edge: the grey level at each pixel centre.
std::vector<uint8_t> horizontalRamp(int width);

/// Curls SHEET (premultiplied RGBA8, the size of TARGET) away over TARGET (premultiplied RGBA8),
/// in place, shaded by RAMP (a horizontalRamp of any width, at least 1).
void drawPageCurl(const QImage& sheet, QImage& target, const PageCurlParams& params, const std::vector<uint8_t>& ramp);

}  // namespace tovalen::image
