/*
 * Lays out one content widget inside the chip's padding and paints the glass behind it. The tile,
 * the halo and the halo's margin all take their values from look(), so they change together.
 */
#include "ui/kit/glass_chip.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tovalen {

GlassChip::GlassChip(QWidget* content, const QColor& tint, QWidget* parent)
    : QWidget(parent), GlassHalo(this), content_(content), tint_(tint) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(0);
  if (content_) layout->addWidget(content_);
  // The chip keeps to its size hint: content of 80 x 16 makes a chip of 104 x 28.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  GlassHalo::setPaintsChildHalos(this);
}

void GlassChip::paintHalo(QPainter& p) const { paintGlassShadows(p, QRectF(rect()), look()); }

int GlassChip::haloMargin() const { return glass::shadowMargin(look().shadows); }

void GlassChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintGlassTile(p, QRectF(rect()), look());
  GlassHalo::paintChildHalos(this, p);
}

}  // namespace tovalen
