/*
 * Works out where an overlay sits, paints it on a bitmap cut to the pixels it can touch, and
 * attaches its motion as a transform. The rectangle from paintBounds sizes a LayerCanvas, paint
 * fills it, and finish or finishAnimated hands out the bitmap. Placement has y up and painting has
 * y down, so finish converts the bitmap's origin back. Layers made through keptLayer share one
 * cache for the whole process.
 */
#include "render/overlay_canvas.h"

#include "platform/image/picture.h"
#include "platform/system/locked_cache.h"
#include "render/overlay_layers.h"
#include "render/overlay_text.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace tovalen::overlay {

namespace {

// Antialiasing touches at most one pixel beyond a shape's edge; two leaves room for rounding.
constexpr double kAntialiasMargin = 2;

// std::clamp would hand NaN back unchanged, so it is caught first.
double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// A frame side in whole pixels: truncated, like the frame's own bitmap; 0 when not a number.
int wholePixels(double side) { return std::isfinite(side) ? int(std::clamp(side, 0.0, double(1 << 20))) : 0; }

bool isFinite(const QRectF& r) {
  return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

}  // namespace

OverlayPlacement placeOverlay(const EditorTrack& track, const FrameGeometry& frame, const MediaTime& time) {
  const QPointF p = track.positionKeyframes().isEmpty() ? track.normalizedTextPosition : track.interpolatedPosition(time);
  const QPointF c = frame.pointAt(p);
  // The box is a fraction of the content area, not of the output: content 1000 wide and a boxSize
  // width of 0.5 give 500, reaching 250 to each side of c.
  const double bw = frame.content.width() * track.boxSize.width();
  const double bh = frame.content.height() * track.boxSize.height();
  return {c, QRectF(c.x() - bw / 2, c.y() - bh / 2, bw, bh)};
}

MediaTime elapsedTime(const EditorTrack& track, const MediaTime& time) { return time - track.startTimeInTimeline; }

std::optional<QString> shownText(const EditorTrack& track, const MediaTime& time) {
  if (!track.textPayload) return std::nullopt;
  if (!track.isTypewriter) return *track.textPayload;
  return firstCharacters(*track.textPayload, typewriterCount(elapsedTime(track, time)));
}

LayerBitmap finishAnimated(LayerCanvas& canvas, const EditorTrack& track, const MediaTime& time,
                           const OverlayPlacement& place) {
  return animated(canvas.finish(), track, time, place);
}

// Only the transform changes, never the pixels, so one bitmap can serve at any time of the
// animation. The sum in the test below is finite only if all four parameters are.
LayerBitmap animated(LayerBitmap layer, const EditorTrack& track, const MediaTime& time, const OverlayPlacement& place) {
  if (track.overlayAnimation == TrackAnimation::none) return layer;
  const AnimationParameters p =
      animationParameters(track.overlayAnimation, elapsedTime(track, time).seconds(), place.box.height());
  // An invalid frame time gives no elapsed time and so no motion.
  if (!p.isIdentity() && std::isfinite(p.s + p.dx + p.dy + p.r)) layer.transform = animationTransform(p, place.centre);
  return layer;
}

QColor toQColor(const RGBColor& c) { return QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), float(unit(c.a))); }

int frameRows(const FrameGeometry& frame) { return wholePixels(frame.output.height()); }

LayerCanvas::LayerCanvas(const FrameGeometry& frame, const QRectF& paintBounds, CanvasExtent extent) {
  const int frameWidth = wholePixels(frame.output.width());
  frameHeight_ = frameRows(frame);
  if (frameWidth < 1 || frameHeight_ < 1 || !isFinite(paintBounds)) return;
  const QRectF b = paintBounds.normalized();
  // Rounded outwards, then cut to the frame: bounds from 10.4 to 50.2 become pixels 10 to 51. The
  // cut also keeps the int casts below in range.
  const double x0 = std::max(std::floor(b.left()), 0.0), x1 = std::min(std::ceil(b.right()), double(frameWidth));
  const double y0 = std::max(std::floor(b.top()), 0.0), y1 = std::min(std::ceil(b.bottom()), double(frameHeight_));
  // Returning before painter_ exists is what makes isNull true, for a fullFrame canvas too.
  if (x1 <= x0 || y1 <= y0) return;
  pixels_ = extent == CanvasExtent::fullFrame ? QRect(0, 0, frameWidth, frameHeight_)
                                              : QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
  // A layer of the same size as one drawn a moment ago (the same title in the next frame, or the
  // next of many titles) takes that one's pages instead of faulting fresh ones in.
  image_ = image::pooledImage(pixels_.size());
  if (image_.isNull()) return;
  // Painting blends with what is already there, so reused pages must be cleared first.
  image_.fill(Qt::transparent);
  painter_ = std::make_unique<QPainter>(&image_);
  painter_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  // Whole-pixel translation: the bitmap's pixels are exactly the frame bitmap's pixels there.
  painter_->translate(-pixels_.x(), -pixels_.y());
}

LayerCanvas::~LayerCanvas() = default;

// Needs a canvas that is not null, and works once: afterwards painter_ is gone. The painter must
// end before the image it paints on is moved out.
LayerBitmap LayerCanvas::finish() {
  painter_->end();
  painter_.reset();
  LayerBitmap out;
  out.image = std::move(image_);
  // The bitmap's bottom edge, measured up from the frame's: 1080 rows with pixels at y 100 and
  // height 50 give 930.
  out.origin = QPointF(pixels_.x(), frameHeight_ - (pixels_.y() + pixels_.height()));
  return out;
}

std::shared_ptr<const LayerBitmap> keptLayer(const QByteArray& key,
                                             const std::function<std::optional<LayerBitmap>()>& make) {
  static LockedCache<QByteArray, LayerBitmap> kept(0, kKeptLayerBytes);
  return kept.objectOrMake(
      key,
      [&]() -> std::shared_ptr<const LayerBitmap> {
        std::optional<LayerBitmap> made = make();
        return made ? std::make_shared<const LayerBitmap>(std::move(*made)) : nullptr;
      },
      [&key](const LayerBitmap& made) { return int64_t(made.image.sizeInBytes()) + key.size(); });
}

QRectF paintBounds(const QList<PaintedPath>& paths) {
  QRectF bounds;
  for (const PaintedPath& p : paths) {
    if (p.mode == QPainter::CompositionMode_Clear) continue;
    // Control points enclose their curve, so this may be too large but never too small.
    QRectF r = p.path.controlPointRect();
    if (p.pen.style() != Qt::NoPen) {
      QPainterPathStroker stroker(p.pen);
      // A cosmetic (zero-width) pen paints one device pixel wide.
      stroker.setWidth(std::max(p.pen.widthF(), 1.0));
      // United with the path's own rectangle because the stroke outline need not cover the filled
      // inside.
      r |= stroker.createStroke(p.path).controlPointRect();
    }
    bounds |= r.adjusted(-kAntialiasMargin, -kAntialiasMargin, kAntialiasMargin, kAntialiasMargin);
  }
  // With no painting paths this stays empty, and a LayerCanvas made from it is null.
  return bounds;
}

void paint(QPainter& painter, const QList<PaintedPath>& paths) {
  for (const PaintedPath& p : paths) {
    // Keeps one path's mode, pen and brush from leaking into the next. Order matters, as a
    // clearing path erases only what was painted before it.
    painter.save();
    painter.setCompositionMode(p.mode);
    painter.setPen(p.pen);
    painter.setBrush(p.brush);
    painter.drawPath(p.path);
    painter.restore();
  }
}

}  // namespace tovalen::overlay
