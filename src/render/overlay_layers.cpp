/*
 * Answers each overlay drawing call with an empty optional, meaning no layer, and each animation
 * call with default parameters or the identity transform. The arguments are left unnamed because
 * no result depends on the track, frame or time.
 */
#include "render/overlay_layers.h"

// Placeholder bodies until the overlay drawing lands.
namespace tovalen {

std::optional<LayerBitmap> drawTextLayer(const EditorTrack&, const FrameGeometry&, const MediaTime&) { return std::nullopt; }
std::optional<LayerBitmap> drawShapeLayer(const EditorTrack&, const FrameGeometry&, const MediaTime&) { return std::nullopt; }
std::optional<LayerBitmap> drawDrawingLayer(const EditorTrack&, const FrameGeometry&, const MediaTime&) { return std::nullopt; }
std::optional<LayerBitmap> drawEmojiLayer(const EditorTrack&, const FrameGeometry&, const MediaTime&) { return std::nullopt; }
AnimationParameters animationParameters(TrackAnimation, double, double) { return {}; }
QTransform animationTransform(const AnimationParameters&, const QPointF&) { return {}; }

}  // namespace tovalen
