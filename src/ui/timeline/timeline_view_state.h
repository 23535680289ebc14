// The timeline panel's own state (zoom, scroll, the gestures in progress, the per-track strip
// caches) and the operations that change it, on top of the one engine. It needs no widget: the
// panel's widgets draw from it and hand it their gestures, and tests drive it directly.
//
// - Zoom and scroll change only through the operations below (and the wheel and follow rules);
//   every change emits viewChanged() once.
// - Scrubbing: every move sets the engine's playhead at once, but at most one seek is in flight;
//   moves made meanwhile replace the one waiting target, which is sought when the seek in flight
//   completes. The drag's end (or its loss: grab lost, panel hidden) seeks the final frame after
//   whatever is in flight, and clears the engine's isScrubbing only when that seek is done.
// - The zoom fits once each time the timeline goes from empty to more than 1 second long, on the
//   next turn of the event loop. That fit keeps to the lanes' width while the layout settles (the
//   inspector sliding in as the first clip is selected narrows them): until the view is changed
//   any other way or the timeline's length changes, a new width fits again.
// - Following the playhead never moves the view while a pointer is pressed on the timeline: the
//   time under a pressed pointer stays under it.
// - Modifier keys are read from each input event by the widgets; nothing here watches the keyboard.
#pragma once

#include "ui/timeline/timeline_rules.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUuid>
#include <QVector>

#include <optional>

namespace tovalen {

class NoltEditorEngine;

class TimelineViewState : public QObject {
  Q_OBJECT

 public:
  explicit TimelineViewState(NoltEditorEngine& engine, QObject* parent = nullptr);

  NoltEditorEngine& engine() const { return *engine_; }

  double pointsPerSecond() const { return view_.pps; }
  double scrollOffset() const { return view_.scroll; }
  timeline::View view() const { return view_; }
  double visibleTimelineWidth() const { return visibleTimelineWidth_; }
  double previousZoomValue() const { return previousZoomValue_; }
  std::optional<QPointF> rubberBandStart() const { return rubberBandStart_; }
  std::optional<QPointF> rubberBandCurrent() const { return rubberBandCurrent_; }
  /// The rubber band's rectangle while both corners are set.
  std::optional<QRectF> rubberBand() const;
  bool isHoveringTimeline() const { return isHoveringTimeline_; }
  /// Seconds drawn: 30 for an empty timeline, else its length + 10.
  double displayDuration() const;
  /// The playhead in seconds.
  double playheadSeconds() const;

  /// Waveform samples and filmstrip frames per track id, filled by the strip loaders.
  QHash<QUuid, QVector<float>>& waveforms() { return waveforms_; }
  QHash<QUuid, QList<QImage>>& thumbnails() { return thumbnails_; }

  // --- Zoom and scroll -------------------------------------------------------------------------
  /// Zooms to PPS (clamped) keeping the playhead's place on screen.
  void setZoom(double pps);
  void zoomIn() { setZoom(view_.pps * timeline::kZoomInStep); }
  void zoomOut() { setZoom(view_.pps * timeline::kZoomOutStep); }
  /// Shows the whole timeline in 92 % of the visible width, scrolled to the start; nothing on an
  /// empty timeline.
  void zoomToFit();
  /// The zoom slider's position (0..1) and its write (through setZoom).
  float zoomSliderValue() const { return timeline::zoomSliderValue(view_.pps); }
  void setZoomSliderValue(float v) { setZoom(timeline::zoomForSliderValue(v)); }
  /// Sets the width of the lane area (zoom to fit uses it); refits while the automatic fit
  /// still stands.
  void setVisibleTimelineWidth(double width);
  /// Whether the automatic fit still follows the lanes' width.
  bool isFitFollowingWidth() const { return fitFollowsWidth_; }
  /// A pinch change to the gesture's total SCALE, and its end.
  void pinchChanged(double scale);
  void pinchEnded() { previousZoomValue_ = 1; }
  /// A horizontal wheel movement of DX points (positive scrolls to earlier times).
  void wheelScrolled(double dx);
  /// Keeps the playhead in view after it moved to SECONDS (lane area WIDTH wide); nothing while a
  /// pointer is pressed on the timeline.
  void followPlayhead(double seconds, double width);
  /// A pointer went down on the timeline (ruler or lanes), or came up again.
  void setPointerPressed(bool pressed) { pointerPressed_ = pressed; }
  bool isPointerPressed() const { return pointerPressed_; }
  void setHoveringTimeline(bool hovering) { isHoveringTimeline_ = hovering; }

  // --- Background drag: pan, or rubber band with Ctrl ------------------------------------------
  /// A change of a background drag that began at START and is now at CURRENT (lane-area
  /// coordinates); RUBBERBAND when Ctrl is held in this event.
  void backgroundDragChanged(QPointF start, QPointF current, bool rubberBand);
  /// The drag's end: a rubber band selects what it meets; all drag state is forgotten.
  void backgroundDragEnded();
  /// Clears the selection (a click on the empty lane area).
  void deselectAll();
  /// Selects the clips RECT (lane-area coordinates) meets, primary and set in one change; a
  /// thin band or one that meets nothing leaves the selection alone.
  void selectClipsInRect(const QRectF& rect);

  // --- Scrubbing -------------------------------------------------------------------------------
  /// A press or move on the ruler at content X.
  void scrubMoved(double contentX);
  /// The release at content X.
  void scrubEnded(double contentX);
  /// The drag ended without a release (grab lost, panel hidden): ends at the last position.
  void scrubCancelled();
  /// True from the first scrub move until the final seek is done.
  bool isScrubDragActive() const { return scrubActive_; }
  /// Seeks started by scrubbing so far (all of them, finished or not).
  int scrubSeeksStarted() const { return scrubSeeksStarted_; }

  /// Drops the strip caches of tracks that no longer exist.
  void pruneTrackCaches();

 signals:
  /// Zoom or scroll changed.
  void viewChanged();
  /// The rubber band appeared, moved or went away.
  void rubberBandChanged();

 private:
  void setView(timeline::View v);
  void automaticFit();
  void onTracksChanged();
  void onMasterDurationChanged();
  void requestSeek(const MediaTime& target);
  void onSeekDone();

  NoltEditorEngine* engine_;
  timeline::View view_;
  double previousZoomValue_ = 1;
  std::optional<double> panStartOffset_;
  std::optional<QPointF> rubberBandStart_;
  std::optional<QPointF> rubberBandCurrent_;
  bool isHoveringTimeline_ = false;
  double visibleTimelineWidth_ = 800;
  bool fitFollowsWidth_ = false;
  bool pointerPressed_ = false;
  double lastMasterSeconds_ = 0;
  QList<QUuid> lastTrackIds_;
  QHash<QUuid, QVector<float>> waveforms_;
  QHash<QUuid, QList<QImage>> thumbnails_;

  bool scrubActive_ = false;
  bool scrubEnding_ = false;
  bool seekInFlight_ = false;
  std::optional<MediaTime> waitingTarget_;
  std::optional<double> lastScrubX_;
  int scrubSeeksStarted_ = 0;
};

}  // namespace tovalen
