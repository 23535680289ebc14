// The timeline panel below the canvas: the ruler row (a corner as wide as the lane headers, then
// the ruler), the lanes in a vertical scroll area beside the lane-header column, the playhead over
// the ruler and the lanes, and the floating toolbar in the bottom-right corner. It keeps its own
// view state (TimelineViewState) and reads and edits the timeline only through the engine.
#pragma once

#include <QUuid>
#include <QWidget>

class QMenu;
class QScrollArea;

namespace tovalen {

class ClipGestures;
class ClipStrips;
class LaneArea;
class LaneHeaderColumn;
class NoltEditorEngine;
class PlayheadOverlay;
class RulerView;
class TimelineCommands;
class TimelinePrompts;
class TimelineShortcuts;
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
  /// The column beside the lanes that holds the lane headers.
  QWidget* headerColumn() const { return headers_; }
  /// The lane headers inside that column.
  LaneHeaderColumn* laneHeaders() const { return laneHeaders_; }
  /// The clips' media strips (filmstrips, waveforms, pictures) and their loads.
  ClipStrips* strips() const { return strips_; }
  /// Clicking, moving and trimming clips in the lanes.
  ClipGestures* gestures() const { return gestures_; }
  /// The timeline's commands (clip menu actions, prompts, keys) and their two prompts.
  TimelineCommands& commands() const { return *commands_; }
  TimelinePrompts* prompts() const { return prompts_; }
  /// Opens the context menu of clip ID at GLOBALPOS (a secondary click on it); returns the menu,
  /// which deletes itself once closed, or null when there is no such clip.
  QMenu* openClipMenu(const QUuid& id, const QPoint& globalPos);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutChildren();
  // Tells the lane headers which part of their column the lanes' scroll area shows.
  void followLanesViewport();

  TimelineViewState* state_;
  RulerView* ruler_;
  QScrollArea* scroll_;
  QWidget* headers_;
  LaneHeaderColumn* laneHeaders_;
  ClipStrips* strips_;
  ClipGestures* gestures_;
  LaneArea* lanes_;
  PlayheadOverlay* playhead_;
  TimelineToolbar* toolbar_;
  TimelineCommands* commands_;
  TimelinePrompts* prompts_;
  TimelineShortcuts* shortcuts_;
};

}  // namespace tovalen
