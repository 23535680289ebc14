/*
 * Wraps decoded frames, drawn layers and merged pixels as pictures, stacks them by lane, and
 * writes results into RGBA frames. Pictures built on raw pixel pointers carry a shared owner that
 * keeps the memory alive until they are rendered. Layer entries are ordered by stackingOrder,
 * which both stacked and flattenThrough follow, so merging entries keeps their depth. Pictures are
 * placed with y pointing up, whereas blendOver counts rows from the top.
 */
#include "render/frame_picture.h"

#include "platform/image/work_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tovalen {

namespace {

// FRAME's planes (YUV 4:2:0) as a picture's source, kept alive by KEEP.
image::YuvImage yuvImageOf(const Frame& frame, std::shared_ptr<const void> keep) {
  image::YuvImage yuv;
  yuv.layout = image::YuvLayout::I420;
  yuv.width = frame.width();
  yuv.height = frame.height();
  for (int p = 0; p < 3; ++p) {
    yuv.planes[p] = frame.constData(p);
    yuv.strides[p] = frame.stride(p);
  }
  // Every matrix other than BT709 is read as BT601.
  yuv.matrix = frame.color().matrix == ColorDescription::Matrix::BT709 ? image::YuvMatrix::BT709 : image::YuvMatrix::BT601;
  yuv.fullRange = frame.color().fullRange;
  yuv.owner = std::move(keep);
  return yuv;
}

}  // namespace

image::Picture pictureOfFrame(const Frame& frame) {
  if (frame.isNull()) return {};
  // The pointers are taken from the caller's frame while this copy keeps them alive, which relies
  // on copies of a Frame sharing their pixels.
  auto keep = std::make_shared<const Frame>(frame);
  if (frame.format() == PixelFormat::RGBA8)
    return image::Picture::fromRgba(frame.constData(0), frame.width(), frame.height(), frame.stride(0), true, keep);
  return image::Picture::fromYuv(yuvImageOf(frame, keep));
}

// Converts at once, without a picture. Both frames must be allocated and equal in size; otherwise
// it returns false and leaves the output untouched.
bool convertInto(const Frame& yuv, Frame& out) {
  if (yuv.isNull() || yuv.format() != PixelFormat::YUV420P || out.isNull() || out.format() != PixelFormat::RGBA8 ||
      out.size() != yuv.size())
    return false;
  image::convertToRgba(yuvImageOf(yuv, nullptr), QRect(QPoint(0, 0), yuv.size()), 1, out.data(0), out.stride(0));
  return true;
}

image::Picture pictureOfLayer(const LayerBitmap& bitmap) {
  QTransform place = QTransform::fromTranslate(bitmap.origin.x(), bitmap.origin.y());
  // Qt applies the left factor first: the bitmap moves to its origin, then the animation acts in
  // frame coordinates.
  if (bitmap.transform) place *= *bitmap.transform;
  return image::Picture::fromImage(bitmap.image).transformed(place);
}

void renderInto(const image::Picture& picture, Frame& out) {
  if (out.isNull() || out.format() != PixelFormat::RGBA8) return;
  picture.render(out.data(0), out.stride(0), out.width(), out.height(), image::ChannelOrder::RGBA);
}

// Gives the pixels whose centres lie inside the extent: edges 0.4 and 2.6 become 0 and 3, so
// pixels 0 to 2 are covered.
QRect pixelArea(const QRectF& extent) {
  if (extent.isEmpty() || !std::isfinite(extent.left() + extent.right() + extent.top() + extent.bottom())) return {};
  const auto first = [](double edge) { return std::ceil(edge - 0.5); };
  const double x0 = first(extent.left()), x1 = first(extent.right());
  const double y0 = first(extent.top()), y1 = first(extent.bottom());  // top(): the lowest y
  // Tested while still doubles, because casting an out-of-range double to int is undefined.
  if (x1 - x0 < 1 || y1 - y0 < 1 || x1 - x0 > kMaxLayerSide || y1 - y0 > kMaxLayerSide || std::abs(x0) > 1e7 ||
      std::abs(y0) > 1e7)
    return {};
  return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

image::Picture pictureOfPixels(const QImage& pixels, const QPoint& corner) {
  bool opaque = true;
  const int width = pixels.width(), height = pixels.height();
  for (int y = 0; y < height && opaque; ++y) {
    const uint8_t* p = pixels.constScanLine(y);
    uint8_t alpha = 255;
    // The AND stays 255 only if every alpha in the row is 255; the first row that fails ends the
    // scan.
    for (int x = 0; x < width; ++x) alpha &= p[4 * x + 3];
    opaque = alpha == 255;
  }
  auto keep = std::make_shared<const QImage>(pixels);
  return image::Picture::fromRgba(keep->constBits(), keep->width(), keep->height(), int(keep->bytesPerLine()), opaque, keep)
      .transformed(QTransform::fromTranslate(corner.x(), corner.y()));
}

// Lowest lane first, and within a lane in order of appending. The pointers refer into entries_, so
// they are valid only until that list changes.
std::vector<const LayerList::Entry*> LayerList::stackingOrder() const {
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const Entry& e : entries_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->lane < b->lane; });
  return order;
}

image::Picture LayerList::stacked(image::Picture background) const {
  std::vector<image::Picture> pictures;
  pictures.reserve(entries_.size() + 1);
  pictures.push_back(std::move(background));
  for (const Entry* e : stackingOrder()) pictures.push_back(e->picture);
  return image::Picture::stacked(pictures);
}

// Merges each run of neighbours in stacking order, at or below the lane, into one bitmap cut to
// the frame. An entry above the lane or with a plain frame ends the run and is kept as it is. With
// lane 2, entries in lanes 0, 1 (plain), 2 and 2 become 0, 1 and one merged entry in lane 2.
void LayerList::flattenThrough(int64_t lane, const QRectF& frame) {
  std::vector<Entry> out;
  out.reserve(entries_.size());
  std::vector<const Entry*> run;
  const auto flush = [&] {
    if (run.size() == 1) out.push_back(*run.front());
    if (run.size() < 2) {
      run.clear();
      return;
    }
    std::vector<image::Picture> pictures;
    pictures.reserve(run.size());
    QRectF extent;
    for (const Entry* e : run) {
      pictures.push_back(e->picture);
      extent |= e->picture.extent();
    }
    const QRect area = pixelArea(extent & frame);
    if (!area.isEmpty()) {
      const QImage pixels = image::Picture::stacked(pictures).renderedRegion(area);
      if (pixels.isNull()) {  // no memory for the merge: the entries stay as they are
        for (const Entry* e : run) out.push_back(*e);
      } else {
        // The run is sorted, so its last lane is the highest. An entry appended later in a lower
        // lane would land beneath the whole merge, which is why callers must append in ascending
        // lanes.
        out.push_back({run.back()->lane, pictureOfPixels(pixels, area.topLeft()), std::nullopt, pixels.sizeInBytes()});
      }
    }  // else nothing of the run shows in the frame
    run.clear();
  };
  for (const Entry* e : stackingOrder()) {
    if (e->lane <= lane && !e->plain) {
      run.push_back(e);
      continue;
    }
    flush();
    out.push_back(*e);
  }
  flush();
  // Replaced only now, since the run and the stacking order point into the old list.
  entries_ = std::move(out);
  heldBytes_ = 0;
  for (const Entry& e : entries_) heldBytes_ += e.bytes;
}

void blendOver(Frame& out, const QImage& pixels, QPoint topLeft) {
  if (out.isNull() || out.format() != PixelFormat::RGBA8 || pixels.format() != QImage::Format_RGBA8888_Premultiplied) return;
  const QRect area = QRect(topLeft, pixels.size()) & QRect(QPoint(0, 0), out.size());
  if (area.isEmpty()) return;
  image::parallelFor(area.height(), 16, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const int y = area.top() + r;
      // With a topLeft x of -3 the area starts at 0, so reading starts at source pixel 3.
      const uint8_t* src = pixels.constScanLine(y - topLeft.y()) + 4 * (area.left() - topLeft.x());
      uint8_t* dst = out.scanLine(y) + 4 * area.left();
      for (int x = 0; x < area.width(); ++x, src += 4, dst += 4) {
        const uint32_t a = src[3];
        if (a == 0) continue;
        if (a == 255) {
          std::memcpy(dst, src, 4);
          continue;
        }
        // d = s + d (255 - a) / 255, rounded (the division by 255 as a multiply and shifts).
        for (int c = 0; c < 4; ++c) {
          // For d = 200 and a = 128, t is 25528 and the shifts give 100, the rounded value of
          // 99.6. The cap at 255 stops a colour larger than its alpha from wrapping round.
          const uint32_t t = uint32_t(dst[c]) * (255 - a) + 128;
          dst[c] = uint8_t(std::min<uint32_t>(255, src[c] + ((t + (t >> 8)) >> 8)));
        }
      }
    }
  });
}

}  // namespace tovalen
