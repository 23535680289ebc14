// Bridges between the media layer's frames, the drawn layers and pictures.
#pragma once

#include "platform/av/frame.h"
#include "platform/image/picture.h"
#include "render/frame_geometry.h"

#include <QString>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

/// FRAME as a picture covering (0, 0, width, height), sharing its pixels; decoded video is opaque.
image::Picture pictureOfFrame(const Frame& frame);
/// BITMAP placed at its origin, then moved by its transform (if any).
image::Picture pictureOfLayer(const LayerBitmap& bitmap);
/// Renders PICTURE into OUT (RGBA8), the frame rectangle (0, 0, width, height), opaque.
void renderInto(const image::Picture& picture, Frame& out);
/// YUV (4:2:0) converted to opaque RGBA8 into OUT, a frame of the same size, as the renderer
/// converts a decoded picture it shows unscaled (rows spread over the work pool); false, OUT
/// unchanged, when the formats or sizes do not fit.
bool convertInto(const Frame& yuv, Frame& out);
/// PIXELS (premultiplied RGBA8, Format_RGBA8888_Premultiplied) blended source-over onto OUT
/// (RGBA8) with their top-left pixel at TOPLEFT (rows from the top); what falls outside is left out.
void blendOver(Frame& out, const QImage& pixels, QPoint topLeft);

/// A layer wider or taller than this many pixels is left as it is by the steps that work on its
/// pixels (no frame is larger).
inline constexpr int kMaxLayerSide = 16384;
/// The whole output pixels whose centres lie in EXTENT (frame coordinates): x, y its lower-left
/// corner; empty when there are none, or more than kMaxLayerSide a side.
QRect pixelArea(const QRectF& extent);
/// PIXELS (premultiplied RGBA8) as a picture whose lower-left corner is at the frame point CORNER.
image::Picture pictureOfPixels(const QImage& pixels, const QPoint& corner);

class LUTEntry;

/// A decoded video frame shown opaque, scaled to fill TARGET exactly (frame coordinates), not
/// cropped, and changed at most by TABLE (null: unchanged): what a drawing in YUV can place from
/// its planes.
struct PlainFrame {
  Frame frame;
  QRectF target;
  std::shared_ptr<const LUTEntry> table;
};

/// The layers of one frame: (lane, picture) entries, stacked in ascending lane order and in the
/// order they were appended within a lane.
class LayerList {
 public:
  struct Entry {
    int64_t lane;
    image::Picture picture;
    std::optional<PlainFrame> plain;  ///< set when the picture is that frame alone
    int64_t bytes = 0;                ///< the bytes of pixels drawn for this entry alone
  };

  /// Appends PICTURE on LANE; PLAIN when the picture is a decoded frame shown as it is; BYTES the
  /// pixels drawn for it alone (a drawn layer's bitmap).
  void append(int64_t lane, image::Picture picture, std::optional<PlainFrame> plain = std::nullopt, int64_t bytes = 0) {
    heldBytes_ += bytes;
    // The two cases apart: GCC 12 warns at -O1 of an empty frame moved where no frame is.
    if (plain) {
      entries_.push_back({lane, std::move(picture), std::move(*plain), bytes});
    } else {
      entries_.push_back({lane, std::move(picture), std::nullopt, bytes});
    }
  }
  /// The entries composited over BACKGROUND, lowest lane first (stable within a lane).
  image::Picture stacked(image::Picture background) const;
  /// The entries in the order they are stacked, lowest first.
  std::vector<const Entry*> stackingOrder() const;
  /// The number of entries.
  int size() const { return int(entries_.size()); }
  /// The bytes of pixels drawn for the entries (their `bytes`).
  int64_t heldBytes() const { return heldBytes_; }

  /// Renders every run of consecutive entries on lanes up to LANE that are not decoded frames
  /// shown as they are, in stacking order, into one entry of pixels within FRAME (frame
  /// coordinates): what they show there stays the same (but for rounding), and at most one frame
  /// of pixels stays held per run. Only for entries no later one can go between: every entry
  /// appended afterwards must be on LANE or higher.
  void flattenThrough(int64_t lane, const QRectF& frame);

  /// Why a picture the frame needs could not be had (the reader's reason, naming the file): such
  /// a frame is not to be written to a file. Only the first is kept.
  const std::optional<QString>& missingPicture() const { return missingPicture_; }
  void setMissingPicture(const QString& reason) {
    if (!missingPicture_) missingPicture_ = reason;
  }

 private:
  std::vector<Entry> entries_;
  int64_t heldBytes_ = 0;
  std::optional<QString> missingPicture_;
};

}  // namespace tovalen
