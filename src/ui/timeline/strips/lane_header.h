// The lane headers left of the timeline's lanes: one per lane, level with it, naming the lane by
// kind and number (lane_header_rules.h), with an eye button on visual lanes and a speaker button
// on audio lanes. A click selects all clips of the lane, a second click clears that selection; a
// text lane's context menu lists the storyboard.
//
// LaneHeaderColumn holds the headers for lanes 0 to the highest in use, rebuilt from the engine's
// tracks whenever they change. It does not scroll by itself: the timeline panel hands it the
// lanes' vertical scroll position (setVerticalOffset) so that header i stays level with lane i.
//
// Accessibility: each header is named by its label ("V1"), its buttons by their tooltips.
#pragma once

#include <QPointer>
#include <QWidget>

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

  LaneHeader(NoltEditorEngine* engine, int64_t lane, QWidget* parent = nullptr);

  int64_t lane() const { return lane_; }
  QString label() const { return label_; }
  QColor colour() const { return colour_; }
  /// The eye button (visual lanes) and the speaker button (audio lanes); hidden where not shown.
  GlowingProButton* visibilityButton() const { return visibility_; }
  GlowingProButton* muteButton() const { return mute_; }

  /// The header's click: selects the lane's clips, or clears them when they are the selection.
  void click();
  /// Reads the lane's state from the engine again.
  void refresh();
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

  explicit LaneHeaderColumn(NoltEditorEngine* engine, QWidget* parent = nullptr);

  /// The lanes' vertical scroll position: header i is drawn at 4 + i x 52 - OFFSET.
  void setVerticalOffset(double offset);
  double verticalOffset() const { return offset_; }
  /// The height the headers take without scrolling (the lanes' content height).
  int contentHeight() const;
  /// The headers, lane 0 first.
  const std::vector<LaneHeader*>& headers() const { return headers_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  void place();

  QPointer<NoltEditorEngine> engine_;
  std::vector<LaneHeader*> headers_;
  double offset_ = 0;
};

}  // namespace tovalen
