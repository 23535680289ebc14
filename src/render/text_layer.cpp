#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "render/overlay_text.h"

#include <QByteArray>

#include <cmath>

namespace tovalen {

namespace overlay {

namespace {

// The bitmap of TEXT as TRACK's title placed at PLACE, with font size F, before any animation.
std::optional<LayerBitmap> rasterizedText(const QString& text, const EditorTrack& track, const FrameGeometry& frame,
                                          const OverlayPlacement& place, double f, CanvasExtent extent) {
  const TextBlock block(text, resolveFont(track.fontName, f), place.box.width(), true);

  // A box too short for its text grows, equally above and below its centre.
  QRectF box = place.box;
  const double needed = std::ceil(block.height()) + 0.25 * f;
  if (box.height() < needed) box = QRectF(box.x(), place.centre.y() - needed / 2, box.width(), needed);

  const QColor background = toQColor(track.backgroundColor);
  if (text.isEmpty() && background.alpha() == 0) return std::nullopt;
  const QRectF paintBox = toPaint(frame, box);
  const QRectF bounds = paintBox.adjusted(-2, -2, 2, 2) | block.inkBounds(paintBox.topLeft(), paintBox.height());
  LayerCanvas canvas(frame, bounds, extent);
  if (canvas.isNull()) return std::nullopt;
  if (background.alpha() > 0) canvas.painter().fillRect(paintBox, background);
  block.draw(canvas.painter(), paintBox.topLeft(), toQColor(track.textColor), paintBox.height());
  return canvas.finish();
}

// What a title's pixels depend on: its text, font, size, colours, box and the frame's size.
QByteArray rasterKey(const QString& text, const EditorTrack& track, const FrameGeometry& frame,
                     const OverlayPlacement& place, double f, CanvasExtent extent) {
  QByteArray key = QByteArrayLiteral("title") + '\0' + text.toUtf8() + '\0' + track.fontName.toUtf8() + '\0';
  const RGBColor& c = track.textColor;
  const RGBColor& b = track.backgroundColor;
  for (double v : {f, c.r, c.g, c.b, c.a, b.r, b.g, b.b, b.a, place.box.x(), place.box.y(), place.box.width(),
                   place.box.height(), place.centre.y(), frame.output.width(), frame.output.height(), double(extent)})
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  return key;
}

}  // namespace

std::optional<LayerBitmap> drawText(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                    CanvasExtent extent) {
  const std::optional<QString> text = shownText(track, time);
  if (!text) return std::nullopt;
  const OverlayPlacement place = placeOverlay(track, frame, time);
  const double f = clampFontPixels(frame.k * track.fontSize);
  if (track.isTypewriter) {
    std::optional<LayerBitmap> layer = rasterizedText(*text, track, frame, place, f, extent);
    if (!layer) return std::nullopt;
    return animated(std::move(*layer), track, time, place);
  }
  // Titles that stay the same from frame to frame (no typewriter) are set once: laying out and
  // filling glyphs costs several milliseconds a title at 1080p. The animation is applied to the
  // kept bitmap afterwards, so animated titles share it too.
  const std::shared_ptr<const LayerBitmap> layer =
      keptLayer(rasterKey(*text, track, frame, place, f, extent), [&] { return rasterizedText(*text, track, frame, place, f, extent); });
  if (!layer) return std::nullopt;
  return animated(*layer, track, time, place);
}

}  // namespace overlay

std::optional<LayerBitmap> drawTextLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time) {
  return overlay::drawText(track, frame, time, overlay::CanvasExtent::bounds);
}

}  // namespace tovalen
