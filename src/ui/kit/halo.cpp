#include "ui/kit/halo.h"

#include "ui/kit/accessibility.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

namespace tovalen {

namespace {

constexpr const char* kPaintsHalos = "tovalenPaintsChildHalos";
constexpr const char* kHaloFilterName = "tovalenHaloFilter";

// Lives on a parent and paints its glass children's halos before the parent's own paintEvent.
class HaloParentFilter : public QObject {
 public:
  explicit HaloParentFilter(QWidget* parent) : QObject(parent) { setObjectName(kHaloFilterName); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = static_cast<QWidget*>(watched);
      if (!w->property(kPaintsHalos).toBool()) {
        QPainter p(w);
        GlassHalo::paintChildHalos(w, p);
      }
    }
    return false;
  }
};

void ensureParentFilter(QWidget* parent) {
  if (!parent || parent->findChild<HaloParentFilter*>(kHaloFilterName, Qt::FindDirectChildrenOnly)) return;
  parent->installEventFilter(new HaloParentFilter(parent));
}

// Lives on the control: follows it to new parents and repaints the halo's area when it moves.
class HaloWatcher : public QObject {
 public:
  HaloWatcher(QWidget* control, GlassHalo* halo) : QObject(control), control_(control), halo_(halo) {
    control->installEventFilter(this);
    ensureParentFilter(control->parentWidget());
  }
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ParentChange:
        ensureParentFilter(control_->parentWidget());
        halo_->haloChanged();
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        if (QWidget* parent = control_->parentWidget()) parent->update();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* control_;
  GlassHalo* halo_;
};

}  // namespace

GlassHalo::GlassHalo(QWidget* self) : self_(self), watcher_(new HaloWatcher(self, this)) {
  KitAccessibility::ensure();
}

GlassHalo::~GlassHalo() {
  // The widget part outlives this one; it must not reach the halo through the watcher any more.
  self_->removeEventFilter(watcher_);
}

void GlassHalo::haloChanged() {
  if (QWidget* parent = self_->parentWidget()) {
    const int m = haloMargin();
    parent->update(self_->geometry().adjusted(-m, -m, m, m));
  }
}

void GlassHalo::paintChildHalos(QWidget* parent, QPainter& p) {
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow() || !w->isVisible()) continue;
    auto* halo = dynamic_cast<GlassHalo*>(w);
    if (!halo) continue;
    p.save();
    p.translate(w->pos());
    halo->paintHalo(p);
    p.restore();
  }
}

void GlassHalo::setPaintsChildHalos(QWidget* widget) { widget->setProperty(kPaintsHalos, true); }

}  // namespace tovalen
