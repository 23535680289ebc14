/*
 * Paints a timeline clip in layers: its chrome, an optional strip drawn by a hook, the label pill,
 * the mute and link symbols and the keyframe bar. paint drives the whole sequence, and the strip
 * goes between the back and front chrome so that the accent bar and selection ring stay on top of
 * it. The costly parts are cached: chrome images by their look, symbols by name, ratio and colour,
 * and text layouts by track id. Chrome is drawn once at a small width and stretched in slices, so
 * clips of different widths can share an image.
 */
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
  // Scales the alpha the colour already has: a colour at 0.5 with a factor of 0.5 ends up at 0.25.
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
  // The shadow image extends past the body by the margin on each side, so it starts that much
  // further up and left.
  p.drawImage(r.topLeft() - QPointF(m, m), glass::shadowImage(r.size(), kRadius, shadows, dpr));
  p.save();
  // Only the body fades for a hidden clip; the shadow, gloss, shade and rim keep their strength,
  // so its outline stays readable.
  p.setOpacity(visible ? 1.0 : 0.3);
  glass::fill(p, r, kRadius, glass::vertical(r, {{0, alpha(c, 0.9)}, {0.45, alpha(c, 0.55)}, {1, alpha(c, 0.22)}}));
  p.restore();
  glass::fill(p, r, kRadius,
              glass::vertical(r, {{0, alpha(Qt::white, 0.32)}, {0.25, alpha(Qt::white, 0.10)}, {0.5, Qt::transparent}}));
  glass::fill(p, r, kRadius, glass::vertical(r, {{0.7, Qt::transparent}, {1, alpha(Qt::black, 0.35)}}));
  // On a selected clip the white top of the rim is made transparent, leaving that edge to the
  // selection ring.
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
  // An unselected front consists of the bar and its glow alone, which is what lets paint draw just
  // the left cap for it.
  if (!state.selected) return;
  const QColor accent = Theme::accent();
  glass::strokeInsideBlurred(p, r, kRadius, state.primary ? 1.5 : 1.0,
                             {{0, alpha(accent, 0.9)}, {1, alpha(accent, 0.9)}}, 1.5);
  // The thin ring with its glow: the glow is the ring's own shape blurred.
  QImage ring((r.size() + QSizeF(24, 24)).toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
  // The image is 24 points larger than the clip, 12 on each side, to give the blurred glow room to
  // spread. The ring is drawn 12 points in, and both images are placed 12 points up and left to
  // line up again.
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
    // SourceIn keeps the ring's coverage and replaces its colour, which gives a copy of the same
    // shape at the glow's strength.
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

const ClipPainter::Chrome& ClipPainter::chrome(Layers layers, const QColor& colour, bool visible, State state,
                                               double dpr, int narrowWidth) {
  // colour (32 bits), ratio in quarters (8), narrow width (16), the layers (2) and three flags.
  const quint64 key = quint64(colour.rgba()) | quint64(quint8(std::lround(dpr * 4))) << 32 |
                      quint64(quint16(narrowWidth)) << 40 | quint64(layers) << 56 | quint64(visible) << 58 |
                      quint64(state.selected) << 59 | quint64(state.primary) << 60;
  auto it = chrome_.find(key);
  if (it != chrome_.end()) return *it;
  Chrome c;
  // Zero marks an image made for one exact width, which drawChrome draws whole; otherwise two
  // points in the middle are there to be stretched.
  c.middle = narrowWidth > 0 ? 0 : 2;
  // A cap includes the outer margin, so it covers only kCap - kMargin of the body itself.
  const double bodyWidth = narrowWidth > 0 ? narrowWidth : 2 * (kCap - kMargin) + c.middle;
  const QSizeF size(bodyWidth + 2 * kMargin, kLayerHeight + 2 * kMargin);
  c.image = QImage((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  c.image.setDevicePixelRatio(dpr);
  c.image.fill(Qt::transparent);
  {
    QPainter p(&c.image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(kMargin, kMargin, bodyWidth, kLayerHeight);
    if (layers != Layers::Front) paintBack(p, body, colour, visible, state.selected, dpr);
    if (layers != Layers::Back) paintFront(p, body, colour, state, dpr);
  }
  ++chromeImagesDrawn_;
  // The reference points into the cache, and a later insertion may move its entries, so it should
  // be used before chrome is called again.
  return *chrome_.insert(key, std::move(c));
}

void ClipPainter::drawChrome(QPainter& p, const Chrome& c, const QRectF& rect, bool leftOnly) {
  const double dpr = c.image.devicePixelRatio();
  const QRectF outer = rect.adjusted(-kMargin, -kMargin, kMargin, kMargin);
  if (c.middle <= 0) {
    p.drawImage(outer.topLeft(), c.image);
    return;
  }
  const double h = outer.height();
  // Source rectangles are given in the image's device pixels, while the targets are in logical
  // points.
  const double capPx = kCap * dpr;
  const double midPx = c.middle * dpr;
  const double hPx = c.image.height();
  p.drawImage(QRectF(outer.left(), outer.top(), kCap, h), c.image, QRectF(0, 0, capPx, hPx));
  if (leftOnly) return;
  // Only the central half of the middle is sampled, so smooth scaling does not pull in pixels from
  // the caps. At a ratio of 2 the middle is 4 pixels wide and the slice takes pixels 1 to 3.
  p.drawImage(QRectF(outer.left() + kCap, outer.top(), rect.width() - 2 * (kCap - kMargin), h), c.image,
              QRectF(capPx + midPx * 0.25, 0, midPx * 0.5, hPx));
  p.drawImage(QRectF(outer.right() - kCap, outer.top(), kCap, h), c.image, QRectF(capPx + midPx, 0, capPx, hPx));
}

const QPixmap& ClipPainter::symbol(const QString& name, double size, const QColor& colour, double dpr) {
  // The colour is keyed with its alpha, so the same symbol at two opacities is kept as two
  // pixmaps.
  const QString key = name + QLatin1Char('@') + QString::number(dpr) + QLatin1Char('#') + QString::number(colour.rgba());
  auto it = symbols_.find(key);
  if (it == symbols_.end()) it = symbols_.insert(key, Icons::pixmap(name, size, colour, dpr));
  return *it;
}

// Drops the cached text of clips outside the given set; without such calls the cache would keep an
// entry for each clip ever labelled.
void ClipPainter::keepLabelsOf(const QSet<QUuid>& ids) {
  for (auto it = labels_.begin(); it != labels_.end();) it = ids.contains(it.key()) ? std::next(it) : labels_.erase(it);
}

ClipPainter::Label& ClipPainter::label(const EditorTrack& track, const std::optional<QString>& duration) {
  Label& l = labels_[track.id()];
  const QString name = clipName(track);
  // A width of 0 marks a fresh entry. The measured width is kept at 0.01 or more, so a clip with
  // an empty name is not laid out again on every paint.
  if (l.name != name || l.nameWidth == 0) {
    l.name = name;
    l.nameText = QStaticText(name);
    l.nameText.setTextFormat(Qt::PlainText);  // markup in a title or a file name shows as its characters
    l.nameText.prepare(QTransform(), nameFont_);
    l.nameWidth = std::max(QFontMetricsF(nameFont_).horizontalAdvance(name), 0.01);
    // The available width is never negative, so -1 forces the shortened text to be rebuilt for the
    // new name.
    l.elidedWidth = -1;
    l.symbols = clipKindSymbols(track);
  }
  const QString shownDuration = duration.value_or(QString());
  if (l.duration != shownDuration) {
    l.duration = shownDuration;
    l.durationText = QStaticText(shownDuration);
    l.durationText.setTextFormat(Qt::PlainText);
    l.durationText.prepare(QTransform(), smallFont_);
    l.durationWidth = QFontMetricsF(smallFont_).horizontalAdvance(shownDuration);
  }
  return l;
}

void ClipPainter::paint(QPainter& p, const EditorTrack& track, const QRectF& rawRect, State state, double pps,
                        double dpr) {
  // Whole device pixels, so that the slices meet without seams.
  const auto snap = [dpr](double v) { return std::round(v * dpr) / dpr; };
  // However short the clip, at least one device pixel of width remains, so it never vanishes.
  const QRectF rect(snap(rawRect.left()), rawRect.top(), std::max(snap(rawRect.width()), 1.0 / dpr),
                    rawRect.height());
  const QColor colour = clipFillColour(track, state.selected);
  // Below the width of both caps plus the middle, slicing no longer works, so the clip gets an
  // image of its own width rounded up to whole points: one 5.2 points wide is drawn 6 wide.
  const int narrow = rect.width() < 2 * (kCap - kMargin) + 2 ? int(std::ceil(rect.width())) : 0;
  const QRectF drawn = narrow > 0 ? QRectF(rect.topLeft(), QSizeF(narrow, rect.height())) : rect;

  // With a strip hook but no hasStrip_ test, every clip is taken to have a strip.
  if (stripHook_ && (!hasStrip_ || hasStrip_(track))) {
    drawChrome(p, chrome(Layers::Back, colour, track.isVisible, state, dpr, narrow), drawn);
    stripHook_(p, track, rect);
    // Unselected, the front is only the accent bar, which lies within the left cap.
    drawChrome(p, chrome(Layers::Front, colour, true, state, dpr, narrow), drawn, !state.selected);
  } else {
    drawChrome(p, chrome(Layers::Both, colour, track.isVisible, state, dpr, narrow), drawn);
  }

  // The unrounded width is passed for choosing the duration label, while the pill is placed by the
  // snapped rectangle.
  paintLabel(p, track, rect, rawRect.width(), dpr);

  if (track.volume == 0.0f) {
    p.drawPixmap(QPointF(rect.right() - 4 - 10, rect.top() + 4),
                 symbol(QStringLiteral("speaker.slash.fill"), 10, Qt::white, dpr));
  }
  if (track.linkedTrackID) {
    p.drawPixmap(QPointF(rect.right() - 4 - 8, rect.bottom() - 4 - 8),
                 symbol(QStringLiteral("link"), 8, alpha(Qt::white, 0.5), dpr));
  }
  if (const auto span = keyframeSpan(track, pps)) {
    // The bar fills the bottom three points, and its faint copy one point higher shows only as a
    // line above it.
    const QRectF bar(rect.left() + span->x, rect.bottom() - 3, span->width, 3);
    p.fillRect(bar.translated(0, -1), alpha(NamedColor::yellow(), 0.25));
    p.fillRect(bar, NamedColor::yellow());
  }
}

void ClipPainter::paintLabel(QPainter& p, const EditorTrack& track, const QRectF& rect, double width, double dpr) {
  // The pill sits 6 points in and 4 down; it needs room for a few characters or is left out.
  const double room = rect.width() - 6 - 4;
  if (room < 16) return;
  Label& l = label(track, clipDurationLabel(track, width));
  const QFontMetricsF nameMetrics(nameFont_);

  const double pad = 5;
  const double gap = 4;
  // Each symbol takes 9 points and a gap of 4, so two of them use 26.
  const double icons = l.symbols.size() * (9 + gap);
  const bool hasDuration = !l.duration.isEmpty();
  const double fullWidth = icons + l.nameWidth + (hasDuration ? gap + l.durationWidth : 0);
  const double maxContent = room - 2 * pad;
  // A clip 70 points wide leaves room for 60 and, inside the padding, 50 of content. Content of 65
  // is therefore cut: the pill stays 60 wide, the name is shortened and the duration is left out.
  const bool cut = fullWidth > maxContent;
  const double pillHeight = std::ceil(nameMetrics.height()) + 4;
  const QRectF pill(rect.left() + 6, rect.top() + 4, std::min(fullWidth, maxContent) + 2 * pad, pillHeight);

  // The pill's rounded background as three slices of one small image.
  if (pillRatio_ != dpr) {
    // The pill's height comes from the name font, which does not vary between clips, so a new
    // device ratio is the only reason to draw the image again.
    pillRatio_ = dpr;
    pill_[0] = QImage((QSizeF(8, pillHeight) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    pill_[0].setDevicePixelRatio(dpr);
    pill_[0].fill(Qt::transparent);
    QPainter pp(&pill_[0]);
    pp.setRenderHint(QPainter::Antialiasing);
    glass::fill(pp, QRectF(0, 0, 8, pillHeight), 3, alpha(Qt::black, 0.5));
    glass::strokeInside(pp, QRectF(0, 0, 8, pillHeight), 3, 0.5, alpha(Qt::white, 0.1));
  }
  p.save();
  p.setOpacity(track.isVisible ? 1.0 : 0.5);
  const double capPx = 3 * dpr;
  const double hPx = pill_[0].height();
  p.drawImage(QRectF(pill.left(), pill.top(), 3, pillHeight), pill_[0], QRectF(0, 0, capPx, hPx));
  // The image is 8 points wide with 3-point caps that match the corner radius. The one-point slice
  // from 3.5 to 4.5 is stretched between them, clear of both corners.
  p.drawImage(QRectF(pill.left() + 3, pill.top(), pill.width() - 6, pillHeight), pill_[0],
              QRectF(capPx + dpr * 0.5, 0, dpr, hPx));
  p.drawImage(QRectF(pill.right() - 3, pill.top(), 3, pillHeight), pill_[0], QRectF(5 * dpr, 0, capPx, hPx));

  double x = pill.left() + pad;
  const double cy = pill.center().y();
  for (const QString& s : l.symbols) {
    p.drawPixmap(QPointF(x, cy - 4.5), symbol(s, 9, alpha(Qt::white, 0.85), dpr));
    x += 9 + gap;
  }
  const QStaticText* name = &l.nameText;
  if (cut) {
    // Whole points are used so that the text is shortened again only when the room changes by a
    // point, not on every tiny change in width.
    const int available = int(std::max(0.0, pill.right() - pad - x));
    if (l.elidedWidth != available) {
      l.elidedWidth = available;
      l.elided = nameMetrics.elidedText(l.name, Qt::ElideRight, available);
      l.elidedText = QStaticText(l.elided);
      l.elidedText.setTextFormat(Qt::PlainText);
      l.elidedText.prepare(QTransform(), nameFont_);
    }
    name = &l.elidedText;
  }
  p.setFont(nameFont_);
  p.setPen(alpha(Qt::white, 0.85));
  const double nameTop = cy - nameMetrics.height() / 2;
  p.drawStaticText(QPointF(x, nameTop), *name);
  if (!track.isVisible) {
    // Hidden clips have their name struck through.
    const double w = cut ? nameMetrics.horizontalAdvance(l.elided) : l.nameWidth;
    p.fillRect(QRectF(x, cy - 0.5, w, 1), alpha(Qt::white, 0.85));
  }
  if (hasDuration && !cut) {
    x += l.nameWidth + gap;
    const QFontMetricsF smallMetrics(smallFont_);
    p.setFont(smallFont_);
    p.setPen(alpha(Qt::white, 0.4));
    // Adding the difference in ascent puts both fonts on one baseline: with ascents of 10 and 9,
    // the smaller text starts one point lower.
    p.drawStaticText(QPointF(x, nameTop + nameMetrics.ascent() - smallMetrics.ascent()), l.durationText);
  }
  p.restore();
}

}  // namespace tovalen
