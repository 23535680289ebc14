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
  QImage glyph = glyphPixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  glyph.setDevicePixelRatio(1);  // composed pixel for pixel below
  const int margin = int(std::ceil(shadowMargin * dpr));
  const QSize full(glyph.width() + 2 * margin, glyph.height() + 2 * margin);

  // The glyph in a gradient from white into the tint, rising in opacity towards
  // the bottom.
  QImage body(glyph.size(), QImage::Format_ARGB32_Premultiplied);
  body.fill(Qt::transparent);
  {
    QPainter p(&body);
    QLinearGradient g(0, 0, 0, glyph.height());
    g.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.95f));
    g.setColorAt(1, tint);
    p.fillRect(body.rect(), g);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, glyph);
  }
  // A soft dark shadow of the glyph, a point lower.
  QImage shadow(full, QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  {
    QPainter p(&shadow);
    p.drawImage(margin, margin + int(std::round(dpr)), glyph);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shadow.rect(), QColor::fromRgbF(0, 0, 0, 0.45f));
  }
  shadow.setDevicePixelRatio(dpr);
  glass::blur(shadow, 1.5);
  shadow = shadow.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  shadow.setDevicePixelRatio(1);

  QImage out(full, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    QPainter p(&out);
    p.drawImage(0, 0, shadow);
    p.drawImage(margin, margin, body);
    QImage sheen = sheenOver(glyph);
    p.drawImage(margin, margin, sheen);
  }
  out.setDevicePixelRatio(dpr);
  QPixmap result = QPixmap::fromImage(out);
  QPixmapCache::insert(key, result);
  return result;
}

}  // namespace tovalen::IconSheen
