// Draws clips for the lane area. The chrome of a clip (body gradient, gloss, shade, rim and
// shadows behind; the accent bar and the selection ring in front) depends only on its colour,
// its state and the device pixel ratio, and its gradients run from top to bottom, so it is drawn
// once into an image per key and laid out in three slices: the left and right caps as they are,
// the middle stretched to the clip's width. Clips narrower than the two caps get an image of their
// own width. The label pill, the icons and the keyframe span are drawn per clip; the label only
// where it fits, elided where it is cut.
#pragma once

#include "model/editor_track.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace tovalen {

class ClipPainter {
 public:
  /// Paints a clip's media strip (filmstrip, waveform or picture) between its back chrome and
  /// its front chrome, in the clip's rectangle.
  using StripHook = std::function<void(QPainter& p, const EditorTrack& track, const QRectF& rect)>;

  struct State {
    bool selected = false;
    bool primary = false;
  };

  ClipPainter();

  /// Draws TRACK in RECT (lane-area coordinates, already at least the minimum width) at PPS.
  void paint(QPainter& p, const EditorTrack& track, const QRectF& rect, State state, double pps, double dpr);
  void setStripHook(StripHook hook) { stripHook_ = std::move(hook); }
  /// Drops cached chrome (the palette or the ratio changed); it is drawn again on demand.
  void clearCache() { chrome_.clear(); }
  /// Number of chrome images drawn so far (a cache that works keeps this small).
  int chromeImagesDrawn() const { return chromeImagesDrawn_; }

  /// Points the chrome reaches past a clip's rectangle (its shadows and glows).
  static constexpr int kMargin = 10;
  /// Width of each cap: the corner and the shadow margin.
  static constexpr int kCap = kMargin + 8;

 private:
  struct Chrome {
    QImage image;  // (2 x kCap + middle) x (height + 2 x kMargin) points at the ratio
    double middle = 0;  // points of the stretchable middle column (0: drawn whole, narrow clip)
  };
  const Chrome& chrome(bool front, const QColor& colour, bool visible, State state, double dpr, int narrowWidth);
  void drawChrome(QPainter& p, const Chrome& c, const QRectF& rect);
  void paintLabel(QPainter& p, const EditorTrack& track, const QRectF& rect, double width);

  QHash<QString, Chrome> chrome_;
  StripHook stripHook_;
  QFont nameFont_;
  QFont smallFont_;
  int chromeImagesDrawn_ = 0;
};

}  // namespace tovalen
