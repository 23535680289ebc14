/*
 * Paints time ticks and markers from the view state and the engine, and turns left-button drags
 * into scrub calls on that state. Widget x and timeline x differ by the scroll offset: painting
 * subtracts it, the mouse handlers add it. Painting, hit testing and tooltips all take marker
 * positions from markerRect. A scrub opens with scrubMoved and closes with scrubEnded or
 * scrubCancelled, and scrubbing_ guards against a second close.
 */
#include "ui/timeline/ruler_view.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_view_state.h"

#include <QFontDatabase>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace tovalen {

using namespace timeline;

namespace {

QFont labelFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(9);
  f.setWeight(QFont::Normal);
  return f;
}

// The marker glyph (diamond with its glow and stem) in COLOUR, in a box 8 points square with room
// around it for the glow and the stem.
constexpr double kGlyphPad = 4;
// The picture is 16 by 33 points with the diamond's centre at (8, 8); the stem runs from y = 12 to
// 26. The colour is part of the cache key, so that markers of different colours do not share a
// picture.
QPixmap markerGlyph(const QColor& colour, double dpr) {
  const QString key = glass::cacheKey("marker", QSizeF(8, 8), dpr, {}, {colour});
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  const QSizeF size(8 + 2 * kGlyphPad, 8 + 11 + 14);
  QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(kGlyphPad + 4, kGlyphPad + 4);
    // The stem hangs from the diamond: 1 x 14, its centre 11 below the diamond's.
    p.fillRect(QRectF(c.x() - 0.5, c.y() + 11 - 7, 1, 14), NamedColor::withOpacity(colour, 0.7));
    QPainterPath diamond;
    diamond.moveTo(c.x(), c.y() - 5.657);
    diamond.lineTo(c.x() + 5.657, c.y());
    diamond.lineTo(c.x(), c.y() + 5.657);
    diamond.lineTo(c.x() - 5.657, c.y());
    diamond.closeSubpath();
    // Copied to get the size and format of img; clearing the copy leaves the stem in img alone.
    // The glow needs its own image, as the blur would otherwise soften the stem too.
    QImage glow = img;
    glow.fill(Qt::transparent);
    {
      QPainter g(&glow);
      g.setRenderHint(QPainter::Antialiasing);
      g.fillPath(diamond, NamedColor::withOpacity(colour, 0.6));
    }
    glass::blur(glow, 2);
    glow.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(0, 0), glow);
    p.fillPath(diamond, colour);
  }
  QPixmap pm = QPixmap::fromImage(img);
  QPixmapCache::insert(key, pm);
  return pm;
}

}  // namespace

RulerView::RulerView(TimelineViewState& state, QWidget* parent)
    : QWidget(parent), state_(state), engine_(state.engine()) {
  setAccessibleName(QStringLiteral("Ruler"));
  // Qt no longer clears the widget before a paint, so paintEvent must fill the whole exposed
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedHeight(int(kRulerHeight));
  connect(&state_, &TimelineViewState::viewChanged, this, qOverload<>(&QWidget::update));
  connect(&engine_, &NoltEditorEngine::markersChanged, this, qOverload<>(&QWidget::update));
  connect(&engine_, &NoltEditorEngine::masterDurationChanged, this, qOverload<>(&QWidget::update));
}

QSize RulerView::sizeHint() const { return {800, int(kRulerHeight)}; }

QRectF RulerView::markerRect(int i) const {
  const TimelineMarker& m = engine_.markers().at(i);
  // Aligned to the leading edge, centred vertically, then moved right and 2 points down.
  return {markerX(m, state_.pointsPerSecond()) - state_.scrollOffset(), (kRulerHeight - 8) / 2 + 2, 8, 8};
}

std::optional<int> RulerView::markerAt(QPointF p) const {
  // Runs backwards because later markers are painted over earlier ones, so the topmost is found
  // first. Growing the box by a point on each side makes the target 10 by 10.
  for (int i = int(engine_.markers().size()) - 1; i >= 0; --i) {
    if (markerRect(i).adjusted(-1, -1, 1, 1).contains(p)) return i;
  }
  return std::nullopt;
}

void RulerView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), Theme::timelineBackground());
  const double pps = state_.pointsPerSecond();
  const double scroll = state_.scrollOffset();
  const double interval = tickInterval(pps);
  const QRectF region = e->rect();
  const TickSpan span = ticksInView(state_.displayDuration(), pps, scroll + region.left(), region.width());

  const QFont font = labelFont();
  p.setFont(font);
  const QFontMetricsF fm(font);
  const QColor labelColour = NamedColor::secondary();
  const QColor lineColour = NamedColor::withOpacity(Qt::white, 0.1);
  const double lineTop = fm.height();
  // Every tick keeps its line; where ticks stand closer than a label is wide (0.1 s ticks just
  // above 200 pps), only every n-th carries its label, so that no two labels overlap. N depends
  // on the zoom alone, never on the part being repainted.
  const double widest =
      fm.horizontalAdvance(formatTimeLabel(std::ceil(state_.displayDuration() / interval) * interval, interval));
  const double spacing = interval * pps;
  // With ticks 21 points apart and a widest label of 30, 34 / 21 rounds up to 2, so every second
  // tick is labelled. The 4 keeps a gap between labels.
  const int64_t labelEvery = spacing > 0 ? std::max<int64_t>(1, static_cast<int64_t>(std::ceil((widest + 4) / spacing))) : 1;
  for (int64_t k = span.first; k < span.end; ++k) {
    // Multiplied from the index, not summed, so that rounding errors do not build up along the
    // ruler.
    const double seconds = double(k) * interval;
    const double x = seconds * pps - scroll;
    if (k % labelEvery == 0) {
      p.setPen(labelColour);
      p.drawText(QPointF(x, fm.ascent()), formatTimeLabel(seconds, interval));
    }
    p.fillRect(QRectF(x, lineTop, 1, kRulerHeight - lineTop), lineColour);
  }

  const double dpr = glass::pixelRatio(p);
  const auto& markers = engine_.markers();
  for (int i = 0; i < markers.size(); ++i) {
    const QRectF box = markerRect(i);
    if (box.right() + kGlyphPad < region.left() || box.left() - kGlyphPad > region.right()) continue;
    p.drawPixmap(box.topLeft() - QPointF(kGlyphPad, kGlyphPad), markerGlyph(color(markers[i].type), dpr));
  }
}

void RulerView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  scrubbing_ = true;
  state_.scrubMoved(e->position().x() + state_.scrollOffset());
}

void RulerView::mouseMoveEvent(QMouseEvent* e) {
  if (!scrubbing_) return;
  if (!(e->buttons() & Qt::LeftButton)) {
    cancelScrub();
    return;
  }
  // The pointer may have left the ruler during the drag, so this x can be negative or past the
  // right edge; it is passed on unclamped.
  state_.scrubMoved(e->position().x() + state_.scrollOffset());
}

void RulerView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !scrubbing_) return;
  // Cleared before the call, so that a hide or deactivation during it finds no scrub to cancel.
  scrubbing_ = false;
  state_.scrubEnded(e->position().x() + state_.scrollOffset());
}

void RulerView::cancelScrub() {
  if (!scrubbing_) return;
  scrubbing_ = false;
  state_.scrubCancelled();
}

void RulerView::hideEvent(QHideEvent* e) {
  cancelScrub();
  QWidget::hideEvent(e);
}

void RulerView::wheelEvent(QWheelEvent* e) {
  scrollTimelineByWheel(state_, e);
}

bool RulerView::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (const auto i = markerAt(QPointF(help->pos()))) {
      // Shown as plain text: markup in a marker's label shows as its characters.
      const QString text = markerTooltip(engine_.markers().at(*i));
      // The wrapper makes Qt read the string as rich text, which turns the escapes back into
      // characters. The rectangle makes the tip go away once the pointer leaves the glyph box.
      QToolTip::showText(help->globalPos(), QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"), this,
                         markerRect(*i).toAlignedRect());
    } else {
      QToolTip::hideText();
      e->ignore();
    }
    return true;
  }
  if (e->type() == QEvent::WindowDeactivate) cancelScrub();
  return QWidget::event(e);
}

}  // namespace tovalen
