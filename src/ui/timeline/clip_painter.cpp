#include "ui/timeline/clip_painter.h"

#include "ui/kit/glass.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"
#include "ui/timeline/timeline_rules.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovalen {

using namespace timeline;

namespace {

constexpr double kRadius = 8;

QColor alpha(QColor c, double a) {
  c.setAlphaF(float(c.alphaF() * a));
  return c;
}

QFont monoFont(int pixels, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

// The back layers of a clip's look in RECT: shadows, body, gloss, shade and rim.
void paintBack(QPainter& p, const QRectF& r, const QColor& c, bool visible, bool selected, double dpr) {
  const glass::Shadows shadows{{alpha(Qt::black, 0.55), 4, {0, 3}}, {alpha(c, 0.2), 6, {0, 0}}};
  const int m = glass::shadowMargin(shadows);
  p.drawImage(r.topLeft() - QPointF(m, m), glass::shadowImage(r.size(), kRadius, shadows, dpr));
  p.save();
  p.setOpacity(visible ? 1.0 : 0.3);
  glass::fill(p, r, kRadius, glass::vertical(r, {{0, alpha(c, 0.9)}, {0.45, alpha(c, 0.55)}, {1, alpha(c, 0.22)}}));
  p.restore();
  glass::fill(p, r, kRadius,
              glass::vertical(r, {{0, alpha(Qt::white, 0.32)}, {0.25, alpha(Qt::white, 0.10)}, {0.5, Qt::transparent}}));
  glass::fill(p, r, kRadius, glass::vertical(r, {{0.7, Qt::transparent}, {1, alpha(Qt::black, 0.35)}}));
  glass::strokeInside(p, r, kRadius, 0.75,
                      glass::vertical(r, {{0, alpha(Qt::white, selected ? 0.0 : 0.55)}, {0.5, alpha(c, 0.4)},
                                          {1, alpha(Qt::black, 0.5)}}));
}

// The front layers: the accent bar along the left edge and, when selected, the ring.
void paintFront(QPainter& p, const QRectF& r, const QColor& c, ClipPainter::State state, double dpr) {
  const QRectF bar(r.left(), r.top(), 2, r.height());
  const glass::Shadows glow{{alpha(c, 0.55), 3, {0, 0}}};
  const int m = glass::shadowMargin(glow);
  p.drawImage(bar.topLeft() - QPointF(m, m), glass::shadowImage(bar.size(), 2, glow, dpr));
  glass::fill(p, bar, 2, glass::vertical(bar, {{0, alpha(c, 0.95)}, {1, alpha(c, 0.4)}}));
  if (!state.selected) return;
  const QColor accent = Theme::accent();
  glass::strokeInsideBlurred(p, r, kRadius, state.primary ? 1.5 : 1.0,
                             {{0, alpha(accent, 0.9)}, {1, alpha(accent, 0.9)}}, 1.5);
  // The thin ring with its glow: the glow is the ring's own shape blurred.
  QImage ring((r.size() + QSizeF(24, 24)).toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
  ring.setDevicePixelRatio(dpr);
  ring.fill(Qt::transparent);
  {
    QPainter rp(&ring);
    rp.setRenderHint(QPainter::Antialiasing);
    glass::strokeInside(rp, QRectF(QPointF(12, 12), r.size()), kRadius, 0.75, accent);
  }
  QImage glowImage = ring;
  {
    QPainter gp(&glowImage);
    gp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    gp.fillRect(QRectF(QPointF(0, 0), r.size() + QSizeF(24, 24)), alpha(accent, state.primary ? 0.7 : 0.35));
  }
  glass::blur(glowImage, state.primary ? 6 : 3);
  glowImage.setDevicePixelRatio(dpr);
  p.drawImage(r.topLeft() - QPointF(12, 12), glowImage);
  p.drawImage(r.topLeft() - QPointF(12, 12), ring);
}

}  // namespace

ClipPainter::ClipPainter() : nameFont_(monoFont(10, QFont::Medium)), smallFont_(monoFont(9, QFont::Normal)) {}

const ClipPainter::Chrome& ClipPainter::chrome(bool front, const QColor& colour, bool visible, State state, double dpr,
                                               int narrowWidth) {
  const QString key = glass::cacheKey(front ? "clip-front" : "clip-back", QSizeF(narrowWidth, kLayerHeight), dpr,
                                      {double(visible), double(state.selected), double(state.primary)}, {colour});
  auto it = chrome_.find(key);
  if (it != chrome_.end()) return *it;
  Chrome c;
  c.middle = narrowWidth > 0 ? 0 : 2;
  const double bodyWidth = narrowWidth > 0 ? narrowWidth : 2 * (kCap - kMargin) + c.middle;
  const QSizeF size(bodyWidth + 2 * kMargin, kLayerHeight + 2 * kMargin);
  c.image = QImage((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  c.image.setDevicePixelRatio(dpr);
  c.image.fill(Qt::transparent);
  {
    QPainter p(&c.image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(kMargin, kMargin, bodyWidth, kLayerHeight);
    if (front) {
      paintFront(p, body, colour, state, dpr);
    } else {
      paintBack(p, body, colour, visible, state.selected, dpr);
    }
  }
  ++chromeImagesDrawn_;
  return *chrome_.insert(key, std::move(c));
}

void ClipPainter::drawChrome(QPainter& p, const Chrome& c, const QRectF& rect) {
  const double dpr = c.image.devicePixelRatio();
  const QRectF outer = rect.adjusted(-kMargin, -kMargin, kMargin, kMargin);
  if (c.middle <= 0) {
    p.drawImage(outer.topLeft(), c.image);
    return;
  }
  const double h = outer.height();
  const double capPx = kCap * dpr;
  const double midPx = c.middle * dpr;
  const double hPx = c.image.height();
  p.drawImage(QRectF(outer.left(), outer.top(), kCap, h), c.image, QRectF(0, 0, capPx, hPx));
  p.drawImage(QRectF(outer.left() + kCap, outer.top(), rect.width() - 2 * (kCap - kMargin), h), c.image,
              QRectF(capPx + midPx * 0.25, 0, midPx * 0.5, hPx));
  p.drawImage(QRectF(outer.right() - kCap, outer.top(), kCap, h), c.image, QRectF(capPx + midPx, 0, capPx, hPx));
}

void ClipPainter::paint(QPainter& p, const EditorTrack& track, const QRectF& rawRect, State state, double pps,
                        double dpr) {
  // Whole device pixels, so that the slices meet without seams.
  const auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
  const QRectF rect(snap(rawRect.left()), rawRect.top(), std::max(snap(rawRect.width()), 1.0 / dpr),
                    rawRect.height());
  const QColor colour = clipFillColour(track, state.selected);
  const int narrow = rect.width() < 2 * (kCap - kMargin) + 2 ? int(std::ceil(rect.width())) : 0;
  const QRectF drawn = narrow > 0 ? QRectF(rect.topLeft(), QSizeF(narrow, rect.height())) : rect;

  drawChrome(p, chrome(false, colour, track.isVisible, state, dpr, narrow), drawn);
  if (stripHook_) stripHook_(p, track, rect);
  drawChrome(p, chrome(true, colour, true, state, dpr, narrow), drawn);

  paintLabel(p, track, rect, rawRect.width());

  if (track.volume == 0.0f) {
    const double side = 10;
    Icons::paint(p, QStringLiteral("speaker.slash.fill"), QRectF(rect.right() - 4 - side, rect.top() + 4, side, side),
                 Qt::white);
  }
  if (track.linkedTrackID) {
    const double side = 8;
    Icons::paint(p, QStringLiteral("link"),
                 QRectF(rect.right() - 4 - side, rect.bottom() - 4 - side, side, side), alpha(Qt::white, 0.5));
  }
  if (const auto span = keyframeSpan(track, pps)) {
    const QRectF bar(rect.left() + span->x, rect.bottom() - 3, span->width, 3);
    p.fillRect(bar.translated(0, -1), alpha(NamedColor::yellow(), 0.25));
    p.fillRect(bar, NamedColor::yellow());
  }
}

void ClipPainter::paintLabel(QPainter& p, const EditorTrack& track, const QRectF& rect, double width) {
  // The pill sits 6 points in and 4 down; it needs room for a few characters or is left out.
  const double room = rect.width() - 6 - 4;
  if (room < 16) return;
  const QStringList symbols = clipKindSymbols(track);
  const QString name = clipName(track);
  const auto duration = clipDurationLabel(track, width);
  const QFontMetricsF nameMetrics(nameFont_);
  const QFontMetricsF smallMetrics(smallFont_);

  const double pad = 5;
  const double gap = 4;
  double content = symbols.size() * (9 + gap);
  const double nameWidth = nameMetrics.horizontalAdvance(name);
  const double durationWidth = duration ? smallMetrics.horizontalAdvance(*duration) : 0;
  const double fullWidth = content + nameWidth + (duration ? gap + durationWidth : 0);
  const double maxContent = room - 2 * pad;
  const bool cut = fullWidth > maxContent;
  const double pillHeight = nameMetrics.height() + 4;
  const QRectF pill(rect.left() + 6, rect.top() + 4, std::min(fullWidth, maxContent) + 2 * pad, pillHeight);

  p.save();
  p.setOpacity(track.isVisible ? 1.0 : 0.5);
  glass::fill(p, pill, 3, alpha(Qt::black, 0.5));
  glass::strokeInside(p, pill, 3, 0.5, alpha(Qt::white, 0.1));
  if (cut) p.setClipRect(pill.adjusted(pad, 0, -pad, 0), Qt::IntersectClip);
  double x = pill.left() + pad;
  const double cy = pill.center().y();
  for (const QString& s : symbols) {
    Icons::paint(p, s, QRectF(x, cy - 4.5, 9, 9), alpha(Qt::white, 0.85));
    x += 9 + gap;
  }
  QString shown = name;
  if (cut) shown = nameMetrics.elidedText(name, Qt::ElideRight, std::max(0.0, pill.right() - pad - x));
  QFont font = nameFont_;
  font.setStrikeOut(!track.isVisible);
  p.setFont(font);
  p.setPen(alpha(Qt::white, 0.85));
  const double baseline = cy + (nameMetrics.ascent() - nameMetrics.descent()) / 2;
  // Names are drawn as plain text: markup in a title or a file name shows as its characters.
  p.drawText(QPointF(x, baseline), shown);
  if (duration && !cut) {
    x += nameWidth + gap;
    p.setFont(smallFont_);
    p.setPen(alpha(Qt::white, 0.4));
    p.drawText(QPointF(x, baseline), *duration);
  }
  p.restore();
}

}  // namespace tovalen
