// The compact text button: a plain, a prominent (accent fill, black text) and a destructive (red
// text) variant, with a hover fill and a springy press.
#pragma once

#include "ui/kit/motion.h"

#include <QAbstractButton>

namespace tovalen {

class ProTextButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ProTextButton(const QString& text, bool isProminent = false, bool destructive = false,
                         QWidget* parent = nullptr);

  bool isProminent() const { return isProminent_; }
  bool destructive() const { return destructive_; }
  bool isHovered() const { return motion_->hovered(); }

  /// The colours of the current state (not of a frame part-way through a fade).
  QColor textColour() const;
  QColor fillColour() const;
  QColor strokeColour() const;
  /// 0.95 while pressed, 1 otherwise.
  double targetScale() const { return isDown() ? 0.95 : 1.0; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool isProminent_;
  bool destructive_;
  ButtonMotion* motion_;
};

}  // namespace tovalen
