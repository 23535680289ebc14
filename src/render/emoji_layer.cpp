/*
 * Draws one emoji track as a bitmap for a given time. The animation's scale goes into the font
 * size, so the glyphs are laid out at their final size, while its offset and rotation go into a
 * single transform. That transform both sizes the canvas and positions the painter, so the two
 * uses must stay the same map.
 */
#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"
#include "render/overlay_text.h"

#include <cmath>
#include <limits>

namespace tovalen {

namespace overlay {

std::optional<LayerBitmap> drawEmoji(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                     CanvasExtent extent) {
  if (!track.emojiPayload || track.emojiPayload->emoji.isEmpty()) return std::nullopt;
  // The emoji's nominal size is the box's width measured against the canvas height.
  const double size = frame.content.height() * track.boxSize.width();
  AnimationParameters motion =
      animationParameters(track.emojiPayload->animation, elapsedTime(track, time).seconds(), size);
  // A NaN or infinity in one term carries into the sum, so one test covers all four values.
  if (!std::isfinite(motion.s + motion.dx + motion.dy + motion.r)) motion = {};
  const double pixels = size * motion.s;
  // Negated so that a NaN size also draws nothing.
  if (!(pixels > 0)) return std::nullopt;

  const TextBlock glyphs(track.emojiPayload->emoji, systemFont(pixels, false), 0, false);
  // Centres the text on the local origin, so rotation turns it about its own middle.
  const QPointF corner(-glyphs.naturalWidth() / 2, -glyphs.height() / 2);
  const QPointF centre = placeOverlay(track, frame, time).centre + QPointF(motion.dx, motion.dy);
  QTransform place = QTransform::fromTranslate(toPaint(frame, centre).x(), toPaint(frame, centre).y());
  // Counter-clockwise in the frame is clockwise-negative for a painter whose y points down.
  if (motion.r != 0) place.rotateRadians(-motion.r);

  constexpr double kAllLines = std::numeric_limits<double>::infinity();
  LayerCanvas canvas(frame, place.mapRect(glyphs.inkBounds(corner, kAllLines)), extent);
  if (canvas.isNull()) return std::nullopt;
  canvas.painter().setTransform(place, true);
  glyphs.draw(canvas.painter(), corner, Qt::black, kAllLines);
  return canvas.finish();
}

}  // namespace overlay

std::optional<LayerBitmap> drawEmojiLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time) {
  return overlay::drawEmoji(track, frame, time, overlay::CanvasExtent::bounds);
}

}  // namespace tovalen
