#include "ui/timeline/timeline_accessibility.h"

#include "engine/nolt_editor_engine.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/playhead_overlay.h"
#include "ui/timeline/ruler_view.h"
#include "ui/timeline/timeline_rules.h"
#include "ui/kit/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <mutex>

namespace tovalen {

namespace {

// One painted item of a widget: a clip of the lane area or a marker of the ruler, found again
// by its id on every question (the lists change under it).
class PaintedItem : public KitAccessibility::PaintedItem {
 public:
  PaintedItem(QWidget* owner, QUuid id, QAccessible::Role role) : KitAccessibility::PaintedItem(owner, role), id_(id) {}
  QUuid id() const { return id_; }

 protected:
  bool exists() const override { return index() >= 0; }
  virtual int index() const = 0;
  QUuid id_;
};

class ClipItem : public PaintedItem {
 public:
  ClipItem(LaneArea* area, QUuid id) : PaintedItem(area, id, QAccessible::ListItem) {}
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid()) return {};
    return timeline::clipName(area()->tracks().at(index()));
  }
  QAccessible::State state() const override {
    QAccessible::State s = baseState();
    s.selectable = true;
    if (s.invalid) return s;
    s.selected = area()->selectedTrackIDs().contains(id_);
    // A clip of a hidden lane is not shown either.
    if (!area()->tracks().at(index()).isVisible) s.invisible = true;
    return s;
  }

 protected:
  LaneArea* area() const { return static_cast<LaneArea*>(owner()); }
  int index() const override {
    if (!owner()) return -1;
    return area()->trackIndex(id_).value_or(-1);
  }
  QRectF localRect() const override { return area()->clipRect(id_).value_or(QRectF()); }
};

class MarkerItem : public PaintedItem {
 public:
  MarkerItem(RulerView* ruler, QUuid id) : PaintedItem(ruler, id, QAccessible::Graphic) {}
  QString text(QAccessible::Text t) const override {
    if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description)) return {};
    return timeline::markerTooltip(ruler()->engine().markers().at(index()));
  }
  QAccessible::State state() const override { return baseState(); }

 protected:
  RulerView* ruler() const { return static_cast<RulerView*>(owner()); }
  int index() const override {
    if (!owner()) return -1;
    const auto& markers = ruler()->engine().markers();
    for (int i = 0; i < markers.size(); ++i) {
      if (markers[i].id == id_) return i;
    }
    return -1;
  }
  QRectF localRect() const override { return ruler()->markerRect(index()); }
};

// A widget whose children are painted items, kept per id in the accessibility cache. The items
// kept are those of the ids listed now and a few more: once they are more than twice as many,
// those of ids no longer listed (gone, or scrolled out of view) are dropped.
template <typename Item, typename Owner>
class ItemsAccessible : public QAccessibleWidget {
 public:
  ItemsAccessible(Owner* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}
  ~ItemsAccessible() override {
    for (QAccessible::Id id : std::as_const(items_)) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return int(ids().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QUuid> all = ids();
    if (index < 0 || index >= all.size()) return nullptr;
    return itemFor(all[index], all);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (auto it = items_.cbegin(); it != items_.cend(); ++it) {
      if (QAccessible::accessibleInterface(it.value()) == child) return int(ids().indexOf(it.key()));
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QList<QUuid> all = ids();
    for (const QUuid& id : all) {
      QAccessibleInterface* item = itemFor(id, all);
      if (item->rect().contains(x, y)) return item;
    }
    return nullptr;
  }

 protected:
  Owner* owner() const { return static_cast<Owner*>(widget()); }
  /// The ids of the children, in order.
  virtual QList<QUuid> ids() const = 0;

 private:
  QAccessibleInterface* itemFor(const QUuid& id, const QList<QUuid>& listed) const {
    if (items_.size() > 2 * listed.size() + 16) {
      const QSet<QUuid> keep(listed.cbegin(), listed.cend());
      for (auto it = items_.begin(); it != items_.end();) {
        QAccessibleInterface* item = QAccessible::accessibleInterface(it.value());
        if (keep.contains(it.key()) && item && item->isValid()) {
          ++it;
          continue;
        }
        if (item) QAccessible::deleteAccessibleInterface(it.value());
        it = items_.erase(it);
      }
    }
    auto found = items_.constFind(id);
    if (found != items_.constEnd()) {
      QAccessibleInterface* item = QAccessible::accessibleInterface(*found);
      if (item && item->isValid()) return item;
      if (item) QAccessible::deleteAccessibleInterface(*found);
      items_.erase(found);
    }
    auto* item = new Item(owner(), id);
    items_.insert(id, QAccessible::registerAccessibleInterface(item));
    return item;
  }
  mutable QHash<QUuid, QAccessible::Id> items_;
};

// The clips on screen, in track order: a timeline of thousands of clips lists what it shows.
class LanesAccessible : public ItemsAccessible<ClipItem, LaneArea> {
 public:
  explicit LanesAccessible(LaneArea* w) : ItemsAccessible(w, QAccessible::List) {}

 protected:
  QList<QUuid> ids() const override { return owner()->clipsOnScreen(); }
};

class RulerAccessible : public ItemsAccessible<MarkerItem, RulerView> {
 public:
  explicit RulerAccessible(RulerView* w) : ItemsAccessible(w, QAccessible::Grouping) {}

 protected:
  QList<QUuid> ids() const override {
    QList<QUuid> out;
    for (const TimelineMarker& m : owner()->engine().markers()) out.append(m.id);
    return out;
  }
};

// The playhead: the line, not the overlay it is drawn on, so that its extents say where it is.
class PlayheadAccessible : public QAccessibleWidget {
 public:
  explicit PlayheadAccessible(PlayheadOverlay* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
  QRect rect() const override {
    auto* overlay = static_cast<PlayheadOverlay*>(widget());
    const QRect line = overlay->lineRect().toAlignedRect();
    return QRect(overlay->mapToGlobal(line.topLeft()), line.size());
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (!static_cast<PlayheadOverlay*>(widget())->isPlayheadShown()) {
      s.invisible = true;
      s.offscreen = true;
    }
    return s;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (className == QLatin1String("tovalen::LaneArea")) return new LanesAccessible(static_cast<LaneArea*>(widget));
  if (className == QLatin1String("tovalen::RulerView")) return new RulerAccessible(static_cast<RulerView*>(widget));
  if (className == QLatin1String("tovalen::PlayheadOverlay")) return new PlayheadAccessible(static_cast<PlayheadOverlay*>(widget));
  if (className == QLatin1String("tovalen::TimelinePanel")) return new QAccessibleWidget(widget, QAccessible::Pane);
  if (className == QLatin1String("tovalen::TimelineToolbar")) return new QAccessibleWidget(widget, QAccessible::ToolBar);
  return nullptr;
}

}  // namespace

void installTimelineAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] {
    QAccessible::installFactory(factory);
  });
}

}  // namespace tovalen
