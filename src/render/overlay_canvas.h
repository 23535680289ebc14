// What the overlay drawers share: where an overlay sits in a frame, how long its clip has been
// running, and the canvas a layer is painted on.
//
// A layer is painted as if onto a transparent bitmap of the whole frame, but only the part that
// can hold paint is allocated: the painter is translated by whole pixels, so every pixel comes out
// exactly as it would on the full frame. Painting coordinates are frame pixels with y measured
// down from the top of the frame (row = H - y), the way QPainter sees a frame-sized image.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "render/frame_geometry.h"

#include <QColor>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QTransform>

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace tovalen::overlay {

/// How much of the frame a layer's bitmap covers.
enum class CanvasExtent {
  bounds,     ///< only the pixels the layer can paint (what the drawers hand out)
  fullFrame,  ///< the whole W x H frame (the reference the bounded bitmaps are checked against)
};

/// Where an overlay sits in a frame, in frame coordinates (y up).
struct OverlayPlacement {
  QPointF centre;  ///< c: the track's position point
  QRectF box;      ///< B: the box centred on c, before any growth
};

/// The placement of TRACK at TIME: its keyframed position when it has keys, else its stored one.
OverlayPlacement placeOverlay(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time);

/// TIME minus the track's start, exactly.
MediaTime elapsedTime(const EditorTrack& track, const MediaTime& time);

/// The colour of C as QPainter takes it, each component limited to 0...1 (NaN counts as 0).
QColor toQColor(const RGBColor& c);

/// The frame's height in whole pixels (the output height truncated): painting y = rows - frame y.
int frameRows(const FrameGeometry& frame);
/// The painting coordinates of frame point P (y up).
inline QPointF toPaint(const FrameGeometry& frame, const QPointF& p) { return {p.x(), frameRows(frame) - p.y()}; }
/// The painting rectangle of frame rectangle R (y up).
inline QRectF toPaint(const FrameGeometry& frame, const QRectF& r) {
  return {r.x(), frameRows(frame) - r.y() - r.height(), r.width(), r.height()};
}

/// A transparent premultiplied RGBA bitmap covering part of a frame, with a painter on it.
class LayerCanvas {
 public:
  /// A canvas for paint inside PAINTBOUNDS (painting coordinates), cut to the frame; null when
  /// nothing of it lies in the frame or the bounds are not finite.
  LayerCanvas(const FrameGeometry& frame, const QRectF& paintBounds, CanvasExtent extent);
  ~LayerCanvas();
  LayerCanvas(const LayerCanvas&) = delete;
  LayerCanvas& operator=(const LayerCanvas&) = delete;

  /// True when there is nothing to paint on.
  bool isNull() const { return !painter_; }
  /// The antialiasing painter, set up for painting coordinates.
  QPainter& painter() { return *painter_; }
  /// Ends painting and hands out the bitmap with its place in the frame.
  LayerBitmap finish();

 private:
  int frameHeight_ = 0;
  QRect pixels_;  // the bitmap's pixels in painting coordinates
  QImage image_;
  std::unique_ptr<QPainter> painter_;
};

/// The bytes of layers kept by keptLayer, at most: a bitmap that fills a 1080p frame is 8 MB.
constexpr int64_t kKeptLayerBytes = int64_t(64) << 20;
/// The layer KEY names (everything its pixels depend on, the kind of layer first), made by MAKE
/// the first time it is asked for and then kept within the process's kKeptLayerBytes, its key
/// counted in, oldest out first: layers that stay the same from frame to frame (titles without
/// the typewriter, drawings) are drawn once, not at every frame. Null when MAKE gives nothing.
std::shared_ptr<const LayerBitmap> keptLayer(const QByteArray& key,
                                             const std::function<std::optional<LayerBitmap>()>& make);

/// The text a title or label of TRACK shows at TIME: its whole text, or as much as the typewriter
/// has revealed; nothing without a text.
std::optional<QString> shownText(const EditorTrack& track, const MediaTime& time);

/// The bitmap of CANVAS as a text or shape layer of TRACK placed at PLACE: with the map of its
/// animation at TIME (its box height the reference length, its position the anchor), unless the
/// animation is "None" or leaves the layer as it is.
LayerBitmap finishAnimated(LayerCanvas& canvas, const EditorTrack& track, const MediaTime& time,
                           const OverlayPlacement& place);
/// LAYER with TRACK's animation at TIME about PLACE's centre, as finishAnimated gives it.
LayerBitmap animated(LayerBitmap layer, const EditorTrack& track, const MediaTime& time, const OverlayPlacement& place);

/// One path to paint: filled with BRUSH, then stroked with PEN, in MODE.
struct PaintedPath {
  QPainterPath path;
  QPen pen = Qt::NoPen;
  QBrush brush = Qt::NoBrush;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
};

/// Where the paths can leave paint (clearing paths leave none), in painting coordinates, with a
/// margin for antialiasing.
QRectF paintBounds(const QList<PaintedPath>& paths);
/// Paints PATHS in order.
void paint(QPainter& painter, const QList<PaintedPath>& paths);

/// The text layer of TRACK (see drawTextLayer) on a canvas of EXTENT.
std::optional<LayerBitmap> drawText(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                    CanvasExtent extent);
/// The shape layer of TRACK (see drawShapeLayer) on a canvas of EXTENT.
std::optional<LayerBitmap> drawShape(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                     CanvasExtent extent);
/// The drawing layer of TRACK (see drawDrawingLayer) on a canvas of EXTENT.
std::optional<LayerBitmap> drawDrawing(const EditorTrack& track, const FrameGeometry& frame, CanvasExtent extent);
/// The emoji layer of TRACK (see drawEmojiLayer) on a canvas of EXTENT.
std::optional<LayerBitmap> drawEmoji(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time,
                                     CanvasExtent extent);

}  // namespace tovalen::overlay
