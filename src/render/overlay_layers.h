// The drawn overlays: text, shapes, freehand drawings and emoji, each into its own layer bitmap,
// and the looping animation of overlays.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "render/frame_geometry.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <optional>

namespace tovalen {

/// The text layer of TRACK at composition time TIME, with its animation; nothing when it shows nothing.
std::optional<LayerBitmap> drawTextLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time);
/// The shape layer of TRACK (its geometry and label), with its animation.
std::optional<LayerBitmap> drawShapeLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time);
/// The drawing layer of TRACK (its strokes); drawings are never animated.
std::optional<LayerBitmap> drawDrawingLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time);
/// The emoji layer of TRACK; its animation is part of the drawing.
std::optional<LayerBitmap> drawEmojiLayer(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time);

/// POINTS given as fractions (x from the left, y from the top) mapped into the frame rectangle RECT (y up).
QList<QPointF> mapStrokePoints(const QList<QPointF>& points, const QRectF& rect);

/// Scale, offsets (output pixels, y up) and rotation (radians, counter-clockwise) of an animation.
struct AnimationParameters {
  double s = 1;
  double dx = 0;
  double dy = 0;
  double r = 0;
  /// True when the parameters leave a picture exactly as it is.
  bool isIdentity() const { return s == 1 && dx == 0 && dy == 0 && r == 0; }
};

/// The curve of ANIMATION at T seconds since the clip's start, for a layer of reference length L pixels.
AnimationParameters animationParameters(TrackAnimation animation, double t, double L);
/// The frame-coordinate map q -> c + s * Rot(r) * (q - c + d) about ANCHOR c, d = (dx, dy).
QTransform animationTransform(const AnimationParameters& p, const QPointF& anchor);

}  // namespace tovalen
