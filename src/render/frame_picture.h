// Bridges between the media layer's frames, the drawn layers and pictures.
#pragma once

#include "platform/av/frame.h"
#include "platform/image/picture.h"
#include "render/frame_geometry.h"

#include <QTransform>

#include <cstdint>
#include <vector>

namespace tovalen {

/// FRAME as a picture covering (0, 0, width, height), sharing its pixels; decoded video is opaque.
image::Picture pictureOfFrame(const Frame& frame);
/// BITMAP placed at its origin, then moved by its transform (if any).
image::Picture pictureOfLayer(const LayerBitmap& bitmap);
/// Renders PICTURE into OUT (RGBA8), the frame rectangle (0, 0, width, height), opaque.
void renderInto(const image::Picture& picture, Frame& out);

/// A layer wider or taller than this many pixels is left as it is by the steps that work on its
/// pixels (no frame is larger).
inline constexpr int kMaxLayerSide = 16384;
/// The whole output pixels whose centres lie in EXTENT (frame coordinates): x, y its lower-left
/// corner; empty when there are none, or more than kMaxLayerSide a side.
QRect pixelArea(const QRectF& extent);
/// PIXELS (premultiplied RGBA8) as a picture whose lower-left corner is at the frame point CORNER.
image::Picture pictureOfPixels(const QImage& pixels, const QPoint& corner);

/// The layers of one frame: (lane, picture) entries, stacked in ascending lane order and in the
/// order they were appended within a lane.
class LayerList {
 public:
  /// Appends PICTURE on LANE.
  void append(int64_t lane, image::Picture picture) { entries_.push_back({lane, std::move(picture)}); }
  /// The entries composited over BACKGROUND, lowest lane first (stable within a lane).
  image::Picture stacked(image::Picture background) const;
  /// The number of entries.
  int size() const { return int(entries_.size()); }

 private:
  struct Entry {
    int64_t lane;
    image::Picture picture;
  };
  std::vector<Entry> entries_;
};

}  // namespace tovalen
