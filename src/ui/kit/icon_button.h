// A plain button that shows only a symbol (no bezel, no background): the sheets' close button.
// Its accessible name is the help text a sighted user reads from the tool tip.
#pragma once

#include <QAbstractButton>

namespace tovalen {

class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconButton(const QString& symbol, double size, const QColor& colour, const QString& accessibleName,
             QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  QColor colour() const { return colour_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  double size_;
  QColor colour_;
};

}  // namespace tovalen
