/*
 * Turns the timeline's gestures into changes of zoom, scroll and selection, and into seeks on the
 * engine. Zooming, panning, wheel scrolling and playhead following compute a new view with the
 * rules of the timeline namespace and pass it to setView(), which signals real changes and ends an
 * automatic fit. Scrubbing runs through requestSeek() and onSeekDone(), which hand over to each
 * other until no target waits. Signals from the engine prune the strip caches when the track list
 * changes and may queue a fit when the length does.
 */
#include "ui/timeline/timeline_view_state.h"

#include "engine/nolt_editor_engine.h"

#include <QMetaObject>

namespace tovalen {

using namespace timeline;

TimelineViewState::TimelineViewState(NoltEditorEngine& engine, QObject* parent)
    : QObject(parent), engine_(&engine) {
  // Taken before connecting, so a timeline that already has content is not mistaken later for one
  // that was just filled.
  lastMasterSeconds_ = engine.masterDuration().seconds();
  for (const EditorTrack& t : engine.tracks()) lastTrackIds_.append(t.id());
  connect(&engine, &NoltEditorEngine::tracksChanged, this, &TimelineViewState::onTracksChanged);
  connect(&engine, &NoltEditorEngine::masterDurationChanged, this, &TimelineViewState::onMasterDurationChanged);
}

std::optional<QRectF> TimelineViewState::rubberBand() const {
  if (!rubberBandStart_ || !rubberBandCurrent_) return std::nullopt;
  return bandRect(*rubberBandStart_, *rubberBandCurrent_);
}

double TimelineViewState::displayDuration() const {
  return timeline::displayDuration(engine_->masterDuration().seconds());
}

double TimelineViewState::playheadSeconds() const { return engine_->currentTime().seconds(); }

void TimelineViewState::setView(View v) {
  if (v == view_) return;
  // Any change but the automatic fit's own ends its hold on the width.
  fitFollowsWidth_ = false;
  view_ = v;
  emit viewChanged();
}

void TimelineViewState::automaticFit() {
  const auto fit = timeline::zoomToFit(engine_->masterDuration().seconds(), visibleTimelineWidth_);
  if (!fit) return;
  setView(*fit);
  // Has to follow setView(), which clears the flag whenever the view changes.
  fitFollowsWidth_ = true;
}

void TimelineViewState::setVisibleTimelineWidth(double width) {
  if (width == visibleTimelineWidth_) return;
  visibleTimelineWidth_ = width;
  // A width of zero is stored without a fit, but the hold stays, so the next positive width fits
  // again.
  if (fitFollowsWidth_ && width > 0) automaticFit();
}

void TimelineViewState::setZoom(double pps) { setView(timeline::setZoom(view_, playheadSeconds(), pps)); }

void TimelineViewState::zoomToFit() {
  if (const auto fit = timeline::zoomToFit(engine_->masterDuration().seconds(), visibleTimelineWidth_)) setView(*fit);
}

void TimelineViewState::pinchChanged(double scale) {
  const View v = pinch(view_, previousZoomValue_, scale, playheadSeconds());
  // Kept for the next change of the same pinch, and stored after the call above because pinch()
  // needs the previous total; pinchEnded() puts it back to 1.
  previousZoomValue_ = scale;
  setView(v);
}

void TimelineViewState::wheelScrolled(double dx) { setView({view_.pps, wheelScroll(view_.scroll, dx)}); }

void TimelineViewState::followPlayhead(double seconds, double width) {
  if (pointerPressed_) return;
  setView({view_.pps, timeline::followPlayhead(view_.scroll, seconds, view_.pps, width)});
}

void TimelineViewState::backgroundDragChanged(QPointF start, QPointF current, bool rubberBand) {
  if (!rubberBand) {
    // Ctrl was let go during the drag: the band goes away and the same drag pans instead.
    if (rubberBandStart_ || rubberBandCurrent_) {
      rubberBandStart_.reset();
      rubberBandCurrent_.reset();
      emit rubberBandChanged();
    }
    // Stored once per drag, so each move pans by the whole distance from the start and rounding
    // does not add up.
    if (!panStartOffset_) panStartOffset_ = view_.scroll;
    setView({view_.pps, panScroll(*panStartOffset_, current.x() - start.x())});
    return;
  }
  // The band is anchored where the drag began, even if Ctrl was pressed later.
  if (!rubberBandStart_) rubberBandStart_ = start;
  rubberBandCurrent_ = current;
  emit rubberBandChanged();
}

void TimelineViewState::backgroundDragEnded() {
  const auto band = rubberBand();
  if (band) selectClipsInRect(*band);
  rubberBandStart_.reset();
  rubberBandCurrent_.reset();
  panStartOffset_.reset();
  // Sent after the corners are reset, so that listeners find no band.
  if (band) emit rubberBandChanged();
}

void TimelineViewState::deselectAll() { engine_->setSelectedTrackID(std::nullopt); }

void TimelineViewState::selectClipsInRect(const QRectF& rect) {
  const auto picked = timeline::selectClipsInRect(engine_->tracks(), rect, view_.pps, view_.scroll);
  if (picked) engine_->setSelection(picked->primary, picked->ids);
}

void TimelineViewState::scrubMoved(double contentX) {
  if (!engine_->isScrubbing()) engine_->setIsScrubbing(true);
  scrubActive_ = true;
  // A new press may come while the last release's seek is still running; this keeps onSeekDone()
  // from ending the new scrub.
  scrubEnding_ = false;
  lastScrubX_ = contentX;
  requestSeek(scrubTarget(contentX, view_.pps, engine_->projectFPS()));
}

void TimelineViewState::scrubEnded(double contentX) {
  scrubActive_ = true;
  scrubEnding_ = true;
  lastScrubX_ = contentX;
  requestSeek(scrubTarget(contentX, view_.pps, engine_->projectFPS()));
}

void TimelineViewState::scrubCancelled() {
  // A lost grab after a release must not start a second final seek.
  if (!scrubActive_ || scrubEnding_) return;
  scrubEnded(lastScrubX_.value_or(0));
}

void TimelineViewState::requestSeek(const MediaTime& target) {
  // If B and C arrive while A is being sought, C replaces B and two seeks serve three moves.
  if (seekInFlight_) {
    // The playhead follows the pointer at once; the picture catches up with the newest target.
    waitingTarget_ = target;
    engine_->setCurrentTime(target);
    return;
  }
  seekInFlight_ = true;
  ++scrubSeeksStarted_;
  QPointer<TimelineViewState> self(this);
  engine_->seek(target, [self] {
    if (self) self->onSeekDone();
  });
}

void TimelineViewState::onSeekDone() {
  // Cleared first, or requestSeek() below would store the target again and start nothing.
  seekInFlight_ = false;
  if (waitingTarget_) {
    const MediaTime next = *waitingTarget_;
    waitingTarget_.reset();
    requestSeek(next);
    return;
  }
  if (scrubEnding_) {
    scrubEnding_ = false;
    scrubActive_ = false;
    lastScrubX_.reset();
    engine_->setIsScrubbing(false);
  }
}

void TimelineViewState::onTracksChanged() {
  QList<QUuid> ids;
  ids.reserve(engine_->tracks().size());
  for (const EditorTrack& t : engine_->tracks()) ids.append(t.id());
  if (ids == lastTrackIds_) return;
  lastTrackIds_ = ids;
  pruneTrackCaches();
}

void TimelineViewState::pruneTrackCaches() {
  const QSet<QUuid> live(lastTrackIds_.cbegin(), lastTrackIds_.cend());
  // erase() returns the next iterator, so the loop header has no increment.
  for (auto it = waveforms_.begin(); it != waveforms_.end();) it = live.contains(it.key()) ? std::next(it) : waveforms_.erase(it);
  for (auto it = thumbnails_.begin(); it != thumbnails_.end();) it = live.contains(it.key()) ? std::next(it) : thumbnails_.erase(it);
}

void TimelineViewState::onMasterDurationChanged() {
  const double old = lastMasterSeconds_;
  const double now = engine_->masterDuration().seconds();
  if (old == now) return;
  lastMasterSeconds_ = now;
  // The fit was of the old length.
  fitFollowsWidth_ = false;
  // Going from 0 to 5 seconds fits, but 0 to 0.8 and then 5 does not, since the second step starts
  // above zero.
  if (old <= 0 && now > 1) {
    QPointer<TimelineViewState> self(this);
    // The fit reads the length and width when it runs, not as they are now.
    QMetaObject::invokeMethod(this, [self] {
      if (self) self->automaticFit();
    }, Qt::QueuedConnection);
  }
}

}  // namespace tovalen
