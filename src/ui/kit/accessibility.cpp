#include "ui/kit/accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <mutex>

namespace tovalen::KitAccessibility {

namespace {

// The property that marks a retired widget.
constexpr char kRetired[] = "tovalenRetired";

const QHash<QString, QAccessible::Role>& roles() {
  static const QHash<QString, QAccessible::Role> r = {
      {QStringLiteral("tovalen::BrandTitle"), QAccessible::StaticText},
      {QStringLiteral("tovalen::Icons::IconView"), QAccessible::Graphic},
      {QStringLiteral("tovalen::SheetCard"), QAccessible::Grouping},
      {QStringLiteral("tovalen::GlassChip"), QAccessible::Grouping},
      {QStringLiteral("tovalen::GlassPill"), QAccessible::Grouping},
      {QStringLiteral("tovalen::SheetHeader"), QAccessible::TitleBar},
      {QStringLiteral("tovalen::SheetHost"), QAccessible::Dialog},
      {QStringLiteral("tovalen::Popover"), QAccessible::Pane},
      {QStringLiteral("tovalen::GlowDivider"), QAccessible::Separator},
      {QStringLiteral("tovalen::VerticalGlowDivider"), QAccessible::Separator},
      {QStringLiteral("tovalen::FlexibleVerticalGlowDivider"), QAccessible::Separator},
      {QStringLiteral("tovalen::EmptyDropZoneView"), QAccessible::Grouping},
      {QStringLiteral("tovalen::GlowingInspectorField"), QAccessible::Grouping},
  };
  return r;
}

// A scroll area as assistive tools see it: the client Qt presents, whose children are its
// viewport, then each scroll bar and the corner widget while they show. A tool asks for children
// one at a time by index, under a count it read earlier; a scroll bar may have gone since with the
// page it showed on, and Qt's own interface of a scroll area reads its list of children at the
// index asked, past the end included (a pointer out of whatever memory follows the list, which
// Qt then takes for an object). This one answers an index past its children with none.
class ScrollAreaAccessible : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

  bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }
  int childCount() const override { return int(children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QWidgetList shown = children();
    return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !child->object()) return -1;
    return int(children().indexOf(qobject_cast<QWidget*>(child->object())));
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    if (!area()->isVisible()) return nullptr;
    for (QWidget* w : children()) {
      if (QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(x, y)) return QAccessible::queryAccessibleInterface(w);
    }
    return nullptr;
  }

 private:
  QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }
  QWidgetList children() const {
    QWidgetList list;
    if (QWidget* viewport = area()->viewport()) list.append(viewport);
    // A scroll bar lies in a container of its own, which is the child.
    for (const QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()}) {
      if (bar && bar->isVisible()) list.append(bar->parentWidget());
    }
    if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible()) list.append(corner);
    return list;
  }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  // Qt's scroll areas, and those of ours with no interface of their own; widgets built on a scroll
  // area that Qt has its own interface for (text fields, item views) meet theirs first.
  if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea")) {
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    return area ? new ScrollAreaAccessible(area) : nullptr;
  }
  const auto it = roles().constFind(className);
  if (it == roles().constEnd()) return nullptr;
  return new QAccessibleWidget(widget, *it);
}

}  // namespace

void ensure() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(factory); });
}

void retire(QWidget* widget) {
  if (!widget || isRetired(widget)) return;
  // Hidden while whole: Qt tells the tools it left the screen and moves the focus out of it.
  widget->hide();
  if (QAccessible::isActive()) {
    QAccessibleEvent gone(widget, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&gone);
  }
  widget->setProperty(kRetired, true);
  widget->deleteLater();
}

bool isRetired(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(kRetired).toBool()) return true;
  }
  return false;
}

void tell(QAccessibleEvent& event) {
  if (!QAccessible::isActive()) return;
  auto* widget = qobject_cast<QWidget*>(event.object());
  if (widget && isRetired(widget)) return;
  QAccessible::updateAccessibility(&event);
}

}  // namespace tovalen::KitAccessibility

namespace tovalen::KitAccessibility {

QWindow* PaintedItem::window() const { return owner_ ? owner_->window()->windowHandle() : nullptr; }

QAccessible::State PaintedItem::baseState() const {
  QAccessible::State s;
  if (!isValid()) {
    s.invalid = true;
    return s;
  }
  if (!owner_->isVisible()) {
    s.invisible = true;
    s.offscreen = true;
  }
  if (!localRect().intersects(QRectF(owner_->rect()))) s.offscreen = true;
  return s;
}

QRect PaintedItem::rect() const {
  if (!isValid()) return {};
  const QRectF local = localRect().intersected(QRectF(owner_->rect()));
  return QRect(owner_->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
}

}  // namespace tovalen::KitAccessibility
