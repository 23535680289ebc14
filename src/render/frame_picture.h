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
