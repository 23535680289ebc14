// The motion of the kit's buttons: a springy press scale and an eased hover fade.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace tovalen {

/// A damped spring moving VALUE towards TARGET: angular frequency 2 pi / RESPONSE seconds and the
/// given damping ratio (below 1 it overshoots and settles).
struct Spring {
  double response = 0.2;
  double damping = 0.7;
  double value = 0;
  double velocity = 0;
  double target = 0;

  /// Advances the spring by DT seconds.
  void step(double dt);
  /// True once the spring rests at its target.
  bool settled() const;
};

/// Drives the hover amount (0 to 1, ease-out over 0.15 s) and the press scale (a spring) of one
/// button and repaints it while they move.
class ButtonMotion : public QObject {
 public:
  ButtonMotion(QWidget* button, double pressedScale, double response, double damping);

  /// Runs REPAINT instead of repainting the button for every frame of a change (a control with
  /// glows outside its rectangle repaints its parent's area as well).
  void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }

  void setPressed(bool pressed);
  void setHovered(bool hovered);
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }

  /// The scale to draw with now (1 at rest, the pressed scale once the press has settled).
  double scale() const { return spring_.value; }
  /// How far the hover fade has come: 0 not hovered, 1 hovered.
  double hoverAmount() const { return hoverAmount_; }

  /// Off: every change jumps to its end at once (pictures of states, tests of what is drawn).
  static void setAnimationsEnabled(bool enabled);
  static bool animationsEnabled();

 private:
  void tick();
  void start();

  void repaint();

  QWidget* button_;
  std::function<void()> repaint_;
  double pressedScale_;
  Spring spring_;
  bool pressed_ = false;
  bool hovered_ = false;
  double hoverAmount_ = 0;
  double hoverFrom_ = 0;
  double hoverElapsed_ = 0;
  QTimer timer_;
  QElapsedTimer frame_;
};

}  // namespace tovalen
