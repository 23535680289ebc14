// The lane area: one painted widget for every lane and clip of the timeline (no widget or item
// per clip). Its coordinates are lane-area coordinates: x 0 is the area's left edge (content x
// minus the scroll offset), y 0 the top of the first lane's spacing.
//
// - Clips are indexed by start per lane (rebuilt when the tracks change) and only those that
//   reach into the region being painted are drawn; selected clips are drawn above the others.
// - Gestures on the empty background: a click clears the selection; a drag of 10 points pans,
//   or with Ctrl (read from each event) draws a rubber band; Ctrl+wheel zooms a step per notch
//   around the playhead; a pinch from the platform's native gesture zooms the same way. A
//   middle-button drag pans from anywhere on the lanes, clips included.
// - clipAt() is the hit test the clip gestures use; the strip hook paints media strips.
// - What is on screen: the clips drawn within the part of the area its scroll view shows
//   (clipsOnScreen(), which accessibility lists), and those plus the clips a little beyond it
//   (clipsNearScreen(), whose media strips load). Each paint looks again; clipsNearScreenChanged()
//   follows, a turn later, when the clips near the screen are others than before.
#pragma once

#include "ui/timeline/clip_painter.h"

#include <QHash>
#include <QPointF>
#include <QUuid>
#include <QVector>
#include <QWidget>

#include <optional>

class QWheelEvent;

namespace tovalen {

class NoltEditorEngine;
class TimelineViewState;

class LaneArea : public QWidget {
  Q_OBJECT

 public:
  explicit LaneArea(TimelineViewState& state, QWidget* parent = nullptr);

  /// The topmost clip under P (lane-area coordinates): selected clips first, then the later in
  /// track order; none over the background.
  std::optional<QUuid> clipAt(QPointF p) const;
  /// Where the clip with ID is drawn; none when no track has it.
  std::optional<QRectF> clipRect(const QUuid& id) const;
  /// The index in tracks() of the track with ID (the first of two with one id); none when no
  /// track has it.
  std::optional<int> trackIndex(const QUuid& id) const;
  /// The clips drawn within RECT (lane-area coordinates), as indices into tracks(), in track order.
  QVector<int> clipsIn(const QRectF& rect) const;
  /// The clips drawn within the part of the area on screen, in track order; none while hidden.
  QList<QUuid> clipsOnScreen() const;
  /// The clips on screen and those within half a screen's width beside it or a lane above or
  /// below, as the last paint saw them, in track order.
  const QList<QUuid>& clipsNearScreen() const { return nearScreen_; }
  /// Repaints where the clip with ID is drawn.
  void updateClip(const QUuid& id);
  /// The tracks in engine order (accessibility walks them).
  const QList<EditorTrack>& tracks() const;
  /// The engine's selection set.
  QSet<QUuid> selectedTrackIDs() const;
  /// The painter (its strip hook and chrome cache).
  ClipPainter& clipPainter() { return painter_; }
  /// Clips drawn by the last paint.
  int clipsPaintedLastTime() const { return clipsPainted_; }
  /// While a clip is dragged: CLIP drawn on top shifted by OFFSET, and LANE's background
  /// highlighted (the clip gestures set it; none of either when the drag ends).
  void setDragLook(std::optional<QUuid> clip, QPointF offset, std::optional<int64_t> lane);

  QSize sizeHint() const override;

 signals:
  /// The clips near the screen are others than before (see clipsNearScreen()).
  void clipsNearScreenChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool event(QEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  struct Entry {
    double start;
    int index;  // into the engine's track list
  };
  struct Lane {
    QVector<Entry> byStart;
    double longest = 0;  // seconds of the longest clip, to find clips starting left of the view
  };
  void rebuildIndex();
  void indexIfDirty() const;
  // The part of the area on screen (empty while hidden).
  QRectF shownRect() const;
  void followScreen();
  void updateHeight();
  void endDrag();
  template <typename Fn>
  void forClipsIn(const QRectF& region, Fn&& fn) const;

  TimelineViewState& state_;
  NoltEditorEngine& engine_;
  ClipPainter painter_;
  QVector<Lane> lanes_;
  QHash<QUuid, int> indexOfId_;
  bool indexDirty_ = true;
  quint64 indexSerial_ = 0;  // counts index rebuilds
  // What a list of the clips on screen was made for: the part shown, the view and the index.
  struct ScreenKey {
    QRectF shown;
    double pps = 0;
    double scroll = 0;
    quint64 index = 0;
    bool operator==(const ScreenKey&) const = default;
  };
  ScreenKey screenKey() const;
  std::optional<ScreenKey> nearKey_;
  QList<QUuid> nearScreen_;
  bool nearScreenPending_ = false;
  mutable std::optional<ScreenKey> onScreenKey_;
  mutable QList<QUuid> onScreen_;
  int clipsPainted_ = 0;
  std::optional<QUuid> dragClip_;
  QPointF dragOffset_;
  std::optional<int64_t> dragLane_;
  std::optional<QPointF> pressAt_;
  Qt::MouseButton pressButton_ = Qt::LeftButton;  // the button of the background gesture
  bool dragging_ = false;
  double wheelZoomAngle_ = 0;
  double pinchScale_ = 1;
};

/// Handles a wheel event over the timeline: a mostly horizontal movement (or Shift+wheel)
/// scrolls the timeline and is accepted; a mostly vertical one is ignored, so that it reaches
/// the lanes' vertical scroll area.
void scrollTimelineByWheel(TimelineViewState& state, QWheelEvent* event);

}  // namespace tovalen
