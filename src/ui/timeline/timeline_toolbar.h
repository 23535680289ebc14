// The timeline's floating toolbar: the snap toggle, zoom out, the zoom slider, zoom in and zoom to
// fit, on a rounded dark glass background with a soft shadow. The buttons are the kit's glowing
// buttons labelled with glass symbols (the toolbar icons' gradient, shadow and sheen).
#pragma once

#include "ui/kit/glowing_button.h"

#include <QImage>
#include <QWidget>

namespace tovalen {

class TimelineViewState;
class VideoGlassSlider;

/// A glowing button whose label is a glass symbol in a tint.
class GlassSymbolButton : public GlowingProButton {
  Q_OBJECT
 public:
  GlassSymbolButton(const QString& symbol, double symbolSize, QWidget* parent = nullptr);
  /// The button's tile tint and the symbol's tint.
  void setTints(const QColor& tile, const QColor& label);
  QString glassSymbol() const { return symbol_; }
  QColor labelTint() const { return labelTint_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  double symbolSize_;
  QColor labelTint_ = Qt::white;
};

class TimelineToolbar : public QWidget {
  Q_OBJECT
 public:
  explicit TimelineToolbar(TimelineViewState& state, QWidget* parent = nullptr);

  GlassSymbolButton* snapButton() const { return snap_; }
  GlassSymbolButton* zoomOutButton() const { return zoomOut_; }
  GlassSymbolButton* zoomInButton() const { return zoomIn_; }
  GlassSymbolButton* fitButton() const { return fit_; }
  VideoGlassSlider* zoomSlider() const { return slider_; }

  /// Points the shadow reaches around the toolbar's body.
  static constexpr int kShadowMargin = 12;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  void paintBackground(QPainter& p) const;

  TimelineViewState& state_;
  GlassSymbolButton* snap_;
  GlassSymbolButton* zoomOut_;
  VideoGlassSlider* slider_;
  GlassSymbolButton* zoomIn_;
  GlassSymbolButton* fit_;
  QImage background_;
};

}  // namespace tovalen
