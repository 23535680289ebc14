// The system's own slider: a dark recessed track, a tinted fill up to the thumb and a small glossy
// thumb that glows while hovered or dragged. It edits a value inside a closed range by relative
// dragging: the value moves by the distance the pointer travelled (a travel of the usable width
// spans the whole range) from the value at the press; a press alone changes nothing, the thumb
// never jumps to the pointer, and there is no stepping.
#pragma once

#include "ui/kit/glass.h"
#include "ui/kit/halo.h"
#include "ui/kit/motion.h"

#include <QWidget>

#include <functional>

namespace tovalen {

class VideoGlassSlider : public QWidget, public GlassHalo {
  Q_OBJECT
 public:
  static constexpr double trackH = 4;
  static constexpr double thumbW = 12;
  static constexpr double thumbH = 20;

  VideoGlassSlider(float value, float lower, float upper, const QColor& tint,
                   std::function<void(bool)> onEditingChanged = {}, QWidget* parent = nullptr);

  float value() const { return value_; }
  /// Sets the shown value from outside (the binding changed); emits nothing.
  void setValue(float value);
  float lower() const { return lower_; }
  float upper() const { return upper_; }
  /// Moves the ends of the range to LOWER and UPPER (the binding's range changed); the value shown
  /// is left as it is and emits nothing. Ignored while the slider is dragged.
  void setRange(float lower, float upper);
  QColor tint() const { return tint_; }
  bool isDragging() const { return isDragging_; }
  bool isHovered() const { return isHovered_; }

  /// The usable width (the slider's width less the thumb's).
  double usableWidth() const { return width() - thumbW; }
  /// The thumb's left edge: usable width x fraction (not clamped); the lower bound's position
  /// while the range is empty or the slider no wider than its thumb.
  double thumbX() const;
  /// The thumb's glow and its radius, and the fill's glow, in the current state (the state a
  /// change of dragging springs towards).
  glass::Shadow thumbGlow() const { return thumbGlowFor(isDragging_); }
  glass::Shadow fillGlow() const { return fillGlowFor(isDragging_); }

  /// Writes VALUE as a drag does (clamped; nothing while the range or width is degenerate).
  void writeValue(float value);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

 signals:
  /// The value was written by a drag.
  void valueChanged(float value);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool degenerate() const;
  glass::Shadow thumbGlowFor(bool dragging) const;
  glass::Shadow fillGlowFor(bool dragging) const;
  /// How far the thumb's look has sprung from resting (0) to dragging (1).
  double dragAmount() const;
  QRectF thumbRect() const;
  QRectF fillRect() const;

  float value_;
  float lower_;
  float upper_;
  QColor tint_;
  std::function<void(bool)> onEditingChanged_;
  bool isDragging_ = false;
  bool isHovered_ = false;
  double dragOriginX_ = 0;
  float dragOriginVal_ = 0;
  double dragUsable_ = 0;
  ButtonMotion* motion_;  // its spring carries the change of look between resting and dragging
};

}  // namespace tovalen
