#include "ui/kit/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>
#include <QWindow>

#include <mutex>

namespace tovalen::KitAccessibility {

namespace {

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
