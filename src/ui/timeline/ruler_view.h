// The ruler: the 25-point strip over the lanes with a labelled tick per interval (only the ticks
// in view are made) and the markers, and the playhead's scrub strip. A press scrubs at once, every
// move scrubs, the release ends the scrub; a drag that ends without a release (hidden, window
// deactivated, buttons up on the next move) ends too. Markers take no clicks; their help text
// shows when the pointer rests on one.
#pragma once

#include <QWidget>

#include <optional>

namespace tovalen {

class NoltEditorEngine;
class TimelineViewState;
struct TimelineMarker;

class RulerView : public QWidget {
  Q_OBJECT

 public:
  explicit RulerView(TimelineViewState& state, QWidget* parent = nullptr);

  /// The glyph box of marker I (ruler coordinates).
  QRectF markerRect(int i) const;
  /// The marker whose glyph is under P, if any.
  std::optional<int> markerAt(QPointF p) const;
  /// The engine (accessibility reads its markers).
  NoltEditorEngine& engine() const { return engine_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool event(QEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void cancelScrub();

  TimelineViewState& state_;
  NoltEditorEngine& engine_;
  bool scrubbing_ = false;
};

}  // namespace tovalen
