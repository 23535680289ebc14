#include "ui/editor/editor_accessibility.h"

#include "ui/editor/top_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace tovalen::EditorAccessibility {
namespace {

// The top bar as a tool bar whose children are its own and then the popovers it shows: a popover
// is a window of its own, which the desktop's tree leaves out, so a reader walking the tree would
// never reach the controls inside it.
class TopBarAccessible : public QAccessibleWidget {
 public:
  explicit TopBarAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ToolBar) {}
  int childCount() const override { return QAccessibleWidget::childCount() + int(popovers().size()); }
  QAccessibleInterface* child(int index) const override {
    const int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    const QList<QWidget*> shown = popovers();
    index -= own;
    return index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int own = QAccessibleWidget::indexOfChild(child);
    if (own >= 0 || !child) return own;
    const int popover = int(popovers().indexOf(qobject_cast<QWidget*>(child->object())));
    return popover < 0 ? -1 : QAccessibleWidget::childCount() + popover;
  }

 private:
  QList<QWidget*> popovers() const { return static_cast<const TopBarView*>(widget())->shownPopovers(); }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (className == QLatin1String("tovalen::TopBarView")) return new TopBarAccessible(widget);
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
