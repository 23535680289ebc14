// A user's pointer on a canvas widget: presses, moves and releases at global positions, as the
// window system delivers them.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace tovalen::test {

/// Sends CANVAS a left-button event of TYPE at GLOBAL with BUTTONS held.
inline void sendPointer(QWidget* canvas, QEvent::Type type, const QPointF& global, Qt::MouseButtons buttons) {
  const QPointF local = canvas->mapFromGlobal(global);
  QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(canvas, &e);
}

/// Presses at FROM (CANVAS points), moves by BY in STEPS equal moves, releases.
inline void dragPointer(QWidget* canvas, const QPointF& from, const QPointF& by, int steps = 1) {
  const QPointF start = canvas->mapToGlobal(from);
  sendPointer(canvas, QEvent::MouseButtonPress, start, Qt::LeftButton);
  for (int i = 1; i <= steps; ++i) sendPointer(canvas, QEvent::MouseMove, start + by * (double(i) / steps), Qt::LeftButton);
  sendPointer(canvas, QEvent::MouseButtonRelease, start + by, Qt::NoButton);
}

}  // namespace tovalen::test
