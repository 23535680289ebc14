// The bar between the preview and the timeline that resizes the timeline: a black strip 14 high
// with a small pale grip between two glow lines. While the pointer is over it the cursor is the
// vertical-resize arrow. A press followed by a move of at least 10 points (in screen coordinates,
// so the bar moving under the pointer does not disturb it) starts a drag; from then on every
// move reports the vertical distance from the press, and the release ends the drag.
#pragma once

#include <QPointF>
#include <QWidget>

namespace tovalen {

class TimelineResizeHandle : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 14;
  /// How far the pointer must move before a press becomes a drag.
  static constexpr double kMinimumDragDistance = 10;

  explicit TimelineResizeHandle(QWidget* parent = nullptr);

  QSize sizeHint() const override { return {40, kHeight}; }
  bool isDragging() const { return dragging_; }

 signals:
  /// The drag's vertical translation since the press (positive: downwards).
  void dragChanged(double translationY);
  /// The drag ended (the button was released, or the grab was lost).
  void dragEnded();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void finishDrag();

  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressGlobal_;
};

}  // namespace tovalen
