/*
 * Wraps a content widget in a faintly shaded rounded tile with an outline and a soft shadow. The
 * shadow lies outside the widget's own rectangle, so it is drawn separately by paintHalo(), from a
 * pixmap cached by size and ratio, while paintEvent() draws the tile and then the halos of the
 * children.
 */
#include "ui/kit/glass_pill.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmapCache>

namespace tovalen {

namespace {
constexpr double kRadius = 8;
}

GlassPill::GlassPill(QWidget* content, QWidget* parent) : QWidget(parent), GlassHalo(this), content_(content) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(0);
  if (content_) layout->addWidget(content_);
  GlassHalo::setPaintsChildHalos(this);
}

glass::Shadows GlassPill::shadows() { return {{QColor::fromRgbF(0, 0, 0, 0.4f), 3, {0, 2}}}; }

void GlassPill::paintHalo(QPainter& p) const {
  const double dpr = glass::pixelRatio(p);
  // Size and ratio are enough for the key because the radius and the shadow are constants; a
  // shadow that varied between pills would have to be added.
  const QString key = glass::cacheKey("pill-shadow", size(), dpr, {});
  QPixmap pm;
  if (!QPixmapCache::find(key, &pm)) {
    pm = QPixmap::fromImage(glass::shadowImage(size(), kRadius, shadows(), dpr));
    QPixmapCache::insert(key, pm);
  }
  // The margin is 8, so a 100 x 32 pill has a 116 x 48 image starting at (-8, -8). The painter
  // must therefore not be clipped to the pill.
  const int m = haloMargin();
  p.drawPixmap(QPointF(-m, -m), pm);
}

int GlassPill::haloMargin() const { return glass::shadowMargin(shadows()); }

void GlassPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QLinearGradient diagonal(r.topLeft(), r.bottomRight());
  diagonal.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.06f));
  diagonal.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.15f));
  glass::fill(p, r, kRadius, QBrush(diagonal));
  // The centred outline straddles the edge; half a pixel in keeps it whole inside Qt's clip.
  const QRectF line = r.adjusted(0.5, 0.5, -0.5, -0.5);
  // The shading spans the whole tile, not the slightly smaller outline, and fades from white at
  // the top to black at the bottom.
  glass::strokeCentred(p, line, kRadius, 1,
                       QBrush(glass::vertical(r, {{0, QColor::fromRgbF(1, 1, 1, 0.15f)},
                                                 {1, QColor::fromRgbF(0, 0, 0, 0.3f)}})));
  GlassHalo::paintChildHalos(this, p);
}

}  // namespace tovalen
