#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "render/overlay_text.h"

#include <cmath>

namespace tovalen {

namespace overlay {

std::optional<LayerBitmap> drawText(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                    CanvasExtent extent) {
  const std::optional<QString> text = shownText(track, time);
  if (!text) return std::nullopt;
  const OverlayPlacement place = placeOverlay(track, frame, time);
  const double f = clampFontPixels(frame.k * track.fontSize);
  const TextBlock block(*text, resolveFont(track.fontName, f), place.box.width(), true);

  // A box too short for its text grows, equally above and below its centre.
  QRectF box = place.box;
  const double needed = std::ceil(block.height()) + 0.25 * f;
  if (box.height() < needed) box = QRectF(box.x(), place.centre.y() - needed / 2, box.width(), needed);

  const QColor background = toQColor(track.backgroundColor);
  if (text->isEmpty() && background.alpha() == 0) return std::nullopt;
  const QRectF paintBox = toPaint(frame, box);
  const QRectF bounds = paintBox.adjusted(-2, -2, 2, 2) | block.inkBounds(paintBox.topLeft(), paintBox.height());
  LayerCanvas canvas(frame, bounds, extent);
  if (canvas.isNull()) return std::nullopt;
  if (background.alpha() > 0) canvas.painter().fillRect(paintBox, background);
  block.draw(canvas.painter(), paintBox.topLeft(), toQColor(track.textColor), paintBox.height());
  return finishAnimated(canvas, track, time, place);
}

}  // namespace overlay

std::optional<LayerBitmap> drawTextLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time) {
  return overlay::drawText(track, frame, time, overlay::CanvasExtent::bounds);
}

}  // namespace tovalen
