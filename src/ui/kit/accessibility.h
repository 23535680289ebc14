// How the kit's painted widgets present themselves to assistive technology (Qt accessibility,
// which reaches screen readers over AT-SPI): each class gets a proper role; names come from the
// widgets' accessible names. Buttons use Qt's own button interface (name, pressed, checked,
// disabled).
#pragma once

#include <QAccessible>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace tovalen::KitAccessibility {
/// Installs the kit's accessibility factory once (after the QApplication is made, so that it is
/// asked before Qt's own): the roles of the kit's painted widgets, and the interface of every
/// scroll area that Qt has no more particular one for, which answers a child asked for past its
/// children (a scroll bar hidden since a tool counted them) with none. The program calls it at
/// its start, before any window; every kit widget calls it when it is made.
void ensure();

/// Takes WIDGET out of its window for good, the way a window that closes with
/// Qt::WA_DeleteOnClose goes: hidden first (assistive tools hear it leave the screen, and the
/// focus leaves it, while it and everything around it are whole), then announced to them as gone
/// while its parent still lists it, and deleted once control is back in the event loop, so that
/// neither a handler still running on its stack nor a request about it waiting there meets a
/// deleted object. What retires it sends no accessibility event about it any more (see tell).
void retire(QWidget* widget);

/// Whether WIDGET, or a widget it lies in, has been retired.
bool isRetired(const QWidget* widget);

/// Sends EVENT (about a widget) to assistive tools, unless none listens or the widget is retired.
void tell(QAccessibleEvent& event);

/// A childless item a widget paints itself (a clip of a lane, a box on the canvas), presented as
/// an accessible child of that widget. The item is found again on every question, because the
/// widget's items change under it: a subclass says whether it still exists and where it lies.
class PaintedItem : public QAccessibleInterface {
 public:
  PaintedItem(QWidget* owner, QAccessible::Role role) : owner_(owner), role_(role) {}

  bool isValid() const override { return owner_ && exists(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return role_; }
  /// Where the item lies on the screen: its rectangle within the owner, clipped to the owner.
  QRect rect() const override;

 protected:
  /// The states every item has, for a subclass's state() to start from: invalid once the item is
  /// gone; invisible while its owner is not visible (so an item of a hidden widget is never
  /// reported showing); offscreen while it lies outside its owner.
  QAccessible::State baseState() const;
  /// Whether the item is still there (the owner is checked already).
  virtual bool exists() const = 0;
  /// Where the item lies, in the owner's points.
  virtual QRectF localRect() const = 0;
  QWidget* owner() const { return owner_.data(); }

 private:
  QPointer<QWidget> owner_;
  QAccessible::Role role_;
};
}  // namespace tovalen::KitAccessibility
