#include "ui/kit/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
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

QAccessibleInterface* factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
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
