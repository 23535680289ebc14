/*
 * Turns mouse events on the lane area into selection, move, rubber band and trim calls on the
 * engine. A press records the clip and whether its right edge was hit; moves do nothing until the
 * pointer has travelled far enough, and then feed moveChanged or trimChanged. A body drag leaves
 * clip positions alone until the release commits them, while a trim writes each new length to the
 * engine as it goes. A finished or abandoned gesture ends in clear(), which returns the shared
 * drag fields to idle.
 */
#include "ui/timeline/clip_gestures.h"

#include "engine/nolt_editor_engine.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/timeline_rules.h"
#include "ui/timeline/timeline_view_state.h"

#include <QLineF>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace clipgestures {

double snappedStart(const QList<EditorTrack>& tracks, const QUuid& id, double t, double pps, bool snap) {
  t = std::max(0.0, t);
  if (!snap) return t;
  std::optional<QUuid> partner;
  for (const EditorTrack& track : tracks) {
    if (track.id() == id) partner = track.linkedTrackID;
  }
  std::optional<double> best;
  double bestDistance = 0;
  // The strict comparison lets the first candidate considered win a tie.
  const auto consider = [&](double candidate) {
    const double distance = std::abs(candidate - t);
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  };
  for (const EditorTrack& track : tracks) {
    if (track.id() == id || (partner && track.id() == *partner)) continue;
    consider(track.startTimeInTimeline.seconds());
    consider(track.endTimeInTimeline().seconds());
  }
  // Zero is a candidate even on an empty timeline, so best holds a value when the next line reads
  // it.
  consider(0);
  // The distance is fixed on screen, so it shrinks in time as the zoom grows: at 100 points per
  // second it is 0.12 s, so a drop at 2.05 s snaps to an edge at 2 s and one at 2.2 s stays.
  return bestDistance < kSnapPoints / pps ? *best : t;
}

MediaTime onFrameGrid(double t, int32_t fps) {
  const int32_t f = std::max<int32_t>(1, fps);
  // At 30 fps, 1.02 s is 30.6 frames, which rounds to 31 and gives 31/30 s.
  const double frames = std::max(0.0, std::round(t * f));  // std::round: halves away from zero
  return MediaTime::make(static_cast<int64_t>(frames), f);
}

int64_t laneUnderDrag(int64_t lane, double dy) {
  const double pitch = timeline::kLayerHeight + timeline::kLayerSpacing;
  // From its resting place the centre enters the next lane after half a layer height plus the
  // spacing downwards, and the previous one after just over half a height upwards. There is no
  // upper limit, so the result can lie below the last used lane.
  const double n = std::trunc((static_cast<double>(lane) * pitch + timeline::kLayerHeight / 2 + dy) / pitch);
  return std::max<int64_t>(0, static_cast<int64_t>(n));
}

double trimmedSourceLength(double initial, double dx, double pps, float rate) {
  const double length = initial + dx / pps;
  // A clip showing 4 s at rate 2, dragged 100 points right at 50 points per second, becomes 6 s on
  // the timeline and so asks for 12 s of source. A zero or negative rate counts as 1.
  return rate != 1 && rate > 0 ? length * static_cast<double>(rate) : length;
}

void tapClip(NoltEditorEngine& engine, const QUuid& id, bool ctrl) {
  if (!ctrl) {
    engine.setSelectedTrackID(id);
    return;
  }
  QSet<QUuid> set = engine.selectedTrackIDs();
  const std::optional<QUuid> primary = engine.selectedTrackID();
  if (set.contains(id)) {
    set.remove(id);
    // Removing a clip that is not the primary leaves the primary as it was, even when there is
    // none.
    if (primary != id) {
      engine.setSelection(primary, set);
      return;
    }
    // The primary leaves: the first clip left, in track order, takes its place; the rest stay.
    std::optional<QUuid> next;
    for (const EditorTrack& t : engine.tracks()) {
      if (set.contains(t.id())) {
        next = t.id();
        break;
      }
    }
    // If no remaining id belongs to a track, both the primary and the set are emptied together.
    engine.setSelection(next, next ? set : QSet<QUuid>{});
    return;
  }
  set.insert(id);
  // Without a primary to keep, a Ctrl-click selects just this clip, as a plain click does.
  if (!primary) {
    engine.setSelectedTrackID(id);
  } else {
    engine.setSelection(primary, set);
  }
}

}  // namespace clipgestures

using namespace clipgestures;

ClipGestures::ClipGestures(TimelineViewState& state, LaneArea& lanes, ClipStrips* strips)
    : QObject(&lanes), state_(state), lanes_(lanes), strips_(strips) {
  // Without mouse tracking Qt sends moves only while a button is down, and the hover cursor would
  // never change.
  lanes.setMouseTracking(true);
  lanes.installEventFilter(this);
}

// The pointer refers into the engine's track list, so callers fetch it again after engine calls
// that may change that list.
const EditorTrack* ClipGestures::track(const QUuid& id) const {
  for (const EditorTrack& t : state_.engine().tracks()) {
    if (t.id() == id) return &t;
  }
  return nullptr;
}

bool ClipGestures::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &lanes_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      return press(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
      return move(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease:
      return release(static_cast<QMouseEvent*>(event));
    case QEvent::Leave:
      if (mode_ == Mode::None) lanes_.unsetCursor();
      return false;
    case QEvent::Hide:
      if (mode_ != Mode::None) {
        // A hidden widget may never see the release. A trim has already written its lengths and
        // must be closed properly; an unfinished move is simply dropped, since nothing was
        // committed.
        if (trimmingTrackID_) trimEnded();
        clear();
      }
      return false;
    default:
      return false;
  }
}

bool ClipGestures::press(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return false;
  const std::optional<QUuid> hit = lanes_.clipAt(e->position());
  if (!hit) return false;  // the background's own gestures
  const std::optional<QRectF> rect = lanes_.clipRect(*hit);
  clip_ = *hit;
  // A clip no wider than the handle is all handle and can only be trimmed from its body. Without a
  // rectangle the press counts as a body press.
  mode_ = rect && e->position().x() >= rect->right() - kTrimHandle ? Mode::Trim : Mode::Body;
  pressGlobal_ = e->globalPosition();
  pressLocal_ = e->position();
  dragging_ = false;
  e->accept();
  return true;
}

bool ClipGestures::move(QMouseEvent* e) {
  if (mode_ == Mode::None) {
    // Hovering: the resize cursor over a clip's trim handle.
    const std::optional<QUuid> hit = lanes_.clipAt(e->position());
    const std::optional<QRectF> rect = hit ? lanes_.clipRect(*hit) : std::nullopt;
    if (rect && e->position().x() >= rect->right() - kTrimHandle) {
      lanes_.setCursor(Qt::SizeHorCursor);
    } else {
      lanes_.unsetCursor();
    }
    return false;
  }
  if (!(e->buttons() & Qt::LeftButton)) {  // the release went elsewhere
    // As with hiding, a trim is closed and a move is dropped without being committed.
    if (trimmingTrackID_) trimEnded();
    clear();
    return true;
  }
  const QPointF translation = e->globalPosition() - pressGlobal_;
  // Six points across and eight down make exactly 10 and start the drag. Once dragging_ is set,
  // returning to the press point no longer makes it a tap.
  if (!dragging_ && std::hypot(translation.x(), translation.y()) < kDragThreshold) return true;
  dragging_ = true;
  if (mode_ == Mode::Trim) {
    trimChanged(translation);
  } else {
    moveChanged(translation, pressLocal_ + translation, e->modifiers().testFlag(Qt::ControlModifier));
  }
  return true;
}

bool ClipGestures::release(QMouseEvent* e) {
  if (mode_ == Mode::None || e->button() != Qt::LeftButton) return false;
  const QPointF translation = e->globalPosition() - pressGlobal_;
  if (!dragging_) {
    const QUuid id = clip_;
    clear();
    tapClip(state_.engine(), id, e->modifiers().testFlag(Qt::ControlModifier));
  } else if (mode_ == Mode::Trim) {
    trimEnded();
    clear();
  } else {
    moveEnded(translation);
  }
  return true;
}

void ClipGestures::moveChanged(QPointF translation, QPointF local, bool ctrl) {
  // Ctrl is read on every move, so pressing it in the middle of a drag starts the band.
  if (ctrl) {
    banding_ = true;
    state_.backgroundDragChanged(pressLocal_, local, true);
    return;
  }
  NoltEditorEngine& engine = state_.engine();
  const EditorTrack* t = track(clip_);
  if (!t) return;
  if (!draggingTrackID_) {
    draggingTrackID_ = clip_;
    const QSet<QUuid> selected = engine.selectedTrackIDs();
    if (!selected.contains(clip_) || selected.size() < 2) engine.setSelectedTrackID(clip_);
    // The selection is read again because the line above may have just replaced it.
    const QSet<QUuid> settled = engine.selectedTrackIDs();
    dragInitialPositions_.clear();
    for (const EditorTrack& each : engine.tracks()) {
      if (settled.contains(each.id())) dragInitialPositions_.insert(each.id(), each.startTimeInTimeline);
    }
    t = track(clip_);
  }
  dragOffset_ = translation;
  // The clip's stored lane does not change during the drag, so the whole translation is applied to
  // it each time.
  hoverLayerIndex_ = laneUnderDrag(t->layerIndex, translation.y());
  lanes_.setDragLook(draggingTrackID_, dragOffset_, hoverLayerIndex_);
  emit dragChanged();
}

void ClipGestures::moveEnded(QPointF translation) {
  NoltEditorEngine& engine = state_.engine();
  // If both a band and a move took place in one drag, the band is what gets finished while its
  // start is still set.
  if (banding_ && state_.rubberBandStart()) {
    state_.backgroundDragEnded();
  } else if (draggingTrackID_) {
    const double pps = state_.pointsPerSecond();
    const double dx = translation.x();
    if (dragInitialPositions_.size() < 2) {
      if (const EditorTrack* t = track(clip_)) {
        // A clip starting at 4 s and dragged 150 points at 50 points per second is dropped at 7 s,
        // before snapping and rounding.
        const double dropped = t->startTimeInTimeline.seconds() + dx / pps;
        const double start = snappedStart(engine.tracks(), clip_, dropped, pps, engine.isSnapEnabled());
        const int64_t lane = hoverLayerIndex_.value_or(t->layerIndex);
        engine.moveTrack(clip_, lane, onFrameGrid(start, engine.projectFPS()), true);
      }
    } else {
      engine.moveClips(dragInitialPositions_, dx / pps);
    }
  }
  clear();
}

void ClipGestures::trimChanged(QPointF translation) {
  NoltEditorEngine& engine = state_.engine();
  const EditorTrack* t = track(clip_);
  if (!t) return;
  if (!trimmingTrackID_) {
    trimmingTrackID_ = clip_;
    // The length is taken before the first trimTrack call, and later changes are worked out from
    // it and the full translation, so rounding does not build up from move to move.
    initialDuration_ = t->durationInTimeline().seconds();
    engine.setSelectedTrackID(clip_);
    engine.pushUndo(QStringLiteral("Trim Track"));  // one step for the whole drag
    if (strips_) strips_->holdReloads(clip_);
    t = track(clip_);
    if (!t) return;
  }
  const double length = trimmedSourceLength(initialDuration_, translation.x(), state_.pointsPerSecond(), t->playbackRate);
  engine.trimTrack(clip_, length, true, false, false);
}

void ClipGestures::trimEnded() {
  NoltEditorEngine& engine = state_.engine();
  // The id is still needed here to let the strips reload, so it is reset only afterwards.
  if (strips_ && trimmingTrackID_) strips_->releaseReloads(*trimmingTrackID_);
  trimmingTrackID_.reset();
  engine.updateMasterDuration();
  engine.rebuildComposition();
}

// The clip and press positions stay as they are, since the next press overwrites them before they
// are read.
void ClipGestures::clear() {
  mode_ = Mode::None;
  dragging_ = false;
  banding_ = false;
  draggingTrackID_.reset();
  dragOffset_ = QPointF();
  hoverLayerIndex_.reset();
  dragInitialPositions_.clear();
  trimmingTrackID_.reset();
  lanes_.setDragLook(std::nullopt, QPointF(), std::nullopt);
  emit dragChanged();
}

}  // namespace tovalen
