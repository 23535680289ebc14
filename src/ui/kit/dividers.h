// Divider lines: a one-pixel black line with a faint, softened cyan line beside it (below a
// horizontal divider, right of a vertical one), two pixels thick in all.
#pragma once

#include <QWidget>

namespace tovalen {

class GlowLine : public QWidget {
  Q_OBJECT
 public:
  /// The dark line's colour (black at 0.9 x opacity) and the glow line's (cyan at 0.18 x opacity).
  QColor darkColour() const;
  QColor glowColour() const;
  double lineOpacity() const { return opacity_; }
  QSize sizeHint() const override;

 protected:
  GlowLine(Qt::Orientation orientation, double opacity, QWidget* parent);
  void paintEvent(QPaintEvent*) override;

 private:
  Qt::Orientation orientation_;
  double opacity_;
};

/// Horizontal: height 2, the width offered.
class GlowDivider : public GlowLine {
  Q_OBJECT
 public:
  explicit GlowDivider(double opacity = 1, QWidget* parent = nullptr);
};

/// Vertical of a fixed HEIGHT: width 2.
class VerticalGlowDivider : public GlowLine {
  Q_OBJECT
 public:
  VerticalGlowDivider(int height, double opacity = 1, QWidget* parent = nullptr);
};

/// Vertical, as high as its container offers: width 2.
class FlexibleVerticalGlowDivider : public GlowLine {
  Q_OBJECT
 public:
  explicit FlexibleVerticalGlowDivider(double opacity = 1, QWidget* parent = nullptr);
};

}  // namespace tovalen
