// NoltVideoCompositor::renderYuvFrame: a frame drawn in its main clip's own YUV.
//
// Most exported frames are one clip filling the frame with a few things over part of it: a
// title, a shape, an emoji, an inset. Drawing those in RGBA means converting the whole clip to
// RGB and the whole frame back for the encoder. Here the topmost layer that is a decoded frame
// filling the frame as it is becomes the canvas (its planes copied, or scaled when its size is
// not the output's, then its lookup table applied to them in YUV); what lies under it is hidden
// and never drawn. Every layer over it is drawn only inside its own bounds: a decoded frame
// filling whole pixels of its cell (an inset with no finish) is scaled from its planes straight
// into them; any other layer is rendered in RGBA over nothing within its pixel bounds, as the
// RGBA render draws it, and blended into the planes. The blends are linear in the colour, so the frame is the RGBA render's converted to
// YUV, but for rounding and for chroma where an edge crosses a 2 x 2 block.
//
// A frame for the screen (drawForDisplay) keeps its chroma at full resolution where something is
// drawn over the clip: the clip and the insets over it are drawn in YUV, the frame is converted
// to RGBA once, and the first drawn layer and everything above it are blended over that.
#include "render/nolt_video_compositor.h"

#include "platform/av/yuv_canvas.h"
#include "platform/image/work_pool.h"
#include "render/nolt_video_instruction.h"
#include "render/yuv_lookup_table.h"

#include <cmath>

namespace tovalen {

namespace {

// True when A and B are the same rectangle within a thousandth of a pixel.
bool sameRect(const QRectF& a, const QRectF& b) {
  return std::abs(a.left() - b.left()) < 1e-3 && std::abs(a.top() - b.top()) < 1e-3 &&
         std::abs(a.right() - b.right()) < 1e-3 && std::abs(a.bottom() - b.bottom()) < 1e-3;
}

// TARGET (frame coordinates, origin at the lower left) as whole pixels counted from the top row
// of a frame H rows high; nothing when its edges are not on whole pixels.
std::optional<QRect> wholePixels(const QRectF& target, int H) {
  const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
  if (!whole(target.left()) || !whole(target.top()) || !whole(target.width()) || !whole(target.height())) return std::nullopt;
  const int x = int(std::lround(target.left())), y = int(std::lround(target.top()));
  const int w = int(std::lround(target.width())), h = int(std::lround(target.height()));
  if (w < 1 || h < 1) return std::nullopt;
  return QRect(x, H - y - h, w, h);
}

}  // namespace

bool NoltVideoCompositor::drawForDisplay(const LayerList& layers, Frame& out) {
  if (out.isNull() || out.format() != PixelFormat::RGBA8) return false;
  const QSize size = out.size();
  std::vector<const LayerList::Entry*> rest;
  const std::optional<Frame> yuv = drawInYuv(layers, size, Frame(), &rest);
  if (!yuv || !convertInto(*yuv, out)) return false;
  const QRectF frameRect(0, 0, size.width(), size.height());
  for (const LayerList::Entry* entry : rest) {
    const QRect area = pixelArea(entry->picture.extent() & frameRect);
    if (area.isEmpty()) continue;
    const QImage pixels = entry->picture.renderedRegion(area);
    if (pixels.isNull()) return false;
    blendOver(out, pixels, QPoint(area.x(), size.height() - area.y() - area.height()));
  }
  return true;
}

std::optional<Frame> NoltVideoCompositor::renderYuvFrame(const NoltVideoInstruction& instruction, const MediaTime& time,
                                                         const SourceFrame& sourceFrame, QSize size, Frame out) const {
  if (instruction.isPreview || !sourceFrame || size.isEmpty()) return std::nullopt;
  return drawInYuv(frameLayers(instruction, time, sourceFrame), size, std::move(out));
}

std::optional<Frame> NoltVideoCompositor::drawInYuv(const LayerList& layers, QSize size, Frame out,
                                                    std::vector<const LayerList::Entry*>* rest) {
  if (size.isEmpty()) return std::nullopt;
  const QRectF frameRect(0, 0, size.width(), size.height());
  const std::vector<const LayerList::Entry*> order = layers.stackingOrder();
  // The topmost decoded frame that fills the frame: everything under it is hidden.
  size_t base = order.size();
  for (size_t i = order.size(); i-- > 0;) {
    const std::optional<PlainFrame>& plain = order[i]->plain;
    if (plain && plain->frame.format() == PixelFormat::YUV420P && sameRect(plain->target, frameRect)) {
      base = i;
      break;
    }
  }
  if (base == order.size()) return std::nullopt;
  std::optional<YuvCanvas> canvas = YuvCanvas::over(order[base]->plain->frame, size, std::move(out));
  if (!canvas) return std::nullopt;
  // Its lookup table on its own planes, coded then as the writer declares its pictures.
  if (const auto& table = order[base]->plain->table)
    if (!applyLookupTableInPlace(canvas->frame(), *table, {ColorDescription::Matrix::BT709, false})) return std::nullopt;
  const int H = size.height();
  for (size_t i = base + 1; i < order.size(); ++i) {
    const LayerList::Entry& entry = *order[i];
    if (entry.plain && !entry.plain->table) {
      const std::optional<QRect> cell = wholePixels(entry.plain->target, H);
      if (cell && canvas->place(entry.plain->frame, *cell)) continue;
    }
    if (rest) {
      // Drawn over the converted frame: this layer and every one above it.
      rest->assign(order.begin() + ptrdiff_t(i), order.end());
      break;
    }
    const QRect area = pixelArea(entry.picture.extent() & frameRect);
    if (area.isEmpty()) continue;
    const QImage pixels = entry.picture.renderedRegion(area);
    if (pixels.isNull()) return std::nullopt;
    canvas->blend(pixels, QPoint(area.x(), H - area.y() - area.height()), image::parallelFor);
  }
  return canvas->frame();
}

}  // namespace tovalen
