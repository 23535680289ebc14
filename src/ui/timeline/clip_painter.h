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
#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include <functional>

class QPainter;

namespace tovalen {

class ClipPainter {
 public:
  /// Paints a clip's media strip (filmstrip, waveform or picture) between its back chrome and
  /// its front chrome, in the clip's rectangle.
  using StripHook = std::function<void(QPainter& p, const EditorTrack& track, const QRectF& rect)>;
  /// Whether a track has a strip to paint (a clip without one is drawn in one pass).
  using StripTest = std::function<bool(const EditorTrack& track)>;

  struct State {
    bool selected = false;
    bool primary = false;
  };

  ClipPainter();

  /// Draws TRACK in RECT (lane-area coordinates, already at least the minimum width) at PPS.
  void paint(QPainter& p, const EditorTrack& track, const QRectF& rect, State state, double pps, double dpr);
  void setStripHook(StripTest hasStrip, StripHook hook) {
    hasStrip_ = std::move(hasStrip);
    stripHook_ = std::move(hook);
    chrome_.clear();
  }
  /// Drops cached chrome (the palette or the ratio changed); it is drawn again on demand.
  void clearCache() {
    chrome_.clear();
    symbols_.clear();
    labels_.clear();
    pillRatio_ = 0;
  }
  /// Forgets the labels of tracks that are gone (after the tracks changed).
  void keepLabelsOf(const QSet<QUuid>& ids);
  /// Number of chrome images drawn so far (a cache that works keeps this small).
  int chromeImagesDrawn() const { return chromeImagesDrawn_; }

  /// Points the chrome reaches past a clip's rectangle (its shadows and glows).
  static constexpr int kMargin = 6;
  /// Width of each cap: the corner and the shadow margin.
  static constexpr int kCap = kMargin + 8;

 private:
  struct Chrome {
    QImage image;  // (2 x kCap + middle) x (height + 2 x kMargin) points at the ratio
    double middle = 0;  // points of the stretchable middle column (0: drawn whole, narrow clip)
  };
  enum class Layers { Back, Front, Both };
  const Chrome& chrome(Layers layers, const QColor& colour, bool visible, State state, double dpr, int narrowWidth);
  /// Draws C stretched over RECT; LEFTONLY draws only the left cap (the accent bar).
  void drawChrome(QPainter& p, const Chrome& c, const QRectF& rect, bool leftOnly = false);
  void paintLabel(QPainter& p, const EditorTrack& track, const QRectF& rect, double width, double dpr);
  /// A symbol's picture at DPR, kept here so that drawing one costs no lookup by name.
  const QPixmap& symbol(const QString& name, double size, const QColor& colour, double dpr);

  /// What the label of one clip looks like, kept while its texts stay the same.
  struct Label {
    QString name;
    QStaticText nameText;
    double nameWidth = 0;
    QString duration;
    QStaticText durationText;
    double durationWidth = 0;
    QStringList symbols;
    QString elided;  // the name cut to ELIDEDWIDTH
    QStaticText elidedText;
    int elidedWidth = -1;
  };
  Label& label(const EditorTrack& track, const std::optional<QString>& duration);

  QHash<quint64, Chrome> chrome_;
  QHash<QString, QPixmap> symbols_;
  QHash<QUuid, Label> labels_;
  QImage pill_[2];  // the label's rounded background, shown and hidden, at pillRatio_
  double pillRatio_ = 0;
  StripHook stripHook_;
  StripTest hasStrip_;
  QFont nameFont_;
  QFont smallFont_;
  int chromeImagesDrawn_ = 0;
};

}  // namespace tovalen
