// A picture's attention heat map: where the eye is drawn, as one 32-bit float per cell.
//
// The map is OpenCV's spectral residual saliency of a 64 x 64 grey copy of the picture (the
// picture squeezed to that square whatever its shape), divided by its largest value so that the
// cells lie in 0 to 1. Row 0 is the top of the picture. A flat picture (its grey copy without
// contrast) gives no map; a picture the analysis cannot take gives an error of the vision domain.
#pragma once

#include "core/media_error.h"

#include <QImage>

#include <optional>
#include <vector>

namespace tovalen::vision {

struct SaliencyHeatMap {
  int width = 0;             ///< cells a row
  int height = 0;            ///< rows, top row first
  int bytesPerRow = 0;       ///< distance between rows, in bytes (a multiple of 4)
  std::vector<float> cells;  ///< bytesPerRow / 4 floats a row

  /// The first cell of the top row.
  const float* data() const { return cells.data(); }
};

/// The side of the square the picture is reduced to.
inline constexpr int kSaliencyMapSide = 64;

/// PICTURE's heat map; nothing when the picture has no salient cell.
MediaResult<std::optional<SaliencyHeatMap>> saliencyHeatMap(const QImage& picture);

}  // namespace tovalen::vision
