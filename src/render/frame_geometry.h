// The geometry of one composed frame and the bitmap a drawn layer hands to the compositor.
//
// Frame coordinates are output pixels with the origin at the lower left and y upward; bitmaps
// are stored top row first, so a layer's rows are flipped only when it is placed.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovalen {

/// Output size, project size, project scale and content rectangle of one frame.
struct FrameGeometry {
  QSizeF output;   ///< W x H: the instruction's render size
  QSizeF project;  ///< PW x PH: the instruction's project render size
  double k = 1;    ///< min(W / PW, H / PH): project pixels to output pixels
  QRectF content;  ///< C: the project canvas fitted and centred in the output (x, y = minX, minY)

  /// The geometry of RENDERSIZE showing a project of PROJECTSIZE (k = 1 when the project is empty).
  static FrameGeometry make(const QSizeF& renderSize, const QSizeF& projectSize) {
    FrameGeometry g;
    g.output = renderSize;
    g.project = projectSize;
    const bool hasProject = projectSize.width() > 0 && projectSize.height() > 0;
    g.k = hasProject ? std::min(renderSize.width() / projectSize.width(), renderSize.height() / projectSize.height()) : 1.0;
    const QSizeF c = hasProject ? projectSize * g.k : renderSize;
    g.content = QRectF((renderSize.width() - c.width()) / 2, (renderSize.height() - c.height()) / 2, c.width(), c.height());
    return g;
  }
  /// The frame point of a normalised position (fractions of C, y measured from the top).
  QPointF pointAt(const QPointF& normalized) const {
    return {content.x() + normalized.x() * content.width(), content.y() + (1 - normalized.y()) * content.height()};
  }
};

/// The crop scale CS as a zoom factor: zero, negative or not a number would collapse or mirror
/// the picture, so it counts as no extra zoom (1).
inline double usableCropScale(float cs) { return std::isfinite(cs) && cs > 0 ? double(cs) : 1.0; }

/// A layer drawn into memory: premultiplied RGBA pixels (`QImage::Format_RGBA8888_Premultiplied`)
/// placed at ORIGIN, with the affine map its animation asks for, applied when it is stacked.
struct LayerBitmap {
  QImage image;                         ///< the pixels, top row first
  QPointF origin;                       ///< frame point of the image's lower-left corner
  std::optional<QTransform> transform;  ///< frame-coordinate map applied after placement, if any
};

}  // namespace tovalen
