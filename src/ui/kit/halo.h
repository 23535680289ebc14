// Shadows and glows that reach outside a control's own rectangle.
//
// Qt clips every widget to its rectangle, yet the glass controls cast glows around themselves
// while keeping their exact sizes in layouts. A control with a halo derives from GlassHalo; its
// parent widget paints the halos of its glass children behind them, before the children paint:
// automatically for a plain parent (an event filter on its paint event), or explicitly, through
// paintChildHalos(), by a parent that paints a background of its own (a card, a chip).
#pragma once

#include <QWidget>

class QPainter;

namespace tovalen {

class GlassHalo {
 public:
  explicit GlassHalo(QWidget* self);
  virtual ~GlassHalo();
  GlassHalo(const GlassHalo&) = delete;
  GlassHalo& operator=(const GlassHalo&) = delete;

  /// Paints the halo with P in the control's own coordinates (it may draw outside the rectangle).
  virtual void paintHalo(QPainter& p) const = 0;
  /// How far past its rectangle the halo may reach.
  virtual int haloMargin() const = 0;

  /// Asks the parent to repaint the area of the halo (after a change of state).
  void haloChanged();

  /// Paints the halos of PARENT's visible glass children with P (in PARENT's coordinates).
  static void paintChildHalos(QWidget* parent, QPainter& p);
  /// Marks WIDGET as a parent that calls paintChildHalos() itself from its paintEvent().
  static void setPaintsChildHalos(QWidget* widget);

 private:
  QWidget* self_;
  QObject* watcher_;
};

}  // namespace tovalen
