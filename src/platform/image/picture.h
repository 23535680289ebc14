// Picture: a lazy description of a picture in frame coordinates, drawn only when rendered.
//
// Frame coordinates are output pixels with the origin at the lower left and y upward. A picture
// is a stack of layers, lowest first; each layer is one source (a constant colour, premultiplied
// RGBA8 pixels or a 4:2:0 YUV picture) with the affine map from the source's own coordinates to
// the frame and the crop rectangles applied to it so far. Transforms and crops only change that
// description: when the picture is rendered, every layer is resampled once, straight from its
// source into the rows of the output it covers (bilinear, `warpAffine` with the inverse map),
// and composited source-over in premultiplied alpha. YUV sources are converted only where the
// frame shows them, at half size when the layer shrinks them to half or less.
//
// A source's own coordinates have their origin at the lower left of its pixels (a W x H source
// covers (0, 0, W, H)), while its rows are stored top row first. Pictures are immutable values,
// cheap to copy and safe to share between threads.
#pragma once

#include "platform/image/color_filters.h"
#include "platform/image/yuv_image.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen::image {

/// Byte order of the four channels of a rendered pixel.
enum class ChannelOrder { RGBA, BGRA };

class Picture {
 public:
  /// The empty picture: nothing, everywhere.
  Picture();

  /// COLOR everywhere (an infinite extent; crop it before rendering alone).
  static Picture color(const QColor& color);
  /// The pixels of IMAGE (converted to premultiplied RGBA8 when in another format), covering
  /// (0, 0, width, height). The picture shares IMAGE's pixels.
  static Picture fromImage(const QImage& image);
  /// WIDTH x HEIGHT premultiplied RGBA8 pixels at PIXELS (top row first, STRIDE bytes a row)
  /// that OWNER keeps alive; OPAQUE says every alpha is 255 (decoded video).
  static Picture fromRgba(const uint8_t* pixels, int width, int height, int stride, bool opaque,
                          std::shared_ptr<const void> owner);
  /// A 4:2:0 picture, opaque, covering (0, 0, width, height); converted when rendered.
  static Picture fromYuv(YuvImage yuv);

  /// True when the picture holds no layer.
  bool isEmpty() const;
  /// The bytes of the RGBA pixel buffers its layers draw from, each buffer counted once (colours
  /// and YUV pictures count nothing).
  int64_t pixelBytes() const;
  /// The bounding rectangle of what the picture covers, in frame coordinates.
  QRectF extent() const;
  /// This picture moved by the frame-coordinate map TRANSFORM (applied after what it has).
  Picture transformed(const QTransform& transform) const;
  /// This picture with everything outside RECT (frame coordinates) removed.
  Picture cropped(const QRectF& rect) const;
  /// This picture composited source-over BACKGROUND: BACKGROUND's layers, then this one's.
  Picture compositedOver(const Picture& background) const;
  /// PICTURES composited source-over one another, the first lowest: the same as compositing each
  /// over the result so far, with every layer copied once.
  static Picture stacked(const std::vector<Picture>& pictures);
  /// This picture with its opacity multiplied by ALPHA (clamped to 0..1): every premultiplied
  /// channel of every layer scaled by ALPHA when rendered.
  Picture faded(double alpha) const;

  /// This picture rendered over nothing in AREA (whole frame pixels; x, y its lower-left corner)
  /// and then mapped through STEPS, kept lazy: the steps run on the picture's rows as they are
  /// drawn, so its pixels are made and finished in one pass, with no bitmap in between. A later
  /// transform other than a move by whole pixels renders the pixels first. Nothing when the
  /// picture is not a single layer of pixels at full opacity (render it, then run the steps).
  std::optional<Picture> withColorSteps(std::shared_ptr<const ColorChain> steps, const QRect& area) const;

  /// Renders the frame rectangle (0, 0, WIDTH, HEIGHT) into WIDTH x HEIGHT pixels at DST (top
  /// row first, STRIDE bytes a row) in ORDER, over opaque black: the result is always opaque
  /// and everything outside the rectangle is discarded.
  void render(uint8_t* dst, int stride, int width, int height, ChannelOrder order = ChannelOrder::RGBA) const;
  /// The rendering of (0, 0, WIDTH, HEIGHT) as a new QImage (Format_RGBA8888, opaque).
  QImage toImage(int width, int height) const;
  /// The frame rectangle AREA (whole pixels; x, y its lower-left corner) rendered over nothing:
  /// premultiplied RGBA8 (Format_RGBA8888_Premultiplied), clear where the picture shows nothing.
  /// A null image when the memory cannot be had. Its pixels are a pooled picture buffer, which
  /// goes back to the pool with the image's last copy.
  QImage renderedRegion(const QRect& area) const;

  /// Renders the frame rectangle (0, 0, WIDTH, HEIGHT) as render() does, but over nothing: the
  /// pixels keep their coverage (premultiplied RGBA8), clear where no layer draws.
  void renderPremultiplied(uint8_t* dst, int stride, int width, int height) const;

  struct Layer;

 private:
  // LAYER with its colour steps run on its pixels, as a layer of those pixels.
  static Layer stepsRun(const Layer& layer);

  std::shared_ptr<const std::vector<Layer>> layers_;
};

/// A transparent-to-be image of SIZE (premultiplied RGBA8, Format_RGBA8888_Premultiplied, rows
/// aligned to 64 bytes) whose pixels are a pooled picture buffer, uninitialised: it goes back to
/// the pool with the image's last copy, so pictures drawn at the frame rate reuse their pages. A
/// null image when SIZE is empty or the memory cannot be had.
QImage pooledImage(const QSize& size);

}  // namespace tovalen::image
