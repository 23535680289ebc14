// The titled glass card that groups one section of a sheet's controls. The title is shown in
// upper case; the stored title keeps the caller's letters.
#pragma once

#include "ui/kit/glass_tile.h"
#include "ui/kit/halo.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tovalen {

class SheetCard : public QWidget, public GlassHalo {
  Q_OBJECT
 public:
  explicit SheetCard(const QString& title, QWidget* parent = nullptr);

  QString title() const { return title_; }
  /// The label that shows the title.
  QLabel* titleLabel() const { return titleLabel_; }
  /// Adds WIDGET under the title and what was added before.
  void addContent(QWidget* widget);
  /// The column the content goes into (spacing 12), for callers that build layouts of their own.
  QVBoxLayout* contentLayout() const { return layout_; }

  /// The card's layers: base, cyan wash, gloss, glowing border, rim and shadows.
  static GlassTileLook look();

  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
  QLabel* titleLabel_;
  QVBoxLayout* layout_;
};

}  // namespace tovalen
