#include "ui/editor/editor_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace tovalen::EditorAccessibility {
namespace {

QAccessibleInterface* factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (className == QLatin1String("tovalen::TimelineResizeHandle")) return new QAccessibleWidget(widget, QAccessible::Separator);
  if (className == QLatin1String("tovalen::CompositionErrorBanner")) {
    return new QAccessibleWidget(widget, QAccessible::AlertMessage);
  }
  return nullptr;
}

}  // namespace

void ensure() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(factory); });
}

}  // namespace tovalen::EditorAccessibility
