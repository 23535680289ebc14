#include "render/frame_picture.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovalen {

image::Picture pictureOfFrame(const Frame& frame) {
  if (frame.isNull()) return {};
  auto keep = std::make_shared<const Frame>(frame);
  if (frame.format() == PixelFormat::RGBA8)
    return image::Picture::fromRgba(frame.constData(0), frame.width(), frame.height(), frame.stride(0), true, keep);
  image::YuvImage yuv;
  yuv.layout = image::YuvLayout::I420;
  yuv.width = frame.width();
  yuv.height = frame.height();
  for (int p = 0; p < 3; ++p) {
    yuv.planes[p] = frame.constData(p);
    yuv.strides[p] = frame.stride(p);
  }
  yuv.matrix = frame.color().matrix == ColorDescription::Matrix::BT709 ? image::YuvMatrix::BT709 : image::YuvMatrix::BT601;
  yuv.fullRange = frame.color().fullRange;
  yuv.owner = keep;
  return image::Picture::fromYuv(std::move(yuv));
}

image::Picture pictureOfLayer(const LayerBitmap& bitmap) {
  QTransform place = QTransform::fromTranslate(bitmap.origin.x(), bitmap.origin.y());
  if (bitmap.transform) place *= *bitmap.transform;
  return image::Picture::fromImage(bitmap.image).transformed(place);
}

void renderInto(const image::Picture& picture, Frame& out) {
  if (out.isNull() || out.format() != PixelFormat::RGBA8) return;
  picture.render(out.data(0), out.stride(0), out.width(), out.height(), image::ChannelOrder::RGBA);
}

QRect pixelArea(const QRectF& extent) {
  if (extent.isEmpty() || !std::isfinite(extent.left() + extent.right() + extent.top() + extent.bottom())) return {};
  const auto first = [](double edge) { return std::ceil(edge - 0.5); };
  const double x0 = first(extent.left()), x1 = first(extent.right());
  const double y0 = first(extent.top()), y1 = first(extent.bottom());  // top(): the lowest y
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
    for (int x = 0; x < width; ++x) alpha &= p[4 * x + 3];
    opaque = alpha == 255;
  }
  auto keep = std::make_shared<const QImage>(pixels);
  return image::Picture::fromRgba(keep->constBits(), keep->width(), keep->height(), int(keep->bytesPerLine()), opaque, keep)
      .transformed(QTransform::fromTranslate(corner.x(), corner.y()));
}

std::vector<const LayerList::Entry*> LayerList::stackingOrder() const {
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const Entry& e : entries_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->lane < b->lane; });
  return order;
}

image::Picture LayerList::stacked(image::Picture background) const {
  for (const Entry* e : stackingOrder()) background = e->picture.compositedOver(background);
  return background;
}

}  // namespace tovalen
