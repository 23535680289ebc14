// The glass chip: any content wrapped in a dark glass tile with a gloss, a rim that shades from
// white into a tint, and a tinted glow (padding 12 left and right, 6 top and bottom).
#pragma once

#include "ui/kit/glass_tile.h"
#include "ui/kit/halo.h"

#include <QWidget>

namespace tovalen {

class GlassChip : public QWidget, public GlassHalo {
  Q_OBJECT
 public:
  /// Wraps CONTENT (may be null: an empty chip is the padding alone).
  explicit GlassChip(QWidget* content, const QColor& tint, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QColor tint() const { return tint_; }
  GlassTileLook look() const { return GlassLooks::chip(tint_); }

  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* content_;
  QColor tint_;
};

}  // namespace tovalen
