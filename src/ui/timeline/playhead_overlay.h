// The playhead: a white line with a small handle over the ruler and the lanes, on a transparent
// widget of its own that takes no input. When the playhead moves on a still timeline only the
// two thin strips it left and entered are repainted (the line's strip and the handle's box);
// when the view moves the whole overlay repaints with it. To assistive technology the playhead is
// the line alone ("Playhead"): its extents move with it, and the overlay around it
// is not part of it.
#pragma once

#include <QRegion>
#include <QWidget>

namespace tovalen {

class TimelineViewState;

class PlayheadOverlay : public QWidget {
  Q_OBJECT

 public:
  /// The overlay over a lane area that starts at the overlay's left edge.
  explicit PlayheadOverlay(TimelineViewState& state, QWidget* parent = nullptr);

  /// The playhead's x in overlay coordinates.
  double playheadX() const;
  /// Whether the playhead is drawn (it is near enough to the view).
  bool isPlayheadShown() const;
  /// The line's rectangle in overlay coordinates (the whole height, the line's width).
  QRectF lineRect() const;
  /// The region the playhead covers at X (line with its shadow, handle with its shadow).
  QRegion footprint(double x) const;
  /// Repaints what the playhead left and what it now covers.
  void playheadMoved();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void tellLocationChanged();

  TimelineViewState& state_;
  double drawnX_ = 0;
};

}  // namespace tovalen
