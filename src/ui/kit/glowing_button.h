// The glowing glass button of the icon and tool buttons: a dark glass tile with a gloss, a rim
// shading from white into the tint, a tinted glow that grows on hover and shrinks on press, a
// springy press (scale 0.91) and a dimmed look when disabled (its own flag or a container's).
// ShadowButton is the ready-made 32 x 32 (square) or 34 x 32 icon button in this style.
#pragma once

#include "ui/kit/glass_tile.h"
#include "ui/kit/halo.h"
#include "ui/kit/motion.h"

#include <QAbstractButton>

#include <functional>

namespace tovalen {

class GlowingProButton : public QAbstractButton, public GlassHalo {
  Q_OBJECT
 public:
  /// WIDTH: a finite value above 0 fixes the tile's width, anything else lets it stretch.
  /// HEIGHT: a finite value above 0, anything else means 28. FONTSIZE: the label's pixel size.
  GlowingProButton(const QColor& tintColor, double width, double height, double fontSize, QWidget* parent = nullptr);

  /// Shows the system symbol SYMBOL as the label, in COLOUR (the label keeps its own colour).
  void setSymbol(const QString& symbol, const QColor& colour = Qt::white);
  QString symbol() const { return symbol_; }
  /// The colour of the label (symbol or text).
  void setLabelColour(const QColor& colour);

  QColor tintColor() const { return tint_; }
  /// Changes the tint (wash, rim and glow) and repaints.
  void setTintColor(const QColor& tint);
  bool isHovered() const { return motion_->hovered(); }
  /// The tile, rim, glow and shadows of the current state.
  GlassTileLook look() const;
  /// 0.91 while pressed, 1 otherwise.
  double targetScale() const { return isDown() ? 0.91 : 1.0; }
  /// The tile's height: HEIGHT when it is a finite value above 0, else 28.
  int tileHeight() const { return tileHeight_; }
  /// An opacity over the whole button (tile, glow and label) while it is disabled, on top of the
  /// style's own disabled look; 1 unless set (the toolbars use 0.4).
  void setDisabledOpacity(double opacity);
  double disabledOpacity() const { return disabledOpacity_; }
  /// The opacity the button is drawn at now: disabledOpacity() while disabled, else 1.
  double drawnOpacity() const { return isEnabled() ? 1.0 : disabledOpacity_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void paintScaled(QPainter& p, const std::function<void(const GlassTileLook&, double)>& layer) const;

  QColor tint_;
  int fixedWidth_;  // 0: stretches
  int tileHeight_;
  double fontSize_;
  QString symbol_;
  QColor labelColour_ = Qt::white;
  double disabledOpacity_ = 1;
  ButtonMotion* motion_;
};

class ShadowButton : public GlowingProButton {
  Q_OBJECT
 public:
  /// A button that runs ACTION on click, showing SYMBOL (drawn at FONTSIZE) in a tile of 32 x 32
  /// when ISSQUARE, else 34 x 32.
  ShadowButton(const QColor& tint, double fontSize, bool isSquare, std::function<void()> action,
               const QString& symbol, const QString& accessibleName, QWidget* parent = nullptr);
  bool isSquare() const { return isSquare_; }

 private:
  bool isSquare_;
};

}  // namespace tovalen
