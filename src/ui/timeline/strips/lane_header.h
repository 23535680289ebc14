// The lane headers left of the timeline's lanes: one per lane, level with it, naming the lane by
// kind and number (lane_header_rules.h), with an eye button on visual lanes and a speaker button
// on audio lanes. A click selects all clips of the lane, a second click clears that selection; a
// text lane's context menu lists the storyboard.
//
// LaneHeaderColumn stands for the headers of lanes 0 to the highest in use, read from the engine's
// tracks in one pass whenever they change. Header widgets exist only for the lanes in view (and a
// few beside them), taken again for other lanes as the view moves, so a project of thousands of
// lanes costs what its visible headers cost. Header i lies at 4 + i x 52 - the vertical offset;
// what part of the column is on screen is its owner's to say (setViewport), the whole column
// until it does.
//
// Accessibility: each header is named by its label ("V1"), its buttons by their tooltips.
#pragma once

#include "lane_header_rules.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QMenu;

namespace tovalen {

class GlowingProButton;
class NoltEditorEngine;

class LaneHeader : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 58;   // the column's width
  static constexpr int kHeight = 48;  // a lane's height

  LaneHeader(NoltEditorEngine* engine, int64_t lane, const LaneState& state, QWidget* parent = nullptr);

  int64_t lane() const { return lane_; }
  QString label() const { return label_; }
  QColor colour() const { return colour_; }
  /// The eye button (visual lanes) and the speaker button (audio lanes); hidden where not shown.
  GlowingProButton* visibilityButton() const { return visibility_; }
  GlowingProButton* muteButton() const { return mute_; }

  /// The header's click: selects the lane's clips, or clears them when they are the selection.
  void click();
  /// Makes this the header of LANE, showing STATE (the lane's label, visibility and mute).
  void setLane(int64_t lane, const LaneState& state);
  /// The context menu: the storyboard item on a text lane (listed, disabled until the storyboard
  /// exists), empty otherwise. The caller owns it.
  QMenu* makeContextMenu();

  QSize sizeHint() const override { return QSize(kWidth, kHeight); }

 signals:
  /// The header was clicked (by the pointer, or pressed by assistive technology).
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutContent();

  QPointer<NoltEditorEngine> engine_;
  int64_t lane_;
  QString label_;
  QColor colour_;
  GlowingProButton* visibility_;
  GlowingProButton* mute_;
  bool pressed_ = false;
};

class LaneHeaderColumn : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 4;  // between lanes, and above the first
  /// Headers made beyond each edge of the viewport, so a small scroll shows made ones.
  static constexpr int kSpareHeaders = 2;

  explicit LaneHeaderColumn(NoltEditorEngine* engine, QWidget* parent = nullptr);

  /// The lanes' vertical scroll position: header i is drawn at 4 + i x 52 - OFFSET.
  void setVerticalOffset(double offset);
  double verticalOffset() const { return offset_; }
  /// The part of the column on screen: HEIGHT rows from TOP (the column's own coordinates).
  void setViewport(int top, int height);
  /// The height the headers take without scrolling (the lanes' content height).
  int contentHeight() const;
  /// The number of lanes the column stands for (0 to the highest in use).
  int64_t laneCount() const { return int64_t(states_.size()); }
  /// The header widget of LANE, or null when LANE is out of view (none is made for it).
  LaneHeader* header(int64_t lane) const;
  /// The header widgets made, by lane.
  const std::map<int64_t, LaneHeader*>& headers() const { return headers_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  // Makes headers for the lanes in view, takes back those out of view, and places them.
  void place();

  QPointer<NoltEditorEngine> engine_;
  std::vector<LaneState> states_;
  std::map<int64_t, LaneHeader*> headers_;
  std::vector<LaneHeader*> spare_;  // made, hidden, for the next lanes that come into view
  double offset_ = 0;
  std::optional<QRect> viewport_;
};

}  // namespace tovalen
