// The timeline panel below the canvas: the ruler row (a corner as wide as the lane headers, then
// the ruler), the lanes in a vertical scroll area beside the lane-header column, the playhead over
// the ruler and the lanes, and the floating toolbar in the bottom-right corner. It keeps its own
// view state (TimelineViewState) and reads and edits the timeline only through the engine.
#pragma once

#include <QWidget>

class QScrollArea;

namespace tovalen {

class LaneArea;
class NoltEditorEngine;
class PlayheadOverlay;
class RulerView;
class TimelineToolbar;
class TimelineViewState;

class TimelinePanel : public QWidget {
  Q_OBJECT

 public:
  explicit TimelinePanel(NoltEditorEngine& engine, QWidget* parent = nullptr);
  ~TimelinePanel() override;

  TimelineViewState& state() const { return *state_; }
  RulerView* ruler() const { return ruler_; }
  LaneArea* lanes() const { return lanes_; }
  PlayheadOverlay* playhead() const { return playhead_; }
  TimelineToolbar* toolbar() const { return toolbar_; }
  QScrollArea* lanesScrollArea() const { return scroll_; }
  /// The lane-header column beside the lanes (empty until the headers come).
  QWidget* headerColumn() const { return headers_; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void layoutChildren();

  TimelineViewState* state_;
  RulerView* ruler_;
  QScrollArea* scroll_;
  QWidget* headers_;
  LaneArea* lanes_;
  PlayheadOverlay* playhead_;
  TimelineToolbar* toolbar_;
};

}  // namespace tovalen
