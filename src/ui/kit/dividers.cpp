/*
 * Paints the two-pixel divider lines. The base class draws both lines from its orientation and
 * opacity alone, and the derived classes only settle the thickness and how the length is found.
 * The dark line is filled afresh at each paint, while the blurred glow comes from the
 * application-wide pixmap cache, so dividers that agree in length, pixel ratio, opacity and
 * direction share one pixmap.
 */
#include "ui/kit/dividers.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

namespace tovalen {

GlowLine::GlowLine(Qt::Orientation orientation, double opacity, QWidget* parent)
    : QWidget(parent), orientation_(orientation), opacity_(opacity) {
  KitAccessibility::ensure();
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor GlowLine::darkColour() const { return QColor::fromRgbF(0, 0, 0, float(0.9 * opacity_)); }

QColor GlowLine::glowColour() const { return NamedColor::withOpacity(NamedColor::cyan(), 0.18 * opacity_); }

QSize GlowLine::sizeHint() const {
  // The length hint is 0 for a horizontal line, whose layout stretches it. A vertical one reports
  // its minimum height: 20 for a divider fixed at 20, and 0 for a flexible one with no minimum
  // set.
  return orientation_ == Qt::Horizontal ? QSize(0, 2) : QSize(2, std::max(0, minimumHeight()));
}

void GlowLine::paintEvent(QPaintEvent*) {
  if (opacity_ <= 0) return;
  QPainter p(this);
  const bool horizontal = orientation_ == Qt::Horizontal;
  const QRectF dark = horizontal ? QRectF(0, 0, width(), 1) : QRectF(0, 0, 1, height());
  const QRectF glow = horizontal ? QRectF(0, 1, width(), 1) : QRectF(1, 0, 1, height());
  p.fillRect(dark, darkColour());
  // The glow line softened by a blur of 0.5, drawn once per length, ratio and strength.
  const double dpr = glass::pixelRatio(p);
  // Everything that changes the glow's pixels has to be in the key, or a divider would be drawn
  // with another one's pixmap.
  const QString key = glass::cacheKey("divider-glow", glow.size(), dpr, {opacity_, double(horizontal)});
  QPixmap pm;
  // Room for the blur on each side; the draw below moves back by the same amount, so the line
  // itself still lands on the glow rectangle.
  const int pad = 2;
  if (!QPixmapCache::find(key, &pm)) {
    QImage image((QSizeF(glow.width() + 2 * pad, glow.height() + 2 * pad) * dpr).toSize(),
                 QImage::Format_RGBA8888_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the blur works on the image's pixels.
      QPainter ip(&image);
      ip.fillRect(QRectF(pad, pad, glow.width(), glow.height()), glowColour());
    }
    glass::blur(image, 0.5);
    pm = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pm);
  }
  // Drawn after the dark line, so the spill on that side tints it; the spill on the other side
  // falls outside the widget and is clipped.
  p.drawPixmap(glow.topLeft() - QPointF(pad, pad), pm);
}

GlowDivider::GlowDivider(double opacity, QWidget* parent) : GlowLine(Qt::Horizontal, opacity, parent) {
  setFixedHeight(2);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

VerticalGlowDivider::VerticalGlowDivider(int height, double opacity, QWidget* parent)
    : GlowLine(Qt::Vertical, opacity, parent) {
  setFixedSize(2, height);
}

FlexibleVerticalGlowDivider::FlexibleVerticalGlowDivider(double opacity, QWidget* parent)
    : GlowLine(Qt::Vertical, opacity, parent) {
  setFixedWidth(2);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

}  // namespace tovalen
