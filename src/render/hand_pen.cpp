#include "render/hand_pen.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>

namespace tovalen {

namespace {

constexpr int kSide = 400;

// A rounded stroke from A to B, WIDTH thick, in FILL with an outline of OUTLINE.
void capsule(QPainter& p, QPointF a, QPointF b, double width, const QColor& fill, const QColor& outline) {
  p.setPen(QPen(outline, width + 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(a, b);
  p.setPen(QPen(fill, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(a, b);
}

QImage drawHandPen() {
  QImage image(kSide, kSide, QImage::Format_RGBA8888_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor skin(241, 194, 140), skinShade(214, 160, 110), skinLine(150, 98, 60);
  const QColor sleeve(52, 84, 140), sleeveLine(28, 48, 86), cuff(236, 238, 242);

  // The arm in its sleeve, leaving at the lower right.
  capsule(p, QPointF(300, 318), QPointF(470, 470), 150, sleeve, sleeveLine);
  capsule(p, QPointF(262, 282), QPointF(292, 310), 140, cuff, sleeveLine);

  // The palm and the curled fingers under the pen.
  p.setPen(QPen(skinLine, 4));
  p.setBrush(skin);
  p.drawEllipse(QPointF(205, 235), 82, 66);
  capsule(p, QPointF(126, 196), QPointF(196, 246), 34, skinShade, skinLine);
  capsule(p, QPointF(146, 226), QPointF(214, 268), 34, skinShade, skinLine);

  // The pen, from its tip at (20, 100) down and to the right.
  const QPointF tip(0.05 * kSide, 0.25 * kSide);
  p.save();
  p.translate(tip);
  p.rotate(38);
  QPainterPath nib;
  nib.moveTo(0, 0);
  nib.lineTo(34, -10);
  nib.lineTo(34, 10);
  nib.closeSubpath();
  p.setPen(QPen(QColor(60, 60, 66), 2));
  p.setBrush(QColor(196, 198, 206));
  p.drawPath(nib);
  p.setBrush(QColor(30, 30, 36));
  p.drawRoundedRect(QRectF(34, -12, 240, 24), 8, 8);
  p.setBrush(QColor(200, 160, 60));
  p.drawRect(QRectF(60, -12, 10, 24));
  p.restore();

  // Thumb and index finger gripping the pen.
  capsule(p, QPointF(112, 176), QPointF(190, 212), 32, skin, skinLine);
  capsule(p, QPointF(96, 138), QPointF(200, 196), 34, skin, skinLine);
  p.setPen(QPen(skinLine, 3));
  p.setBrush(QColor(250, 222, 200));
  p.drawEllipse(QPointF(102, 140), 9, 7);  // the fingernail
  p.end();
  return image;
}

}  // namespace

const QImage& handPenImage() {
  static const QImage image = drawHandPen();
  return image;
}

}  // namespace tovalen
