/*
 * Derives the playhead's x from the shared view state whenever it is needed and keeps one value of
 * its own, drawnX_, the x last handled. playheadMoved compares the two, repaints both places and
 * tells assistive technology. A view change or a resize resets drawnX_ instead, as the whole
 * overlay is then repainted.
 */
#include "ui/timeline/playhead_overlay.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/glass.h"
#include "ui/timeline/timeline_view_state.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>

namespace tovalen {

using namespace timeline;

namespace {

constexpr double kLineWidth = 1.5;
constexpr double kHandleW = 9;
constexpr double kHandleH = 14;
constexpr double kHandleLift = 4;
constexpr double kHandlePad = 5;  // room for the handle's shadow

// Drawn once per pixel ratio, then served from QPixmapCache, which belongs to the GUI thread. The
// picture is 19 by 24 points, the body plus its padding, so 38 by 48 pixels at ratio 2.
QPixmap handlePixmap(double dpr) {
  const QString key = glass::cacheKey("playhead-handle", QSizeF(kHandleW, kHandleH), dpr, {});
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  const glass::Shadows shadow{{QColor::fromRgbF(0, 0, 0, 0.5f), 3, {0, 1}}};
  const int m = glass::shadowMargin(shadow);
  const QSizeF size(kHandleW + 2 * kHandlePad, kHandleH + 2 * kHandlePad);
  QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(kHandlePad, kHandlePad, kHandleW, kHandleH);
    p.drawImage(body.topLeft() - QPointF(m, m), glass::shadowImage(body.size(), kHandleW / 2, shadow, dpr));
    glass::fill(p, body, kHandleW / 2, Qt::white);
  }
  QPixmap pm = QPixmap::fromImage(img);
  QPixmapCache::insert(key, pm);
  return pm;
}

}  // namespace

PlayheadOverlay::PlayheadOverlay(TimelineViewState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAccessibleName(QStringLiteral("Playhead"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  connect(&state_, &TimelineViewState::viewChanged, this, [this] {
    drawnX_ = playheadX();
    update();
    tellLocationChanged();
  });
}

QRectF PlayheadOverlay::lineRect() const { return {playheadX() - kLineWidth / 2, 0, kLineWidth, double(height())}; }

void PlayheadOverlay::tellLocationChanged() {
  QAccessibleEvent moved(this, QAccessible::LocationChanged);
  KitAccessibility::tell(moved);
}

// At 10 s, 50 points per second and a scroll of 120, x is 380.
double PlayheadOverlay::playheadX() const { return state_.playheadSeconds() * state_.pointsPerSecond() - state_.scrollOffset(); }

bool PlayheadOverlay::isPlayheadShown() const { return playheadShown(playheadX(), width()); }

QRegion PlayheadOverlay::footprint(double x) const {
  // toAlignedRect rounds outward, so antialiased edges are covered: at x = 100 the line's strip
  // spans 97 to 103 and the handle's box 90 to 110. That box starts at y = -9 and is cut by rect()
  // below.
  QRegion r(QRectF(x - kLineWidth / 2 - 2, 0, kLineWidth + 4, height()).toAlignedRect());
  r += QRectF(x - kHandleW / 2 - kHandlePad, -kHandleLift - kHandlePad, kHandleW + 2 * kHandlePad,
              kHandleH + 2 * kHandlePad)
           .toAlignedRect();
  return r & rect();
}

void PlayheadOverlay::playheadMoved() {
  const double x = playheadX();
  if (x == drawnX_) return;
  // Needs the old drawnX_, so this comes before the assignment; otherwise the line would stay
  // visible at its former place.
  update(footprint(drawnX_) + footprint(x));
  drawnX_ = x;
  tellLocationChanged();
}

void PlayheadOverlay::resizeEvent(QResizeEvent* e) {
  drawnX_ = playheadX();
  QWidget::resizeEvent(e);
}

void PlayheadOverlay::paintEvent(QPaintEvent*) {
  const double x = playheadX();
  // Set even when nothing is drawn, so that the next move starts from the position this paint
  // used.
  drawnX_ = x;
  if (!isPlayheadShown()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The line, with its thin dark shadow on both sides.
  p.fillRect(QRectF(x - kLineWidth / 2 - 1, 0, kLineWidth + 2, height()), QColor::fromRgbF(0, 0, 0, 0.2f));
  p.fillRect(QRectF(x - kLineWidth / 2, 0, kLineWidth, height()), Qt::white);
  p.drawPixmap(QPointF(x - kHandleW / 2 - kHandlePad, -kHandleLift - kHandlePad), handlePixmap(glass::pixelRatio(p)));
}

}  // namespace tovalen
