/*
 * Turns left-button presses on a fixed-height bar into drag signals. A press only records its
 * global position; a move far enough from it starts the drag, and later moves emit the vertical
 * offset from the press, not from the previous move. Release and hide both end in finishDrag,
 * which clears the flags and emits dragEnded.
 */
#include "ui/editor/timeline_resize_handle.h"

#include "ui/editor/editor_accessibility.h"
#include "ui/kit/dividers.h"
#include "ui/kit/theme.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tovalen {
namespace {

// The pale capsule in the middle of the bar, 40 x 4.
class Grip : public QWidget {
 public:
  explicit Grip(QWidget* parent) : QWidget(parent) { setFixedSize(40, 4); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(NamedColor::withOpacity(Qt::white, 0.3));
    p.drawRoundedRect(QRectF(rect()), 2, 2);
  }
};

}  // namespace

TimelineResizeHandle::TimelineResizeHandle(QWidget* parent) : QWidget(parent) {
  EditorAccessibility::ensure();
  setObjectName(QStringLiteral("timelineResizeHandle"));
  setAccessibleName(QStringLiteral("Timeline Resize Handle"));
  setAccessibleDescription(QStringLiteral("Drag up or down to change the timeline's height"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::SizeVerCursor);
  // This attribute promises Qt that paintEvent covers the whole rectangle, so the black fill must
  // stay complete or stale pixels would show.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Divider, grip, divider, 2 apart, centred; the children leave every press to the bar.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addStretch();
  column->addWidget(new GlowDivider(0.4, this));
  column->addWidget(new Grip(this), 0, Qt::AlignHCenter);
  column->addWidget(new GlowDivider(0.4, this));
  column->addStretch();
}

void TimelineResizeHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void TimelineResizeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  dragging_ = false;
  pressGlobal_ = event->globalPosition();
  event->accept();
}

void TimelineResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const QPointF translation = event->globalPosition() - pressGlobal_;
  // The distance counts both axes: 6 across and 8 down is exactly 10, so the drag starts and
  // reports 8. Once dragging, the threshold no longer applies, so coming back near the press still
  // reports small or negative values.
  if (!dragging_ && QLineF(QPointF(), translation).length() < kMinimumDragDistance) return;
  dragging_ = true;
  emit dragChanged(translation.y());
}

void TimelineResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  finishDrag();
}

void TimelineResizeHandle::hideEvent(QHideEvent* event) {
  // A drag whose release never arrives (the handle is replaced while dragging) still ends.
  finishDrag();
  QWidget::hideEvent(event);
}

void TimelineResizeHandle::finishDrag() {
  // The flags are cleared before the signal, so a slot that hides the bar re-enters here without
  // sending dragEnded twice.
  const bool wasDragging = dragging_;
  pressed_ = false;
  dragging_ = false;
  if (wasDragging) emit dragEnded();
}

}  // namespace tovalen
