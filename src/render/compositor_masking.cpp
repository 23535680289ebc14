// NoltVideoCompositor::applyAIMasking: subject removal, then the faces and lines of text of a
// source picture pixellated in blocks of kPixellationCell pixels.
#include "render/nolt_video_compositor.h"

#include "platform/image/pixellate.h"
#include "platform/system/console_log.h"
#include "platform/vision/vision_masking.h"

#include <cmath>

namespace tovalen {

namespace {

// The pixels (rows top first) of a W x H picture whose centres lie in the normalised rectangle BOX.
QRect rowsOfBox(const QRectF& box, int width, int height) {
  const auto first = [](double edge) { return std::ceil(edge - 0.5); };
  const double x0 = first(box.left() * width), x1 = first(box.right() * width);
  const double y0 = first(box.top() * height), y1 = first(box.bottom() * height);  // top(): the lowest y
  if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x0 + x1 + y0 + y1)) return {};
  const QRect r(int(x0), height - int(y1), int(x1 - x0), int(y1 - y0));
  return r.intersected(QRect(0, 0, width, height));
}

}  // namespace

image::Picture NoltVideoCompositor::applyAIMasking(image::Picture picture, const EditorTrack& track, bool preview) const {
  const bool removal = track.removeBackground() || track.removeForeground();
  if (!removal && !track.maskFaces && !track.maskText) return picture;
  const QRect area = pixelArea(picture.extent());
  if (area.isEmpty()) return picture;
  QImage pixels = picture.renderedRegion(area);
  if (pixels.isNull()) return picture;

  if (removal) {
    const vision::VisionMasking masking(detectors);
    pixels = track.removeBackground() ? masking.removeBackground(pixels) : masking.removeForeground(pixels);
  }

  std::vector<QRect> boxes;
  std::optional<MediaError> failure;
  const auto collect = [&](const MediaResult<std::vector<QRectF>>& found) {
    if (!found) {
      if (!failure) failure = found.error();
      return;
    }
    for (const QRectF& box : found.value()) {
      const QRect r = rowsOfBox(box, pixels.width(), pixels.height());
      if (!r.isEmpty()) boxes.push_back(r);
    }
  };
  if (track.maskFaces) collect(detectors->faceRectangles(pixels));
  if (track.maskText && !failure) collect(detectors->textRectangles(pixels));

  if (failure) {
    // Privacy masking fails closed wherever the frame leaves the program: a picture that could
    // not be searched is hidden whole. Only the live preview may show it as it is.
    if (preview) {
      ConsoleLog::line(QStringLiteral("⚠️ Compositor: AI Masking failed: ") + failure->description);
      return pictureOfPixels(pixels, area.topLeft());
    }
    ConsoleLog::line(QStringLiteral("⚠️ Compositor: AI Masking failed: ") + failure->description +
                     QStringLiteral(" (the whole picture is pixellated)"));
    boxes = {QRect(0, 0, pixels.width(), pixels.height())};
  }
  image::pixellateRegions(pixels, kPixellationCell, boxes);
  return pictureOfPixels(pixels, area.topLeft());
}

}  // namespace tovalen
