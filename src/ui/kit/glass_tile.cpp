/*
 * Builds the looks of the glass controls as plain values and paints them in two separate parts,
 * the tile and its shadows. The GlassLooks functions turn a state and a tint into a GlassTileLook;
 * the two paint functions render that look into a pixmap, keep it in QPixmapCache and draw it from
 * there. key() ties the two halves together: a field that changes the rendered pixels has to be
 * part of it, or a stale pixmap is drawn for the new value. Opacity is the exception, as it is
 * applied only when the pixmap is drawn.
 */
#include "ui/kit/glass_tile.h"

#include "ui/kit/theme.h"

#include <QPainter>
#include <QPixmapCache>

#include <cmath>

namespace tovalen {

namespace {

QColor clear() { return QColor::fromRgbF(1, 1, 1, 0); }
QColor tinted(const QColor& tint, double a) { return NamedColor::withOpacity(tint, a); }

// The brackets close off each list, so a stop that moves from the end of one list to the start of
// the next still changes the key.
void appendStops(QString& key, const glass::Stops& stops) {
  key += QLatin1Char('[');
  for (const glass::Stop& s : stops) {
    key += QString::number(s.at) + QLatin1Char(':') + QString::number(s.colour.rgba64(), 16) + QLatin1Char(';');
  }
  key += QLatin1Char(']');
}

}  // namespace

QString GlassTileLook::key() const {
  QString k = QString::number(radius) + QLatin1Char('|') + QString::number(wash.rgba64(), 16) + QLatin1Char('|') +
              QString::number(rimWidth) + QLatin1Char('|') + QString::number(rimBlur);
  appendStops(k, base);
  appendStops(k, gloss);
  appendStops(k, rim);
  appendStops(k, highlight);
  for (const glass::Shadow& s : shadows) {
    k += QStringLiteral("s%1,%2,%3,%4").arg(s.colour.rgba64(), 0, 16).arg(s.radius).arg(s.offset.x()).arg(s.offset.y());
  }
  return k;
}

namespace GlassLooks {

GlassTileLook button(const QColor& tintColor, bool en, bool hovered, bool pressed) {
  const QColor t = en ? tintColor : tinted(tintColor, 0.18);
  GlassTileLook l;
  l.radius = 10;
  l.base = {{0, NamedColor::grey(0.18)}, {1, NamedColor::grey(0.04)}};
  l.wash = tinted(t, hovered ? 0.12 : 0.05);
  l.gloss = {{0, Theme::white(en ? 0.38 : 0.14)}, {0.3, Theme::white(en ? 0.08 : 0.03)}, {0.55, clear()}};
  l.rim = {{0, Theme::white(en ? 0.7 : 0.2)}, {0.22, tinted(t, 0.95)}, {0.78, tinted(t, 0.85)}, {1.0, tinted(t, 0.28)}};
  l.rimWidth = 2;
  l.rimBlur = 1.5;
  l.highlight = {{0, Theme::white(en ? 0.55 : 0.15)}, {0.35, Theme::white(en ? 0.1 : 0.03)}, {0.6, clear()}};
  // Pressed wins over hovered: a button that is both gets a glow of 0.25 with radius 3, not 0.6
  // with radius 9. Disabled keeps the shadow entry, at opacity 0.
  const double glowOpacity = !en ? 0 : pressed ? 0.25 : hovered ? 0.6 : 0.4;
  const double glowRadius = pressed ? 3 : hovered ? 9 : 6;
  l.shadows = {{Theme::black(en ? 0.55 : 0.25), 1.5, {0, 1}},
               {tinted(t, glowOpacity), glowRadius, {0, 0}},
               {Theme::black(en ? 0.45 : 0.2), en ? 5.0 : 2.0, {0, en ? 3.0 : 1.0}}};
  l.opacity = en ? 1 : 0.45;
  return l;
}

GlassTileLook chip(const QColor& tint) {
  GlassTileLook l = button(tint, true, false, false);
  l.wash = tinted(tint, 0.07);
  return l;
}

GlassTileLook optionPill(bool selected, const QColor& tint) {
  GlassTileLook l;
  l.radius = 8;
  // A single stop makes paintGlassTile() take its flat-fill branch.
  l.base = selected ? glass::Stops{{0, tint}} : glass::Stops{{0, NamedColor::grey(0.2)}, {1, NamedColor::grey(0.06)}};
  l.wash = clear();
  l.gloss = {{0, Theme::white(selected ? 0.45 : 0.28)}, {0.35, Theme::white(selected ? 0.1 : 0.05)}, {0.6, clear()}};
  l.rim = selected ? glass::Stops{{0, Theme::white(0.8)}, {0.55, tinted(tint, 0.5)}, {1.0, tinted(tint, 0.3)}}
                   : glass::Stops{{0, Theme::white(0.45)}, {0.55, Theme::white(0.12)}, {1.0, Theme::white(0.05)}};
  l.rimWidth = 1.5;
  l.rimBlur = 1;
  l.highlight = {{0, Theme::white(selected ? 0.65 : 0.38)}, {0.4, Theme::white(0.08)}, {0.65, clear()}};
  l.shadows = {{Theme::black(0.55), 1.5, {0, 1}},
               selected ? glass::Shadow{tinted(tint, 0.45), 5, {0, 0}} : glass::Shadow{Theme::black(0.2), 2, {0, 0}},
               {Theme::black(0.4), 3, {0, 2}}};
  return l;
}

}  // namespace GlassLooks

void paintGlassTile(QPainter& p, const QRectF& rect, const GlassTileLook& look) {
  if (rect.isEmpty()) return;
  const double dpr = glass::pixelRatio(p);
  const int margin = 3;  // room for the rim's blur
  // The prefix keeps this apart from the shadows' pixmap, which shares the rest of the key for the
  // same size and look.
  const QString key = QStringLiteral("tile:%1x%2@%3:").arg(rect.width()).arg(rect.height()).arg(dpr) + look.key();
  QPixmap pm;
  if (!QPixmapCache::find(key, &pm)) {
    // A 32 by 32 tile becomes 38 by 38 with its margins, so 76 by 76 pixels at a ratio of 2.
    const QSizeF logical = rect.size() + QSizeF(2 * margin, 2 * margin);
    QImage image((logical * dpr).toSize(), QImage::Format_RGBA8888_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing);
      const QRectF r(margin, margin, rect.width(), rect.height());
      if (look.base.size() == 1) {
        glass::fill(ip, r, look.radius, look.base.front().colour);
      } else {
        glass::fill(ip, r, look.radius, QBrush(glass::vertical(r, look.base)));
      }
      if (look.wash.alpha() > 0) glass::fill(ip, r, look.radius, look.wash);
      glass::fill(ip, r, look.radius, QBrush(glass::vertical(r, look.gloss)));
      glass::strokeInsideBlurred(ip, r, look.radius, look.rimWidth, look.rim, look.rimBlur);
      glass::strokeInside(ip, r, look.radius, 0.75, QBrush(glass::vertical(r, look.highlight)));
    }
    pm = QPixmap::fromImage(image);
    // The local pm is what gets drawn below, so a pixmap that the cache refuses or evicts costs
    // only another rendering.
    QPixmapCache::insert(key, pm);
  }
  p.save();
  // Multiplied into the painter's own opacity, so a caller's fade, such as the hover layer of a
  // button, still counts.
  p.setOpacity(p.opacity() * look.opacity);
  p.drawPixmap(rect.topLeft() - QPointF(margin, margin), pm);
  p.restore();
}

void paintGlassShadows(QPainter& p, const QRectF& rect, const GlassTileLook& look) {
  if (rect.isEmpty()) return;
  const double dpr = glass::pixelRatio(p);
  const QString key = QStringLiteral("shadows:%1x%2@%3:").arg(rect.width()).arg(rect.height()).arg(dpr) + look.key();
  QPixmap pm;
  if (!QPixmapCache::find(key, &pm)) {
    pm = QPixmap::fromImage(glass::shadowImage(rect.size(), look.radius, look.shadows, dpr));
    QPixmapCache::insert(key, pm);
  }
  // Needed on a cache hit as well, since the pixmap alone does not tell where RECT starts inside
  // it.
  const int m = glass::shadowMargin(look.shadows);
  p.save();
  p.setOpacity(p.opacity() * look.opacity);
  p.drawPixmap(rect.topLeft() - QPointF(m, m), pm);
  p.restore();
}

}  // namespace tovalen
