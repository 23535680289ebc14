// The glowing button of a long action (an analysis, a synthesis): its label is a symbol, a
// symbol and a title, or while the action runs a small spinning progress indicator in place of
// the label. A busy button takes no click; assistive technology reads it as a push button that
// is busy and not enabled, and presses it through its press action.
#pragma once

#include "ui/kit/glowing_button.h"

class QVariantAnimation;

namespace tovalen {

class BusyButton : public GlowingProButton {
  Q_OBJECT
 public:
  /// How the label sits in the button.
  enum class LabelAlignment { centre, leading };

  /// A button named NAME for assistive technology whose label is SYMBOL (may be empty) followed
  /// by TITLE (may be empty), tinted TINT, stretching, HEIGHT high, the title at FONTSIZE.
  BusyButton(const QString& name, const QString& symbol, const QString& title, const QColor& tint, double height,
             double fontSize, LabelAlignment alignment = LabelAlignment::centre, QWidget* parent = nullptr);

  /// Shows the progress indicator in place of the label and refuses clicks while BUSY.
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  /// Whether the button takes a click when not busy.
  void setAvailable(bool available);
  bool isAvailable() const { return available_; }
  QString title() const { return title_; }
  QString labelSymbol() const { return labelSymbol_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void applyEnabled();
  QString title_;
  QString labelSymbol_;
  LabelAlignment alignment_;
  double titleSize_;
  bool busy_ = false;
  bool available_ = true;
  double spinAngle_ = 0;
  QVariantAnimation* spin_;
};

}  // namespace tovalen
