#include "ui/kit/icon_sheen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <cmath>

#include "ui/kit/glass.h"

namespace tovalen::IconSheen {

QImage sheenOver(const QImage& glyph) {
  // Composed pixel for pixel; the pixel ratio is put back at the end.
  QImage mask = glyph;
  mask.setDevicePixelRatio(1);
  QImage out(glyph.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    QLinearGradient g(0, 0, 0, glyph.height());
    g.setColorAt(0.0, QColor(255, 255, 255, 255));
    g.setColorAt(0.05, QColor::fromRgbF(1, 1, 1, 0.8f));
    g.setColorAt(0.1, QColor(255, 255, 255, 0));
    g.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(out.rect(), g);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(QPoint(0, 0), mask);
  }
  out.setDevicePixelRatio(glyph.devicePixelRatio());
  return out;
}

QImage styledGlyph(const QImage& glyphIn, const QColor& tint) {
  const double dpr = glyphIn.devicePixelRatio();
  QImage glyph = glyphIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  glyph.setDevicePixelRatio(1);  // composed pixel for pixel below
  const int margin = int(std::ceil(shadowMargin * dpr));
  const QSize full(glyph.width() + 2 * margin, glyph.height() + 2 * margin);
  const auto tinted = [&tint](double opacity) {
    QColor c = tint;
    c.setAlphaF(float(tint.alphaF() * opacity));
    return c;
  };

  // 1. The glyph's coverage filled with the gradient: a white top band, the tint with a sharp
  // step across the middle, the tint again at the bottom.
  QImage body(glyph.size(), QImage::Format_ARGB32_Premultiplied);
  body.fill(Qt::transparent);
  {
    QPainter p(&body);
    QLinearGradient g(0, 0, 0, glyph.height());
    g.setColorAt(0.0, Qt::white);
    g.setColorAt(0.1, QColor::fromRgbF(1, 1, 1, 0.9f));
    g.setColorAt(0.48, tinted(0.7));
    g.setColorAt(0.52, tinted(0.4));
    g.setColorAt(1.0, tinted(0.8));
    p.fillRect(body.rect(), g);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, glyph);
  }
  // 2. The shadow: the styled glyph's shape in black at 0.7, half a point soft, a point lower.
  QImage shadow(full, QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  {
    QPainter p(&shadow);
    p.drawImage(margin, margin + int(std::round(dpr)), body);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shadow.rect(), QColor::fromRgbF(0, 0, 0, 0.7f));
  }
  shadow.setDevicePixelRatio(dpr);
  glass::blur(shadow, 0.5);
  shadow = shadow.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  shadow.setDevicePixelRatio(1);

  // 3. The sheen over the top tenth, confined to the glyph.
  QImage out(full, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    p.drawImage(0, 0, shadow);
    p.drawImage(margin, margin, body);
    p.drawImage(margin, margin, sheenOver(glyph));
  }
  out.setDevicePixelRatio(dpr);
  return out;
}

QPixmap tintedGlassSymbol(const QString& symbol, double size, const QColor& tint, double dpr, Icons::Weight weight) {
  const QString key = QStringLiteral("glass-symbol:%1:%2@%3#%4/%5")
                          .arg(symbol)
                          .arg(size)
                          .arg(dpr)
                          .arg(tint.rgba64(), 0, 16)
                          .arg(int(weight));
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  const QPixmap glyphPixmap = Icons::pixmap(symbol, size, Qt::white, dpr, weight);
  if (glyphPixmap.isNull()) return {};
  QImage glyph = glyphPixmap.toImage();
  glyph.setDevicePixelRatio(dpr);
  QPixmap result = QPixmap::fromImage(styledGlyph(glyph, tint));
  QPixmapCache::insert(key, result);
  return result;
}

}  // namespace tovalen::IconSheen
