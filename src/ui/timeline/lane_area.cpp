/*
 * Paints the timeline's lanes and clips, finds clips by point, rectangle or id, and turns mouse,
 * wheel and pinch input into calls on TimelineViewState. A track change only marks the index
 * dirty; the next paint or lookup rebuilds it from the engine's track list. Painting, hit testing
 * and the screen lists all take their candidates from forClipsIn() and then test each against its
 * drawn rectangle. The indices it hands out point into the engine's list, so they hold only until
 * the tracks change. Background drags live in pressAt_, pressButton_ and dragging_, and endDrag()
 * closes them however they were interrupted.
 */
#include "ui/timeline/lane_area.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"
#include "ui/timeline/clip_gestures.h"
#include "ui/timeline/timeline_view_state.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tovalen {

using namespace timeline;

namespace {
// Wheel angle that makes up one zoom step in wheelEvent().
constexpr double kNotch = 120;
}  // namespace

void scrollTimelineByWheel(TimelineViewState& state, QWheelEvent* event) {
  const QPointF d = wheelPoints(QPointF(event->pixelDelta()), QPointF(event->angleDelta()),
                                event->modifiers().testFlag(Qt::ShiftModifier));
  // Written as a negation so that ties go to the vertical side: a movement of (5, 5) or (0, 0) is
  // ignored, not scrolled.
  if (!(std::abs(d.y()) < std::abs(d.x()))) {
    event->ignore();  // mostly vertical: the lanes' scroll area takes it
    return;
  }
  state.wheelScrolled(d.x());
  event->accept();
}

LaneArea::LaneArea(TimelineViewState& state, QWidget* parent)
    : QWidget(parent), state_(state), engine_(state.engine()) {
  setAccessibleName(QStringLiteral("Lanes"));
  // Qt does not clear the background for an opaque widget, so paintEvent() has to fill the whole
  // region itself before it draws anything else.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events come only while a button is held.
  setMouseTracking(false);
  // The index is not rebuilt here, so several changes in a row cost one rebuild at the next paint
  // or lookup.
  connect(&engine_, &NoltEditorEngine::tracksChanged, this, [this] {
    indexDirty_ = true;
    updateHeight();
    update();
  });
  connect(&engine_, &NoltEditorEngine::selectedTrackIDsChanged, this, qOverload<>(&QWidget::update));
  connect(&engine_, &NoltEditorEngine::masterDurationChanged, this, qOverload<>(&QWidget::update));
  connect(&state_, &TimelineViewState::viewChanged, this, qOverload<>(&QWidget::update));
  connect(&state_, &TimelineViewState::rubberBandChanged, this, qOverload<>(&QWidget::update));
  updateHeight();
}

const QList<EditorTrack>& LaneArea::tracks() const { return engine_.tracks(); }

QSet<QUuid> LaneArea::selectedTrackIDs() const { return engine_.selectedTrackIDs(); }

QSize LaneArea::sizeHint() const { return {800, int(std::ceil(lanesContentHeight(maxLayer(tracks()))))}; }

void LaneArea::updateHeight() { setMinimumHeight(int(std::ceil(lanesContentHeight(maxLayer(tracks()))))); }

void LaneArea::rebuildIndex() {
  const auto& all = tracks();
  lanes_.clear();
  // One lane per layer up to the highest: a highest layer of 2 gives lanes 0 to 2. The lane
  // numbers used as subscripts below must stay within this size.
  lanes_.resize(int(maxLayer(all)) + 1);
  indexOfId_.clear();
  indexOfId_.reserve(all.size());
  QSet<QUuid> ids;
  for (int i = 0; i < all.size(); ++i) {
    ids.insert(all[i].id());
    // The first track with an id keeps the entry, so a duplicate later in the list does not
    // replace it.
    if (!indexOfId_.contains(all[i].id())) indexOfId_.insert(all[i].id(), i);
  }
  painter_.keepLabelsOf(ids);
  for (int i = 0; i < all.size(); ++i) {
    Lane& lane = lanes_[int(drawnLane(all[i].layerIndex))];
    // Entries go in by track order; the stable sort below relies on that for clips with equal
    // starts.
    lane.byStart.append({all[i].startTimeInTimeline.seconds(), i});
    lane.longest = std::max(lane.longest, all[i].durationInTimeline().seconds());
  }
  for (Lane& lane : lanes_) {
    // Track order within equal starts, so later tracks are drawn over earlier ones.
    std::stable_sort(lane.byStart.begin(), lane.byStart.end(),
                     [](const Entry& a, const Entry& b) { return a.start < b.start; });
  }
  indexDirty_ = false;
  // Part of ScreenKey, so the cached screen lists are made anew after a rebuild even when the view
  // has not moved.
  ++indexSerial_;
}

// Lets the const lookups rebuild on demand; the index is a cache of the engine's tracks, not state
// of its own.
void LaneArea::indexIfDirty() const {
  if (indexDirty_) const_cast<LaneArea*>(this)->rebuildIndex();
}

// Calls FN with the index of each clip that may reach into REGION, lane by lane and by start
// within a lane. The choice is coarse: FN has to test the clip's real rectangle where that
// matters. The scale must not be zero, as it divides here.
template <typename Fn>
void LaneArea::forClipsIn(const QRectF& region, Fn&& fn) const {
  const double pps = state_.pointsPerSecond();
  const double scroll = state_.scrollOffset();
  // A clip is drawn at least kMinClipWidth wide and its chrome reaches a little further.
  const double reach = kMinClipWidth + ClipPainter::kMargin;
  const double t1 = (region.right() + scroll + ClipPainter::kMargin) / pps;
  for (int l = 0; l < lanes_.size(); ++l) {
    const double top = laneTop(l);
    if (top - ClipPainter::kMargin > region.bottom() || top + kLayerHeight + ClipPainter::kMargin < region.top()) continue;
    const Lane& lane = lanes_[l];
    // The list is sorted by start, not by end, so the search steps back by the lane's longest
    // clip. With 100 points per second, no scroll, a region starting at x 500 and a longest clip
    // of 4 s, it begins a little before 1 s; a clip from 1 s to 5 s is still found.
    const double t0 = (region.left() + scroll - reach) / pps - lane.longest;
    auto it = std::lower_bound(lane.byStart.begin(), lane.byStart.end(), t0,
                               [](const Entry& e, double t) { return e.start < t; });
    for (; it != lane.byStart.end() && it->start <= t1; ++it) fn(it->index);
  }
}

void LaneArea::paintEvent(QPaintEvent* e) {
  if (indexDirty_) rebuildIndex();
  // Drawn into another device (render()) while hidden: the screen is not looked at.
  if (isVisible()) followScreen();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF region = e->rect();
  p.fillRect(e->rect(), Theme::timelineBackground());

  const double pps = state_.pointsPerSecond();
  const double scroll = state_.scrollOffset();
  const double laneWidth = state_.displayDuration() * pps;
  // White at 3 % over the background, as one opaque colour: filled, not blended.
  const QColor bg = Theme::timelineBackground();
  const QColor laneFill = QColor::fromRgbF(bg.redF() * 0.97f + 0.03f, bg.greenF() * 0.97f + 0.03f,
                                           bg.blueF() * 0.97f + 0.03f);
  for (int l = 0; l < lanes_.size(); ++l) {
    const QRectF lane(-scroll, laneTop(l), laneWidth, kLayerHeight);
    // The lane under a dragged clip is left out here because it gets its own fill after the loop.
    if (!lane.intersects(region) || dragLane_ == l) continue;
    // The rounded ends only where they are in view; a plain band in between.
    const bool endsAway = lane.left() + 4 < region.left() && lane.right() - 4 > region.right();
    if (endsAway) {
      p.fillRect(lane.intersected(region.adjusted(-1, 0, 1, 0)), laneFill);
    } else {
      glass::fill(p, lane, 4, laneFill);
    }
  }

  // Outside the loop above because its number may lie past the end of lanes_.
  if (dragLane_) {  // the lane a dragged clip would land on (perhaps a new one)
    glass::fill(p, QRectF(-scroll, laneTop(*dragLane_), laneWidth, kLayerHeight), 4,
                NamedColor::withOpacity(Theme::accent(), 0.15));
  }

  const double dpr = glass::pixelRatio(p);
  const auto& all = tracks();
  const QSet<QUuid> selected = engine_.selectedTrackIDs();
  const auto primary = engine_.selectedTrackID();
  // Selected clips from all lanes wait here until the others are drawn, so a selected clip's
  // shadow and ring are not covered by a neighbour.
  QVector<int> raised;
  clipsPainted_ = 0;
  const auto draw = [&](int i) {
    const EditorTrack& t = all[i];
    const QRectF r = clipDrawRect(t, pps, scroll);
    // Takes in the margin, since a clip just outside the region can still cast its shadow into it.
    if (!r.adjusted(-ClipPainter::kMargin, -ClipPainter::kMargin, ClipPainter::kMargin, ClipPainter::kMargin)
             .intersects(region)) {
      return;
    }
    const bool isSelected = selected.contains(t.id());
    painter_.paint(p, t, r, {isSelected, isSelected && primary == t.id()}, pps, dpr);
    ++clipsPainted_;
  };
  forClipsIn(region, [&](int i) {
    if (dragClip_ == all[i].id()) return;  // drawn last, where the pointer took it
    if (selected.contains(all[i].id())) {
      raised.append(i);
    } else {
      draw(i);
    }
  });
  for (int i : raised) draw(i);
  // Not tested against the region: the offset moves the clip away from the place the index knows.
  // The first track with the id is taken, as in indexOfId_.
  if (dragClip_) {
    for (int i = 0; i < all.size(); ++i) {
      if (all[i].id() != *dragClip_) continue;
      const bool isSelected = selected.contains(all[i].id());
      painter_.paint(p, all[i], clipDrawRect(all[i], pps, scroll).translated(dragOffset_),
                     {isSelected, isSelected && primary == all[i].id()}, pps, dpr);
      ++clipsPainted_;
      break;
    }
  }

  if (const auto band = state_.rubberBand()) {
    p.fillRect(*band, NamedColor::withOpacity(Theme::accent(), 0.08));
    p.setPen(QPen(Theme::accent(), 1));
    p.setBrush(Qt::NoBrush);
    // The half-point inset keeps the pen inside the band: a left edge at 10 is stroked from 10 to
    // 11.
    p.drawRect(band->adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

void LaneArea::setDragLook(std::optional<QUuid> clip, QPointF offset, std::optional<int64_t> lane) {
  // Pointer moves that change nothing cause no repaint.
  if (dragClip_ == clip && dragOffset_ == offset && dragLane_ == lane) return;
  dragClip_ = clip;
  dragOffset_ = offset;
  dragLane_ = lane;
  update();
}

std::optional<QUuid> LaneArea::clipAt(QPointF point) const {
  indexIfDirty();
  const auto& all = tracks();
  const QSet<QUuid> selected = engine_.selectedTrackIDs();
  std::optional<int> best;
  bool bestSelected = false;
  // A tiny rectangle stands in for the point, as forClipsIn() takes a region; contains() then
  // makes the exact test, without the shadow margin.
  forClipsIn(QRectF(point, QSizeF(0.01, 0.01)), [&](int i) {
    if (!clipDrawRect(all[i], state_.pointsPerSecond(), state_.scrollOffset()).contains(point)) return;
    // Drawn later means on top: the selected clips after the others, each in drawing order.
    const bool s = selected.contains(all[i].id());
    // With an unselected A, a selected B and an unselected C visited in that order, B replaces A
    // and C does not replace B. Between two of the same kind the later one wins.
    if (!best || s >= bestSelected) {
      best = i;
      bestSelected = s;
    }
  });
  if (!best) return std::nullopt;
  return all[*best].id();
}

// The clip's own place: the offset of a running drag is not added.
std::optional<QRectF> LaneArea::clipRect(const QUuid& id) const {
  const std::optional<int> i = trackIndex(id);
  if (!i) return std::nullopt;
  return clipDrawRect(tracks()[*i], state_.pointsPerSecond(), state_.scrollOffset());
}

std::optional<int> LaneArea::trackIndex(const QUuid& id) const {
  indexIfDirty();
  auto found = indexOfId_.constFind(id);
  // A stale entry shows itself as an index past the end of the list or one that now holds another
  // id.
  if (found != indexOfId_.cend() && (*found >= tracks().size() || tracks()[*found].id() != id)) {
    // Asked while the engine announces a change, before the lanes heard of it.
    const_cast<LaneArea*>(this)->rebuildIndex();
    found = indexOfId_.constFind(id);
  }
  if (found == indexOfId_.cend()) return std::nullopt;
  return *found;
}

QVector<int> LaneArea::clipsIn(const QRectF& rect) const {
  indexIfDirty();
  QVector<int> out;
  // shownRect() is empty while the widget is hidden, so the screen lists come out empty then.
  if (rect.isEmpty()) return out;
  const auto& all = tracks();
  const double pps = state_.pointsPerSecond();
  const double scroll = state_.scrollOffset();
  forClipsIn(rect, [&](int i) {
    if (clipDrawRect(all[i], pps, scroll).intersects(rect)) out.append(i);
  });
  // forClipsIn() goes lane by lane; sorting the indices restores track order.
  std::sort(out.begin(), out.end());
  return out;
}

QRectF LaneArea::shownRect() const { return isVisible() ? QRectF(visibleRegion().boundingRect()) : QRectF(); }

LaneArea::ScreenKey LaneArea::screenKey() const {
  indexIfDirty();
  return {shownRect(), state_.pointsPerSecond(), state_.scrollOffset(), indexSerial_};
}

QList<QUuid> LaneArea::clipsOnScreen() const {
  const ScreenKey key = screenKey();
  // The list is made again only when the part shown, the scale, the scroll or the index differs
  // from last time.
  if (onScreenKey_ != key) {
    onScreen_.clear();
    for (int i : clipsIn(key.shown)) onScreen_.append(tracks()[i].id());
    onScreenKey_ = key;
  }
  return onScreen_;
}

void LaneArea::followScreen() {
  const ScreenKey key = screenKey();
  if (nearKey_ == key) return;
  nearKey_ = key;
  // A shown part 800 points wide is widened by 400 on either side, and by one lane with its
  // spacing above and below.
  QRectF near = key.shown;
  if (!near.isEmpty()) {
    const double spare = near.width() / 2;
    near.adjust(-spare, -(kLayerHeight + kLayerSpacing), spare, kLayerHeight + kLayerSpacing);
  }
  QList<QUuid> ids;
  for (int i : clipsIn(near)) ids.append(tracks()[i].id());
  if (ids == nearScreen_) return;
  // The new list is stored before the signal goes out, so further changes within the same turn
  // need no second signal: listeners read the latest list.
  nearScreen_ = std::move(ids);
  // Told a turn later: what follows may start loads whose answers repaint the lanes.
  if (nearScreenPending_) return;
  nearScreenPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        nearScreenPending_ = false;
        emit clipsNearScreenChanged();
      },
      Qt::QueuedConnection);
}

void LaneArea::updateClip(const QUuid& id) {
  if (dragClip_ == id) {
    update();  // drawn away from its place
    return;
  }
  if (const std::optional<QRectF> r = clipRect(id)) {
    const double m = ClipPainter::kMargin;
    // Rounds outwards, so pixels the clip covers only in part are repainted too.
    update(r->adjusted(-m, -m, m, m).toAlignedRect());
  }
}

void LaneArea::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton) {
    // A middle-button drag pans from the press, over clips too.
    endDrag();
    pressAt_ = e->position();
    pressButton_ = Qt::MiddleButton;
    // A middle-button pan skips the drag threshold.
    dragging_ = true;
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // Clips take their own gestures; the background takes the rest.
  if (clipAt(e->position())) return;
  pressAt_ = e->position();
  pressButton_ = Qt::LeftButton;
  dragging_ = false;
}

void LaneArea::mouseMoveEvent(QMouseEvent* e) {
  if (!pressAt_) return;
  if (!(e->buttons() & pressButton_)) {
    // The release never arrived (another window took the pointer): end the drag here.
    endDrag();
    return;
  }
  // Tested only until the drag starts; moving back near the press point afterwards does not stop
  // it.
  if (!dragging_ && QLineF(*pressAt_, e->position()).length() < clipgestures::kDragThreshold) return;
  dragging_ = true;
  const bool band = pressButton_ == Qt::LeftButton && e->modifiers().testFlag(Qt::ControlModifier);
  state_.backgroundDragChanged(*pressAt_, e->position(), band);
}

void LaneArea::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != pressButton_ || !pressAt_) return;
  if (dragging_) {
    endDrag();
  } else {
    // A click. Only a left press gets here, as a middle press sets dragging_ at once.
    pressAt_.reset();
    state_.deselectAll();
  }
}

void LaneArea::endDrag() {
  // The view state hears of an end only if a drag had begun, so calling this with no gesture
  // running does nothing.
  if (dragging_) state_.backgroundDragEnded();
  pressAt_.reset();
  dragging_ = false;
}

void LaneArea::hideEvent(QHideEvent* e) {
  endDrag();
  QWidget::hideEvent(e);
}

void LaneArea::wheelEvent(QWheelEvent* e) {
  if (e->modifiers().testFlag(Qt::ControlModifier)) {
    // Ctrl+wheel stands in for a pinch: each notch up zooms in a step, each notch down out.
    wheelZoomAngle_ += e->angleDelta().y();
    // Small steps add up across events and the rest is carried over: three of 50 make 150, which
    // zooms once and leaves 30. A single event of 240 zooms twice.
    while (std::abs(wheelZoomAngle_) >= kNotch) {
      const bool in = wheelZoomAngle_ > 0;
      wheelZoomAngle_ -= in ? kNotch : -kNotch;
      in ? state_.zoomIn() : state_.zoomOut();
    }
    e->accept();
    return;
  }
  scrollTimelineByWheel(state_, e);
}

bool LaneArea::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    switch (g->gestureType()) {
      case Qt::BeginNativeGesture:
        pinchScale_ = 1;
        return true;
      case Qt::ZoomNativeGesture:
        // The platform reports each step's change; the pinch rule takes the gesture's total.
        pinchScale_ *= 1 + g->value();
        // Two steps of 0.1 give totals of 1.1 and then 1.21.
        state_.pinchChanged(pinchScale_);
        return true;
      case Qt::EndNativeGesture:
        state_.pinchEnded();
        pinchScale_ = 1;
        return true;
      default:
        break;
    }
  }
  // The release may go to another window once this one loses focus, so the drag ends now. The
  // event still goes on to QWidget.
  if (e->type() == QEvent::WindowDeactivate && pressAt_) endDrag();
  return QWidget::event(e);
}

}  // namespace tovalen
