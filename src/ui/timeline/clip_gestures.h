// Clicking, moving and trimming clips by hand in the lane area.
//
// The rules are plain functions; ClipGestures is the event filter that applies them to the lane
// area's press, move and release events (positions followed on the screen, so a clip that moves
// under the pointer does not disturb the drag):
// - A press on a clip that moves less than 10 points is a tap: it selects the clip alone, or with
//   Ctrl (read from that event) adds or removes it. Ctrl-clicking the primary of several selected
//   clips removes only it; the first remaining clip in track order becomes the primary.
// - A drag of 10 points or more from a clip's body moves it. The first change settles the
//   selection (an unselected clip, or a lone selection, becomes the only selected clip) and
//   captures the selected clips' starts; the release commits. One clip: its start snaps, while
//   snapping is on, to the nearest clip edge or 0 within 12 points (its linked partner, which moves
//   along, is not a candidate), lands on the frame grid, and goes to the lane under the clip's
//   centre ("Move Track"). Several clips: all move by the same time, none changes lane ("Move
//   Clips"). With Ctrl the drag draws a rubber band instead and selects what it meets.
// - A drag from the 6 points at a clip's right edge trims it: the first change records one "Trim
//   Track" step and selects the clip, every change writes the new length live (0.1 s of source at
//   least, the partner alike), and the release updates the timeline length and rebuilds once. The
//   clip's strips reload once, at the release. The pointer shows the resize cursor over that edge.
// - The end of a drag clears every drag field, whatever Ctrl did in between.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUuid>

#include <optional>

class QMouseEvent;

namespace tovalen {

class ClipStrips;
class LaneArea;
class NoltEditorEngine;
class TimelineViewState;

namespace clipgestures {

inline constexpr double kDragThreshold = 10;  ///< points before a press becomes a drag
inline constexpr double kTrimHandle = 6;      ///< width of the trim handle at a clip's right edge
inline constexpr double kSnapPoints = 12;     ///< snapping distance on screen

/// The start a single clip ID dropped at T seconds takes: 0 when below; with SNAP the nearest
/// other clip edge (starts and ends in track order, then 0; the clip's linked partner left out)
/// within 12 points at PPS.
double snappedStart(const QList<EditorTrack>& tracks, const QUuid& id, double t, double pps, bool snap);
/// T on the frame grid of FPS (at least 1): round(T x f) / f, halves away from zero, never below 0.
MediaTime onFrameGrid(double t, int32_t fps);
/// The lane under the centre of a clip of LANE dragged DY points down (never below 0).
int64_t laneUnderDrag(int64_t lane, double dy);
/// The source length a trim to a timeline length of INITIAL + DX / PPS seconds asks for, at RATE.
double trimmedSourceLength(double initial, double dx, double pps, float rate);
/// A tap on clip ID, with or without Ctrl.
void tapClip(NoltEditorEngine& engine, const QUuid& id, bool ctrl);

}  // namespace clipgestures

class ClipGestures : public QObject {
  Q_OBJECT
 public:
  /// Handles the clip gestures of LANES (on STATE's engine); STRIPS, when given, waits with its
  /// reloads while a clip is trimmed.
  ClipGestures(TimelineViewState& state, LaneArea& lanes, ClipStrips* strips = nullptr);

  std::optional<QUuid> draggingTrackID() const { return draggingTrackID_; }
  QPointF dragOffset() const { return dragOffset_; }
  std::optional<int64_t> hoverLayerIndex() const { return hoverLayerIndex_; }
  std::optional<QUuid> trimmingTrackID() const { return trimmingTrackID_; }

 signals:
  /// The drawn drag changed (offset or lane highlight).
  void dragChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Mode { None, Body, Trim };
  bool press(QMouseEvent* e);
  bool move(QMouseEvent* e);
  bool release(QMouseEvent* e);
  void moveChanged(QPointF translation, QPointF local, bool ctrl);
  void moveEnded(QPointF translation);
  void trimChanged(QPointF translation);
  void trimEnded();
  void clear();
  const EditorTrack* track(const QUuid& id) const;

  TimelineViewState& state_;
  LaneArea& lanes_;
  QPointer<ClipStrips> strips_;
  Mode mode_ = Mode::None;
  QUuid clip_;
  QPointF pressGlobal_;
  QPointF pressLocal_;
  bool dragging_ = false;
  bool banding_ = false;
  std::optional<QUuid> draggingTrackID_;
  QPointF dragOffset_;
  std::optional<int64_t> hoverLayerIndex_;
  QHash<QUuid, MediaTime> dragInitialPositions_;
  std::optional<QUuid> trimmingTrackID_;
  double initialDuration_ = 0;
};

}  // namespace tovalen
