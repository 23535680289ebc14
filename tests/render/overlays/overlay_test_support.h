// Helpers of the overlay tests: tracks of each kind, frames, and reading pixels back.
#pragma once

#include "render/frame_geometry.h"
#include "render/overlay_canvas.h"
#include "render/overlay_layers.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>

#include <array>
#include <cstring>
#include <optional>

namespace tovalen::overlaytest {

/// A frame of W x H showing a project of PW x PH.
inline FrameGeometry frameOf(double w, double h, double pw, double ph) { return FrameGeometry::make({w, h}, {pw, ph}); }
/// A 320 x 180 frame of a 320 x 180 project (k = 1).
inline FrameGeometry smallFrame() { return frameOf(320, 180, 320, 180); }

/// A text track of TEXT with a box of BOX (fractions) at the canvas centre.
inline EditorTrack textTrack(const QString& text, double fontSize = 24, QSizeF box = {0.6, 0.3}) {
  EditorTrack t;
  t.textPayload = text;
  t.fontSize = fontSize;
  t.fontName = QStringLiteral("DejaVuSans-Bold");
  t.boxSize = box;
  return t;
}

/// A shape track of TYPE with opaque red fill, opaque blue outline of WIDTH and the given box.
inline EditorTrack shapeTrack(ShapeType type, double width, QSizeF box = {0.5, 0.4}) {
  EditorTrack t;
  t.shapePayload = ShapePayload(type, RGBColor{1, 0, 0, 1}, RGBColor{0, 0, 1, 1}, width, 0, false);
  t.boxSize = box;
  return t;
}

/// A drawing track with one stroke of TOOL through POINTS (lists of numbers), opaque green.
inline DrawingStroke stroke(DrawingTool tool, double width, QList<DrawingPointValues> points,
                            RGBColor colour = RGBColor{0, 1, 0, 1}) {
  return DrawingStroke(QUuid::createUuid(), tool, colour, width, std::move(points));
}
inline EditorTrack drawingTrack(QList<DrawingStroke> strokes) {
  EditorTrack t;
  t.drawingPayload = DrawingPayload{std::move(strokes)};
  return t;
}

/// An emoji track of TEXT, box width WIDTH, animated by ANIMATION.
inline EditorTrack emojiTrack(const QString& text, double width = 0.3, TrackAnimation animation = TrackAnimation::none) {
  EditorTrack t;
  t.emojiPayload = EmojiPayload(text, animation, 1);
  t.boxSize = {width, width};
  return t;
}

/// TIME as seconds at timescale 600.
inline MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

/// The frame of W x H (transparent) with LAYER placed as the compositor places it; its animation
/// applied when APPLYTRANSFORM.
inline QImage placed(const LayerBitmap& layer, int w, int h, bool applyTransform = false) {
  QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  if (applyTransform && layer.transform) {
    // The map is in frame space (y up); the painter's y runs down.
    const QTransform flip(1, 0, 0, -1, 0, h);
    p.setTransform(flip * *layer.transform * flip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
  }
  p.drawImage(QPointF(layer.origin.x(), h - layer.origin.y() - layer.image.height()), layer.image);
  return out;
}

/// The rectangle of pixels whose alpha is above THRESHOLD; empty when there are none.
inline QRect inkRect(const QImage& img, int threshold = 0) {
  QRect r;
  for (int y = 0; y < img.height(); ++y) {
    const uchar* row = img.constScanLine(y);
    for (int x = 0; x < img.width(); ++x)
      if (row[4 * x + 3] > threshold) r |= QRect(x, y, 1, 1);
  }
  return r;
}

/// The four bytes (premultiplied r, g, b, a) of pixel (X, Y), Y counted from the top.
inline std::array<int, 4> pixel(const QImage& img, int x, int y) {
  const uchar* p = img.constScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

/// Same size and the very same bytes.
inline bool samePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

/// Same pixels, same place, same animation.
inline bool sameLayer(const std::optional<LayerBitmap>& a, const std::optional<LayerBitmap>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->origin == b->origin && a->transform == b->transform && samePixels(a->image, b->image);
}

}  // namespace tovalen::overlaytest
