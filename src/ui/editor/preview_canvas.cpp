/*
 * Shows the frame under the playhead with the overlay boxes, drawings and editors on it, and turns
 * mouse drags into edits. Engine and view-state signals mark the stage stale; ensureStage then
 * rebuilds the layers and boxes, from which painting, hit testing, accessibility and the layout
 * picker work. A press picks one target, moves feed its drag to the view state, and release
 * commits it, while cancelDrag discards it. Box motions and the images of shapes, drawings and
 * background are kept between paints, and dropped when what they belong to is no longer shown.
 */
#include "ui/editor/preview_canvas.h"

#include "engine/nolt_editor_engine.h"
#include "render/layout_cells.h"
#include "render/overlay_canvas.h"
#include "ui/editor/canvas_shapes.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/halo.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr double kPickerBottomGap = 16;
constexpr double kBadgeInset = 8;
constexpr double kStarSize = 64;

// One button of the layout picker: the value it applies, its symbol, and the name used as both
// tooltip and accessible name.
struct LayoutOption {
  LayoutPreference option;
  const char* symbol;
  const char* name;
};
constexpr LayoutOption kLayoutOptions[] = {
    {LayoutPreference::fullScreen, "rectangle.fill", "Full Screen"},
    {LayoutPreference::split, "rectangle.split.2x1", "Split Screen"},
    {LayoutPreference::pip, "rectangle.on.rectangle", "Picture in Picture"},
    {LayoutPreference::quad, "square.grid.2x2", "4-Way Grid"},
};

QColor unselectedLayoutTint() { return QColor::fromRgbF(0.55f, 0.55f, 0.55f, 1.0f); }

QFont badgeFont() { return KitFont::system(11, QFont::DemiBold); }
const QString& badgeText() {
  static const QString text = QStringLiteral("OUTPUT PREVIEW");
  return text;
}

// --- Accessibility: the boxes and the handle as children of the canvas --------------------------

// A painted item of the canvas (a box, a handle, an editor), found again by its key on every
// question: its kind, its track for per-track items, and whether it is the item's handle.
class CanvasItem : public KitAccessibility::PaintedItem {
 public:
  // The pan-and-scan window and the tracking region pass a null id, since there is at most one of
  // each; for the other kinds the id is the track's.
  CanvasItem(PreviewCanvas* canvas, QUuid id, CanvasLayerKind kind, bool handle)
      : KitAccessibility::PaintedItem(canvas, handle ? QAccessible::Grip : QAccessible::Graphic),
        id_(id),
        kind_(kind),
        handle_(handle) {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return {};
    switch (kind_) {
      case CanvasLayerKind::panScanWindow:
        return handle_ ? QStringLiteral("Zoom Handle") : QStringLiteral("Pan and Scan Window");
      case CanvasLayerKind::drawingLayer: return QStringLiteral("Drawing Layer");
      case CanvasLayerKind::trackingRegionBox:
        return handle_ ? QStringLiteral("Tracking Region Handle") : QStringLiteral("Tracking Region");
      default: return handle_ ? QStringLiteral("Resize Handle") : PreviewCanvas::boxName(kind_);
    }
  }
  // The invalid check has to come before the rest: further down the result of box() is
  // dereferenced untested, which relies on a vanished box having been reported as invalid here.
  QAccessible::State state() const override {
    QAccessible::State s = baseState();
    if (s.invalid) return s;
    if (kind_ == CanvasLayerKind::drawingLayer) {
      s.selectable = true;
      for (const PreviewCanvas::DrawingLayerView& l : canvas()->drawingLayers()) {
        if (l.track.id() == id_) s.selected = l.selected;
      }
      return s;
    }
    s.movable = true;
    if (isOverlayBox(kind_) && !handle_) {
      s.selectable = true;
      s.selected = canvas()->box(id_, kind_)->selected;
    }
    return s;
  }

 protected:
  bool exists() const override { return place().has_value(); }
  QRectF localRect() const override { return place().value_or(QRectF()); }

 private:
  PreviewCanvas* canvas() const { return static_cast<PreviewCanvas*>(owner()); }
  // Looks the item up in the canvas on each question instead of storing a rectangle, so the answer
  // follows moves and animations. No value means the item is gone, which is what exists() reports.
  // A box's handle is there only while its box is selected, so deselecting the box invalidates the
  // handle's item but not the box's.
  std::optional<QRectF> place() const {
    if (!owner()) return std::nullopt;
    switch (kind_) {
      case CanvasLayerKind::panScanWindow: {
        const std::optional<PanScanWindow> w = canvas()->panScanWindow();
        if (!w) return std::nullopt;
        return handle_ ? w->handleRect() : w->rect;
      }
      case CanvasLayerKind::drawingLayer:
        for (const PreviewCanvas::DrawingLayerView& l : canvas()->drawingLayers()) {
          if (l.track.id() == id_) return l.rect;
        }
        return std::nullopt;
      case CanvasLayerKind::trackingRegionBox:
        return handle_ ? canvas()->trackingHandleRect() : canvas()->trackingRegionRect();
      default: {
        const std::optional<PreviewCanvas::Box> box = canvas()->box(id_, kind_);
        if (!box) return std::nullopt;
        if (!handle_) return box->rect;
        if (!box->selected) return std::nullopt;
        const double r = PreviewCanvas::kHandleRadius;
        // A square of twice the radius centred on the corner, the same place paintBox draws the
        // disc and pressAt tests the pointer.
        return QRectF(box->rect.bottomRight() - QPointF(r, r), QSizeF(2 * r, 2 * r));
      }
    }
  }

  QUuid id_;
  CanvasLayerKind kind_;
  bool handle_;
};

// Lists the painted items after the canvas's real child widgets. Their interfaces are made when
// first asked for and kept by key, so a screen reader that asks again for a box still on the
// canvas gets the same object.
class CanvasAccessible : public QAccessibleWidget {
 public:
  explicit CanvasAccessible(PreviewCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Canvas) {}
  // The interfaces were registered with Qt, which keeps them until told otherwise; without this
  // they would outlive the canvas's own interface.
  ~CanvasAccessible() override {
    for (QAccessible::Id id : std::as_const(items_)) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return QAccessibleWidget::childCount() + int(keys().size()); }
  // Indices count the widgets first, then the keys: with one child widget, index 1 is the first
  // key. An index past the end gives null.
  QAccessibleInterface* child(int index) const override {
    const int widgets = QAccessibleWidget::childCount();
    if (index < widgets) return QAccessibleWidget::child(index);
    const QList<Key> all = keys();
    index -= widgets;
    if (index < 0 || index >= all.size()) return nullptr;
    return itemFor(all[index]);
  }
  // Compares against the interfaces already made and makes none: an item that was never handed out
  // cannot be the one asked about.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int widgets = QAccessibleWidget::childCount();
    const QList<Key> all = keys();
    for (int i = 0; i < all.size(); ++i) {
      const auto found = items_.constFind(all[i].text());
      if (found != items_.constEnd() && QAccessible::accessibleInterface(*found) == child) return widgets + i;
    }
    return QAccessibleWidget::indexOfChild(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // The topmost first: the handle, then the boxes from the top.
    const QList<Key> all = keys();
    // The keys run bottom first, so the search goes backwards and a handle wins over the box it
    // overlaps. The coordinates are the screen's, as rect() gives them.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
      QAccessibleInterface* item = itemFor(*it);
      if (item->rect().contains(x, y)) return item;
    }
    return QAccessibleWidget::childAt(x, y);
  }

 private:
  // Identifies a painted item across stage rebuilds. The text joins the id, the kind's number and
  // "/h" for a handle, so a box and its handle on one track get separate entries.
  struct Key {
    QUuid id;
    CanvasLayerKind kind;
    bool handle;
    QString text() const { return id.toString() + QLatin1Char('/') + QString::number(int(kind)) + (handle ? QStringLiteral("/h") : QString()); }
  };
  PreviewCanvas* canvas() const { return static_cast<PreviewCanvas*>(widget()); }
  // Bottom first: the pan-and-scan window and its handle, the drawing layers, the boxes, their
  // handle, the tracking region and its handle.
  QList<Key> keys() const {
    QList<Key> out;
    if (canvas()->panScanWindow()) {
      out.append({QUuid(), CanvasLayerKind::panScanWindow, false});
      out.append({QUuid(), CanvasLayerKind::panScanWindow, true});
    }
    for (const PreviewCanvas::DrawingLayerView& l : canvas()->drawingLayers()) out.append({l.track.id(), CanvasLayerKind::drawingLayer, false});
    // Gathered apart and appended after the boxes, so that a handle lies above every box for
    // childAt, even one that is higher in the stack than its own.
    QList<Key> handles;
    for (const PreviewCanvas::Box& b : canvas()->boxes()) {
      out.append({b.track.id(), b.kind, false});
      if (b.selected) handles.append({b.track.id(), b.kind, true});
    }
    out += handles;
    if (canvas()->trackingRegionRect()) {
      out.append({QUuid(), CanvasLayerKind::trackingRegionBox, false});
      out.append({QUuid(), CanvasLayerKind::trackingRegionBox, true});
    }
    return out;
  }
  // Sweeps out the items that no longer exist before looking the key up, so a box that disappeared
  // and came back gets a fresh interface instead of an invalid one. The sweep also keeps the table
  // from growing as boxes come and go.
  QAccessibleInterface* itemFor(const Key& key) const {
    for (auto it = items_.begin(); it != items_.end();) {
      QAccessibleInterface* item = QAccessible::accessibleInterface(it.value());
      if (!item || !item->isValid()) {
        QAccessible::deleteAccessibleInterface(it.value());
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    const QString text = key.text();
    const auto found = items_.constFind(text);
    if (found != items_.constEnd()) return QAccessible::accessibleInterface(*found);
    auto* item = new CanvasItem(canvas(), key.id, key.kind, key.handle);
    // Registering hands the interface to Qt's cache; the table keeps just the id and must release
    // it through deleteAccessibleInterface, not delete.
    items_.insert(text, QAccessible::registerAccessibleInterface(item));
    return item;
  }
  // Mutable because Qt asks its questions through const methods, and answering them may create or
  // drop items.
  mutable QHash<QString, QAccessible::Id> items_;
};

// Qt offers objects of other classes to this factory as well; returning null leaves them to the
// other factories and to Qt's own handling.
QAccessibleInterface* accessibleCanvas(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::PreviewCanvas") && object && object->isWidgetType())
    return new CanvasAccessible(static_cast<PreviewCanvas*>(object));
  return nullptr;
}

}  // namespace

PreviewCanvas::PreviewCanvas(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : PreviewPlayerView(engine.player(), parent), engine_(engine), state_(state) {
  // A function-local static, so the factory is installed once per process however many canvases
  // are made.
  static const bool installed = [] {
    QAccessible::installFactory(accessibleCanvas);
    return true;
  }();
  Q_UNUSED(installed);
  setObjectName(QStringLiteral("previewCanvas"));
  setAccessibleName(QStringLiteral("Preview Canvas"));
  setAccessibleDescription(QStringLiteral("The frame under the playhead and the boxes placed on it"));
  starMotion_ = new QVariantAnimation(this);
  starMotion_->setDuration(250);
  starMotion_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(starMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    starShown_ = v.toDouble();
    update();
  });
  connect(&state_, &EditorViewState::keyframeIndicatorVisibleChanged, this, &PreviewCanvas::followStar);
  // About sixty steps a second. The timer is started by ensureStage when a box has somewhere to
  // go, and stopped by stepMotions when they have all arrived.
  motionTimer_.setInterval(16);
  connect(&motionTimer_, &QTimer::timeout, this, &PreviewCanvas::stepMotions);

  // These change which layers exist or where a box belongs, so they rebuild the stage. The
  // playhead is among them because both the visible tracks and the boxes' base positions depend on
  // the time.
  for (auto signal : {&NoltEditorEngine::tracksChanged, &NoltEditorEngine::currentTimeChanged,
                      &NoltEditorEngine::selectedTrackIDChanged, &NoltEditorEngine::isOutputPreviewChanged,
                      &NoltEditorEngine::isTrackingModeActiveChanged, &NoltEditorEngine::isPortraitModeChanged,
                      &NoltEditorEngine::imageOnlyFrameChanged}) {
    connect(&engine_, signal, this, &PreviewCanvas::stageChanged);
  }
  // What only moves an editor repaints; the stage stays.
  for (auto signal : {&EditorViewState::tempPanPosChanged, &EditorViewState::tempPanScaleChanged,
                      &EditorViewState::tempROIChanged, &EditorViewState::isDraggingROIChanged,
                      &EditorViewState::currentStrokeChanged}) {
    connect(&state_, signal, this, qOverload<>(&QWidget::update));
  }
  // A repaint is enough: the region's rectangle is worked out from the view state each time it is
  // asked for and is not stored with the stage.
  connect(&engine_, &NoltEditorEngine::activeTrackingROIChanged, this, qOverload<>(&QWidget::update));
  // Unlike the values above, the temporary position and size of a dragged box are baked into the
  // stored box rectangles, so a plain repaint would show the box where it was.
  for (auto signal : {&EditorViewState::activeTextDragIDChanged, &EditorViewState::tempTextPosChanged,
                      &EditorViewState::tempBoxSizeChanged, &EditorViewState::keyframeIndicatorVisibleChanged,
                      &EditorViewState::isDrawModeChanged}) {
    connect(&state_, signal, this, &PreviewCanvas::stageChanged);
  }

  // The layout picker: "Layout:" and the four layouts on a glass chip with a cyan glow.
  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  auto* caption = new QLabel(QStringLiteral("Layout:"), row);
  caption->setTextFormat(Qt::PlainText);
  caption->setFont(KitFont::style(TextStyle::Caption));
  QPalette palette = caption->palette();
  palette.setColor(QPalette::WindowText, NamedColor::secondary());
  caption->setPalette(palette);
  rowLayout->addWidget(caption, 0, Qt::AlignVCenter);
  layoutChoice_ = new ChoiceGroup(this);
  for (const LayoutOption& o : kLayoutOptions) {
    auto* button = new GlowingProButton(unselectedLayoutTint(), 44, 28, 15, row);
    button->setSymbol(QString::fromLatin1(o.symbol), unselectedLayoutTint());
    button->setAccessibleName(QString::fromLatin1(o.name));
    button->setToolTip(QString::fromLatin1(o.name));
    // A click on a layout leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    layoutChoice_->addButton(button, int(o.option));
    layoutButtons_.insert(o.option, button);
    rowLayout->addWidget(button, 0, Qt::AlignVCenter);
  }
  // The current layout's symbol and tint in the accent colour.
  layoutChoice_->setLook([](QAbstractButton* b, bool on) {
    auto* button = static_cast<GlowingProButton*>(b);
    const QColor tint = on ? Theme::accent() : unselectedLayoutTint();
    // The look is applied again on stage changes, as often as every playhead move; skipping equal
    // tints saves restyling the buttons each time.
    if (button->tintColor() == tint) return;
    button->setTintColor(tint);
    button->setLabelColour(tint);
  });
  // Reading the choice back from the selected track afterwards makes the buttons show the layout
  // that the track holds, not merely the one clicked.
  connect(layoutChoice_, &ChoiceGroup::chosen, this, [this](int option) {
    state_.applyLayoutOption(LayoutPreference(option));
    followPicker();
  });
  picker_ = new GlassChip(row, NamedColor::cyan(), this);
  picker_->setObjectName(QStringLiteral("layoutPicker"));
  picker_->setAccessibleName(QStringLiteral("Layout"));
  picker_->hide();
  GlassHalo::setPaintsChildHalos(this);
  // No signal has arrived yet, so the picker and the star are brought in line with the present
  // state by hand.
  followPicker();
  followStar();
}

PreviewCanvas::~PreviewCanvas() = default;

// Kinds that are not overlay boxes give a null string; the accessibility items name those
// themselves before falling back to this.
QString PreviewCanvas::boxName(CanvasLayerKind kind) {
  switch (kind) {
    case CanvasLayerKind::imageBox: return QStringLiteral("Image Box");
    case CanvasLayerKind::emojiBox: return QStringLiteral("Emoji Box");
    case CanvasLayerKind::shapeBox: return QStringLiteral("Shape Box");
    case CanvasLayerKind::textBox: return QStringLiteral("Text Box");
    default: return {};
  }
}

// Worked out from the present widget size and orientation on every call, so there is no stored
// copy to refresh. The rectangles in boxes_ are derived from it, which is why a resize has to mark
// the stage stale.
CanvasGeometry PreviewCanvas::geometry() const { return CanvasGeometry::make(QSizeF(size()), engine_.isPortraitMode()); }

// followPicker needs the layers, so the rebuild happens here at once, not at the next paint; a
// burst of signals rebuilds the stage once for each.
void PreviewCanvas::stageChanged() {
  stale_ = true;
  followPicker();
  update();
}

// Rebuilds the layers and boxes if something has changed since the last call, and returns at once
// otherwise. Whatever reads layers_ or boxes_ has to come through here first. It is const, since
// the getters and painters call it, and so the members it fills are mutable.
void PreviewCanvas::ensureStage() const {
  if (!stale_) return;
  stale_ = false;
  CanvasStageInput in;
  in.tracks = engine_.tracks();
  in.visibleTracks = engine_.visibleTracksAtTime(engine_.currentTime());
  in.selectedTrackID = engine_.selectedTrackID();
  in.isOutputPreview = engine_.isOutputPreview();
  in.isTrackingModeActive = engine_.isTrackingModeActive();
  in.hasImageOnlyFrame = engine_.imageOnlyFrame().has_value();
  in.keyframeIndicatorVisible = state_.keyframeIndicatorVisible();
  in.isDrawMode = state_.isDrawMode();
  layers_ = canvasLayers(in);

  const CanvasGeometry g = geometry();
  const MediaTime now = engine_.currentTime();
  boxes_.clear();
  // The layers run from the bottom to the top and boxes_ keeps that order; hit testing depends on
  // it when it searches backwards for the topmost box.
  for (const CanvasLayer& layer : std::as_const(layers_)) {
    if (!isOverlayBox(layer.kind)) continue;
    // The pointer leads into the local list of visible tracks, so the box takes a copy of the
    // track instead of keeping the pointer.
    const EditorTrack* track = findTrack(in.visibleTracks, layer.trackID);
    if (!track) continue;
    Box b{layer.kind, *track, {}, {}, layer.selected, state_.activeTextDragID() == track->id(), layer.z};
    // The base stays the position at the playhead even during a drag, when the rectangle follows
    // the temporary values. pressAt copies it into the press as the point from which the drag is
    // measured.
    b.base = EditorViewState::overlayBasePosition(*track, now, layer.kind == CanvasLayerKind::shapeBox);
    const QPointF centre = b.dragging && state_.tempTextPos() ? *state_.tempTextPos() : b.base;
    const QSizeF size = b.dragging && state_.tempBoxSize() ? *state_.tempBoxSize() : track->boxSize;
    const QString key = track->id().toString() + QLatin1Char('/') + QString::number(int(layer.kind));
    // A shape changes size at once while the other boxes spring to theirs, and a box being dragged
    // skips both motions so that it stays under the pointer.
    b.rect = moveBox(key, g.boxRect(centre, size), layer.kind != CanvasLayerKind::shapeBox, b.dragging);
    boxes_.append(std::move(b));
  }
  // What belongs to boxes that are gone goes with them.
  QSet<QString> shownKeys;
  QSet<QUuid> shownShapes;
  for (const Box& b : std::as_const(boxes_)) {
    shownKeys.insert(b.track.id().toString() + QLatin1Char('/') + QString::number(int(b.kind)));
    if (b.kind == CanvasLayerKind::shapeBox) shownShapes.insert(b.track.id());
  }
  // Without this a box that leaves and returns would glide in from its old place instead of
  // appearing where it belongs.
  motions_.removeIf([&](const auto& entry) { return !shownKeys.contains(entry.key()); });
  shapePictures_.removeIf([&](const auto& entry) { return !shownShapes.contains(entry.key()); });
  QSet<QUuid> shownDrawings;
  for (const CanvasLayer& layer : std::as_const(layers_)) {
    if (layer.kind == CanvasLayerKind::drawingLayer && layer.trackID) shownDrawings.insert(*layer.trackID);
  }
  // A drawing's image goes when its layer is no longer shown; layerImage makes a new one if the
  // layer comes back.
  std::erase_if(drawingImages_, [&](const auto& entry) { return !shownDrawings.contains(entry.first); });
  // The clock starts together with the timer, so the first step measures the time since now and
  // not since the last animation ended.
  if (moving_ && !motionTimer_.isActive()) {
    const_cast<QElapsedTimer&>(motionClock_).start();
    const_cast<QTimer&>(motionTimer_).start();
  }
}

// Gives the rectangle to show now for a box that belongs at the target. A box seen for the first
// time, one being dragged, or any box with animations off goes straight there and has its motion
// reset. Otherwise the centre glides in a straight line and the width and height follow springs,
// both advanced by stepMotions.
QRectF PreviewCanvas::moveBox(const QString& key, const QRectF& target, bool springs, bool snap) const {
  const auto found = motions_.find(key);
  if (found == motions_.end() || snap || !ButtonMotion::animationsEnabled()) {
    BoxMotion m;
    m.from = m.to = m.shown = target.center();
    for (Spring* spring : {&m.width, &m.height}) {
      spring->response = 0.3;
      spring->damping = 0.7;
    }
    m.width.value = m.width.target = target.width();
    m.height.value = m.height.target = target.height();
    motions_.insert(key, m);
    return target;
  }
  BoxMotion& m = *found;
  // A new target in mid-glide starts from the point shown at present, so the box turns without a
  // jump. Comparing with the previous target keeps an unrelated rebuild from restarting the glide.
  if (target.center() != m.to) {
    m.from = m.shown;
    m.to = target.center();
    m.progress = 0;
  }
  m.width.target = target.width();
  m.height.target = target.height();
  // Placing the springs at their targets with no velocity means a box whose size does not spring
  // has nothing left to settle.
  if (!springs) {
    m.width.value = m.width.target;
    m.height.value = m.height.target;
    m.width.velocity = m.height.velocity = 0;
  }
  // Tells ensureStage to start the timer; stepMotions takes the flag back once everything is at
  // rest.
  if (m.progress < 1 || !m.width.settled() || !m.height.settled()) moving_ = true;
  const QSizeF size(m.width.value, m.height.value);
  // Built around the moving centre, so a size still springing grows or shrinks evenly on both
  // sides.
  return QRectF(m.shown - QPointF(size.width() / 2, size.height() / 2), size);
}

// Advances each motion by the time since the last step. A glide takes 0.1 seconds: a 16 ms step
// adds 0.16 to the progress, so it arrives on the seventh. The step is capped at 0.05 seconds, so
// after a long stall the glide covers half its way at most and the springs are not given one huge
// step.
void PreviewCanvas::stepMotions() {
  const double dt = std::min(0.05, motionClock_.restart() / 1000.0);
  bool still = true;
  for (BoxMotion& m : motions_) {
    if (m.progress < 1) {
      m.progress = std::min(1.0, m.progress + dt / 0.1);
      m.shown = m.from + (m.to - m.from) * m.progress;
    }
    for (Spring* spring : {&m.width, &m.height}) {
      if (!spring->settled()) spring->step(dt);
    }
    still = still && m.progress >= 1 && m.width.settled() && m.height.settled();
  }
  // The stage is still marked stale below on the last step; otherwise the boxes would stay drawn
  // one step short of their final place.
  if (still) {
    motionTimer_.stop();
    moving_ = false;
  }
  stale_ = true;
  update();
}

QList<CanvasLayer> PreviewCanvas::layers() const {
  ensureStage();
  return layers_;
}

QList<PreviewCanvas::Box> PreviewCanvas::boxes() const {
  ensureStage();
  return boxes_;
}

// Both the track and the kind must match. The result is a copy, so it stays usable after the stage
// is rebuilt.
std::optional<PreviewCanvas::Box> PreviewCanvas::box(const QUuid& trackID, CanvasLayerKind kind) const {
  ensureStage();
  for (const Box& b : boxes_) {
    if (b.track.id() == trackID && b.kind == kind) return b;
  }
  return std::nullopt;
}

std::optional<QRectF> PreviewCanvas::handleRect() const {
  ensureStage();
  for (auto it = boxes_.crbegin(); it != boxes_.crend(); ++it) {
    if (!it->selected) continue;
    const QPointF c = it->rect.bottomRight();
    return QRectF(c - QPointF(kHandleRadius, kHandleRadius), QSizeF(2 * kHandleRadius, 2 * kHandleRadius));
  }
  return std::nullopt;
}

// The text's width plus 16 and its height plus 6 leave 8 points at each side and 3 above and
// below.
std::optional<QRectF> PreviewCanvas::badgeRect() const {
  if (!engine_.isOutputPreview()) return std::nullopt;
  const QFontMetricsF metrics(badgeFont());
  return QRectF(kBadgeInset, kBadgeInset, metrics.horizontalAdvance(badgeText()) + 16, metrics.height() + 6);
}

QWidget* PreviewCanvas::layoutPicker() const { return picker_; }

// Null for a layout that has no button in the picker.
QAbstractButton* PreviewCanvas::layoutButton(LayoutPreference option) const { return layoutButtons_.value(option); }

// Brings the picker in line with the stage: it is shown when the layer list contains it, and its
// current button follows the selected track's layout. With no track selected, no choice is passed
// on.
void PreviewCanvas::followPicker() {
  ensureStage();
  const bool shown = std::any_of(layers_.cbegin(), layers_.cend(),
                                 [](const CanvasLayer& l) { return l.kind == CanvasLayerKind::layoutPicker; });
  const EditorTrack* selected = findTrack(engine_.tracks(), engine_.selectedTrackID());
  layoutChoice_->setCurrent(selected ? std::optional<int>(int(selected->layoutPreference)) : std::nullopt);
  if (shown != picker_->isVisible()) picker_->setVisible(shown);
  if (shown) placePicker();
}

void PreviewCanvas::placePicker() {
  picker_->adjustSize();
  const QSize s = picker_->sizeHint();
  // Centred, 16 points above the bottom edge: a 240 by 40 picker on an 800 by 600 canvas goes to x
  // 280 and y 544.
  picker_->setGeometry(QRect(QPoint((width() - s.width()) / 2, height() - int(kPickerBottomGap) - s.height()), s));
}

void PreviewCanvas::resizeEvent(QResizeEvent* event) {
  PreviewPlayerView::resizeEvent(event);
  // The stored box rectangles are in canvas points and were computed for the old size.
  stale_ = true;
  if (picker_->isVisible()) placePicker();
}

// Paints from the bottom up: the ground, the remaining layers in stage order, the star, then the
// halos of the child widgets. The base class's paintEvent is not called; paintGround draws the
// player's picture itself.
void PreviewCanvas::paintEvent(QPaintEvent*) {
  ensureStage();
  growingStrokePainted_ = false;
  QPainter p(this);
  const CanvasGeometry g = geometry();
  // paintGround returns how many of the lowest layers it has painted, and the loop goes on from
  // there, so a layer counted there is not painted twice.
  for (const CanvasLayer& layer : layers_.sliced(paintGround(p, g))) {
    switch (layer.kind) {
      case CanvasLayerKind::outputPreviewBadge: paintBadge(p); break;
      case CanvasLayerKind::panScanWindow: paintPanScan(p); break;
      case CanvasLayerKind::trackingRegionBox: paintTrackingRegion(p); break;
      case CanvasLayerKind::drawingLayer:
        for (const DrawingLayerView& l : drawingLayers()) {
          if (l.track.id() == layer.trackID) paintDrawing(p, l);
        }
        break;
      case CanvasLayerKind::keyframeStar: break;  // painted last, also while it leaves
      default:
        if (isOverlayBox(layer.kind)) {
          for (const Box& b : std::as_const(boxes_)) {
            if (b.kind == layer.kind && b.track.id() == layer.trackID) paintBox(p, b, g.fitScale);
          }
        }
        break;
    }
  }
  paintStar(p);
  GlassHalo::paintChildHalos(this, p);
  // If no layer needed the growing stroke in this pass, it has been dropped or the layer's image
  // now holds it, and its pixels can go. Clearing it earlier would make a just finished stroke
  // flicker.
  if (!growingStrokePainted_) growingStroke_.clear();
}

namespace {
// The device pixels per point P paints at: its scale where it only scales and moves (a widget
// rendered into an image of another ratio too), else its device's ratio.
double canvasPaintRatio(const QPainter& p) {
  // The device transform already includes the device's ratio: a widget painted on a screen of
  // ratio 2 gives 2 here. Rotation or unequal scales have no single ratio and fall through to the
  // device's own.
  const QTransform t = p.deviceTransform();
  if (t.type() <= QTransform::TxScale && t.m11() > 0 && t.m11() == t.m22()) return t.m11();
  return p.device() ? p.device()->devicePixelRatioF() : 1.0;
}
}  // namespace

// Paints the background, the pictures and, where possible, the drawing directly above them, and
// returns the number of layers this covered. While neither the picture nor the drawing changes,
// such as when a stroke is drawn over a still frame, the combined result is kept and copied, which
// saves scaling and blending on every paint.
qsizetype PreviewCanvas::paintGround(QPainter& p, const CanvasGeometry& g) const {
  // Scales to fit and centres: a 1000 by 1000 image in a 1600 by 900 video area becomes 900 by
  // 900, set 350 points in from the left.
  const auto fitted = [&g](const QSize& image) {
    const QSizeF s = QSizeF(image).scaled(g.video.size(), Qt::KeepAspectRatio);
    return QRectF(g.video.center() - QPointF(s.width() / 2, s.height() / 2), s);
  };
  // The picture and the engine's frame lie at the bottom of the stage.
  qsizetype bottom = 0;
  std::optional<QImage> frame;
  for (; bottom < layers_.size(); ++bottom) {
    const CanvasLayerKind kind = layers_[bottom].kind;
    if (kind == CanvasLayerKind::imageOnlyFrame) {
      frame = engine_.imageOnlyFrame();
      // A null image counts as no frame, so the code below, which asks for its size and cache key,
      // need not test for it again.
      if (frame && frame->isNull()) frame.reset();
    } else if (kind != CanvasLayerKind::playerPicture) {
      break;
    }
  }
  // Black covers the whole widget first, bars beside the video included. The engine's frame goes
  // over the player's picture where both are present.
  const auto paintPictures = [&](QPainter& q) {
    q.fillRect(rect(), Qt::black);
    q.save();
    q.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture().isNull()) q.drawImage(fitted(picture().size()), picture());
    if (frame) q.drawImage(fitted(frame->size()), *frame);
    q.restore();
  };
  // The drawing layer right above them, unless an eraser stroke painted over it clears part of it.
  const double dpr = canvasPaintRatio(p);
  std::optional<DrawingLayerView> drawing;
  if (bottom < layers_.size() && layers_[bottom].kind == CanvasLayerKind::drawingLayer) {
    for (const DrawingLayerView& l : drawingLayers()) {
      if (l.track.id() != layers_[bottom].trackID) continue;
      const DrawingStroke* over = strokeOver(l, dpr);
      if (!(over && over->tool == DrawingTool::eraser)) drawing = l;
      break;
    }
  }
  // This is also the way taken while an eraser works on the drawing: the layer is not counted in
  // the result, so the loop in paintEvent paints it. The kept copy cannot serve here and its
  // memory is released.
  if (!drawing) {
    composedGround_.reset();
    groundImage_ = QImage();
    paintPictures(p);
    return bottom;
  }
  DrawingLayerImage& strokes = layerImage(drawing->track.id());
  const QImage& strokesImage =
      strokes.image(drawing->track.drawingPayload->strokes, drawing->rect.size(), drawing->scale, dpr);
  const QSize pixels = (QSizeF(size()) * dpr).toSize();
  // Everything the combined image depends on. QImage's cache key changes with its contents, so a
  // new video frame or newly rendered strokes make the key differ without comparing pixels.
  const GroundKey key{picture().cacheKey(), frame ? frame->cacheKey() : 0, pixels, drawing->rect, drawing->track.id(),
                      strokesImage.cacheKey()};
  // Kept only where the copy lands on whole device pixels, unscaled, and within 64 MB.
  constexpr qint64 kMaxGroundBytes = qint64(64) << 20;
  const QTransform t = p.deviceTransform();
  // In numbers: 5120 by 2880 pixels take 58,982,400 bytes and fit, 7680 by 4320 take 132,710,400
  // and do not. A canvas 801 points wide at ratio 1.5 would need 1201.5 pixels and is painted
  // directly too, as the copy would not line up with the device.
  const bool keep = qint64(pixels.width()) * pixels.height() * 4 <= kMaxGroundBytes && !pixels.isEmpty() &&
                    QSizeF(pixels) == QSizeF(size()) * dpr && p.opacity() == 1 && t.type() <= QTransform::TxScale &&
                    t.m11() == dpr && t.m22() == dpr && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy());
  // Composes only when the same key comes a second time running. During playback every new frame
  // changes the key, and building a copy to be used once would cost more than painting directly.
  if (keep && composedGround_ != key && lastGround_ == key) {
    if (groundImage_.size() != pixels) groundImage_ = QImage(pixels, QImage::Format_RGB32);
    groundImage_.setDevicePixelRatio(dpr);
    QPainter q(&groundImage_);
    paintPictures(q);
    strokes.paint(q, drawing->rect);
    q.end();
    composedGround_ = key;
  }
  // Recorded after the test above, which needs the key of the previous paint.
  lastGround_ = key;
  if (keep && composedGround_ == key) {
    // Opaque, without an alpha channel: painted as a plain copy.
    p.drawImage(QPointF(0, 0), groundImage_);
  } else {
    composedGround_.reset();
    groundImage_ = QImage();
    paintPictures(p);
    strokes.paint(p, drawing->rect);
  }
  // The strokes are already on the canvas; this adds just the stroke still being drawn and the
  // selection outline.
  paintDrawing(p, *drawing, true);
  return bottom + 1;
}

// Only shapes are painted by the canvas itself. For the other kinds the box is a marker: a faint
// fill while it is dragged, and an outline with a handle when selected.
void PreviewCanvas::paintBox(QPainter& p, const Box& b, double fitScale) const {
  if (b.kind == CanvasLayerKind::shapeBox) {
    // An animated shape is drawn by the renderer; the box only marks it.
    if (b.track.shapePayload && b.track.overlayAnimation == TrackAnimation::none) paintShape(p, b, fitScale);
  } else if (b.dragging) {
    p.fillRect(b.rect, NamedColor::withOpacity(Qt::white, 0.1));
  }
  if (!b.selected) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Dashes count in pen widths: 5 on and 5 off at width 2.
  QPen dashed(Theme::accent(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  dashed.setDashPattern({2.5, 2.5});
  dashed.setMiterLimit(10);
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  p.drawRect(b.rect);
  // The handle straddles the bottom-right corner: a white disc, the accent disc, the arrows.
  const QPointF c = b.rect.bottomRight();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(c, kHandleRadius, kHandleRadius);
  p.setBrush(Theme::accent());
  // Two points smaller than the white disc, which leaves a white ring that sets the handle off
  // from the picture.
  p.drawEllipse(c, kHandleRadius - 2, kHandleRadius - 2);
  Icons::paint(p, QStringLiteral("arrow.up.left.and.arrow.down.right"), QRectF(c - QPointF(5.5, 5.5), QSizeF(11, 11)),
               Qt::white, Icons::Weight::Bold);
  p.restore();
}

// Paints the shape and its label from a kept picture, rendered again when something in its key
// changes. The track must have a shape payload, which paintBox checks before calling.
void PreviewCanvas::paintShape(QPainter& p, const Box& b, double fitScale) const {
  const ShapePayload& shape = *b.track.shapePayload;
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Room for the half of the outline outside the box.
  const double margin = std::ceil(CanvasShapes::strokeWidth(shape) / 2) + 2;
  const QPointF device = b.rect.topLeft() * dpr;
  // The position is split into whole device pixels and a remainder: a left edge of 10.3 at ratio 2
  // is 20.6, so 20 and 0.6. The remainder is part of the key, so a move by whole pixels reuses the
  // picture and other moves render it again, keeping its edges exact.
  const QPointF whole(std::floor(device.x()), std::floor(device.y()));
  const QPointF fraction = device - whole;
  // The extra pixel makes room for the shift by the remainder, which is less than one pixel.
  const QSize pixels(int(std::ceil((b.rect.width() + 2 * margin) * dpr)) + 1,
                     int(std::ceil((b.rect.height() + 2 * margin) * dpr)) + 1);
  constexpr qint64 kMaxPictureBytes = qint64(32) << 20;
  // The label as the frame at the playhead shows it (a typewriter label reveals itself).
  const QString label = overlay::shownText(b.track, engine_.currentTime()).value_or(QString());
  // The pixel arithmetic above holds only for an untransformed painter. Under a transform, for an
  // invalid box or for a picture over 32 MB, the shape is painted directly and the kept picture is
  // left as it was.
  if (!p.transform().isIdentity() || !b.rect.isValid() || qint64(pixels.width()) * pixels.height() * 4 > kMaxPictureBytes) {
    CanvasShapes::paint(p, shape, b.rect);
    CanvasShapes::paintLabel(p, b.track, label, b.rect, fitScale);
    return;
  }
  // Numbers first, then the texts: a label's own "%1" must not take part in the formatting.
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 ")
                          .arg(rawValue(shape.type))
                          .arg(CanvasShapes::displayColor(shape.fillColor).rgba())
                          .arg(CanvasShapes::displayColor(shape.strokeColor).rgba())
                          .arg(shape.strokeWidth)
                          .arg(shape.cornerRadius)
                          .arg(shape.arrowDoubleHeaded)
                          .arg(CanvasShapes::labelPixelSize(b.track.fontSize, fitScale))
                          .arg(CanvasShapes::displayColor(b.track.textColor).rgba())
                          .arg(QStringLiteral("%1 %2 %3 %4 %5").arg(b.rect.width()).arg(b.rect.height()).arg(dpr).arg(fraction.x()).arg(fraction.y())) +
                      b.track.fontName + QLatin1Char('\0') + label;
  // One picture per track, created empty on first use and overwritten when the key differs;
  // ensureStage removes it when the shape leaves the stage.
  ShapePicture& picture = shapePictures_[b.track.id()];
  if (picture.key != key || picture.image.isNull()) {
    picture.key = key;
    picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.image.setDevicePixelRatio(dpr);
    picture.image.fill(Qt::transparent);
    picture.offset = QPointF(-margin, -margin);
    QPainter q(&picture.image);
    // Puts the box's corner at the margin plus the remainder inside the picture, so that strokes
    // outside the box are not cut off.
    q.translate(margin + fraction.x() / dpr, margin + fraction.y() / dpr);
    const QRectF box(QPointF(0, 0), b.rect.size());
    CanvasShapes::paint(q, shape, box);
    CanvasShapes::paintLabel(q, b.track, label, box, fitScale);
  }
  // Continuing the numbers above with a margin of 5: the picture goes to 20 / 2 - 5 = 5, and the
  // box inside it starts at 5 + 0.3, which puts its edge back at 10.3.
  p.drawImage(whole / dpr + picture.offset, picture.image);
}

void PreviewCanvas::paintBadge(QPainter& p) const {
  const std::optional<QRectF> r = badgeRect();
  if (!r) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(NamedColor::withOpacity(NamedColor::orange(), 0.7));
  p.drawRoundedRect(*r, r->height() / 2, r->height() / 2);
  p.setFont(badgeFont());
  p.setPen(Qt::white);
  p.drawText(*r, Qt::AlignCenter, badgeText());
  p.restore();
}

// Starts from the size shown at the moment, so a star told to leave while still appearing shrinks
// from where it is. With animations off it jumps to the end value.
void PreviewCanvas::followStar() {
  const double target = state_.keyframeIndicatorVisible() ? 1.0 : 0.0;
  starMotion_->stop();
  if (!ButtonMotion::animationsEnabled()) {
    starShown_ = target;
    update();
    return;
  }
  starMotion_->setStartValue(starShown_);
  starMotion_->setEndValue(target);
  starMotion_->start();
}

// One value from 0 to 1 drives both size and opacity: at 0.5 the star is 32 points wide and its
// glow has an opacity of 0.175. It is painted apart from the layer list because it is still fading
// after its layer has gone.
void PreviewCanvas::paintStar(QPainter& p) const {
  if (starShown_ <= 0) return;
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QRectF box(centre - QPointF(kStarSize / 2, kStarSize / 2), QSizeF(kStarSize, kStarSize));
  p.save();
  p.translate(centre);
  // The lower bound keeps the transform invertible when the value is close to zero. Moving the
  // origin to the centre before scaling and back after makes the star grow from the middle.
  p.scale(std::max(1e-5, starShown_), std::max(1e-5, starShown_));
  p.translate(-centre);
  // A soft blue glow around the star, then the star.
  p.setOpacity(0.35 * starShown_);
  Icons::paint(p, QStringLiteral("star.fill"), box.adjusted(-8, -8, 8, 8), NamedColor::blue());
  p.setOpacity(starShown_);
  Icons::paint(p, QStringLiteral("star.fill"), box, NamedColor::blue());
  p.restore();
}

// --- The editors -------------------------------------------------------------------------------------

std::optional<PanScanWindow> PreviewCanvas::panScanWindow() const {
  // The window exists only while its layer is on the stage. It is built from the view state's pan
  // position and scale, either over the whole frame or, for a clip that has a layout cell, over
  // that cell.
  ensureStage();
  const bool shown = std::any_of(layers_.cbegin(), layers_.cend(),
                                 [](const CanvasLayer& l) { return l.kind == CanvasLayerKind::panScanWindow; });
  if (!shown) return std::nullopt;
  const QSizeF project = CanvasGeometry::renderSizeFor(engine_.isPortraitMode());
  // A clip in a split, quad or picture-in-picture layout is framed within its cell, where the
  // picture shows it: the window lies over that cell.
  const EditorTrack* clip = findTrack(engine_.tracks(), engine_.selectedTrackID());
  QList<EditorTrack> video;
  if (clip && clip->layoutPreference != LayoutPreference::fullScreen) {
    // Only tracks with a media file and a picture are passed on as sharing the layout; counting an
    // audio track would shift the cells.
    for (const EditorTrack& t : engine_.visibleTracksAtTime(engine_.currentTime()))
      if (t.assetURL && !t.isAudioOnly) video.append(t);
  }
  const std::optional<QRectF> cell = clip ? layoutCell(video, *clip, QRectF(QPointF(0, 0), project), project) : std::nullopt;
  // Without a cell the window is framed against the whole canvas.
  if (!cell) return PanScanWindow::make(project, QSizeF(size()), state_.panPosition(), state_.panScale());
  // Frame coordinates (y up, render pixels) to canvas points.
  const CanvasGeometry g = geometry();
  const double s = g.fitScale;
  // The flip in numbers: in a frame 1080 high, a cell from y 0 to 540 is the lower half, and 1080
  // - 540 places its top edge 540 pixels down, scaled to canvas points.
  const QRectF onCanvas(g.video.left() + cell->left() * s, g.video.top() + (project.height() - cell->bottom()) * s,
                        cell->width() * s, cell->height() * s);
  return PanScanWindow::make(cell->size(), onCanvas, state_.panPosition(), state_.panScale());
}

// Lists the drawings from the bottom up. Tracks without a drawing payload are left out, which is
// what lets the callers dereference the payload without a test. A layer captures strokes only when
// it is selected and draw mode is on.
QList<PreviewCanvas::DrawingLayerView> PreviewCanvas::drawingLayers() const {
  ensureStage();
  QList<DrawingLayerView> out;
  const QList<EditorTrack>& tracks = engine_.tracks();
  const CanvasGeometry g = geometry();
  for (const CanvasLayer& layer : std::as_const(layers_)) {
    if (layer.kind != CanvasLayerKind::drawingLayer) continue;
    const EditorTrack* t = findTrack(tracks, layer.trackID);
    if (!t || !t->drawingPayload) continue;
    out.append({*t, g.video, g.fitScale, layer.selected, layer.selected && state_.isDrawMode(), layer.z});
  }
  return out;
}

int PreviewCanvas::drawingLayerDraws(const QUuid& trackID) const {
  const auto found = drawingImages_.find(trackID);
  return found == drawingImages_.end() ? 0 : found->second.draws();
}

bool PreviewCanvas::drawingLayersPending() const {
  return std::any_of(drawingImages_.begin(), drawingImages_.end(), [](const auto& entry) { return entry.second.drawing(); });
}

// The region is stored as fractions of the whole canvas, not of the video area: an x of 0.25 on a
// canvas 800 points wide is 200. It depends on tracking mode alone, so the stage need not be
// current.
std::optional<QRectF> PreviewCanvas::trackingRegionRect() const {
  if (!engine_.isTrackingModeActive()) return std::nullopt;
  const QRectF r = state_.shownTrackingRegion();
  const double w = width(), h = height();
  return QRectF(r.x() * w, r.y() * h, r.width() * w, r.height() * h);
}

// Has a value exactly when trackingRegionRect has one; painting and hit testing rely on this when
// they test one and dereference the other.
std::optional<QRectF> PreviewCanvas::trackingHandleRect() const {
  const std::optional<QRectF> box = trackingRegionRect();
  if (!box) return std::nullopt;
  // The handle's bottom-right corner lies 10 points right of and below the box's: it straddles
  // the corner.
  const QPointF corner = box->bottomRight() + QPointF(10, 10);
  return QRectF(corner - QPointF(2 * kHandleRadius, 2 * kHandleRadius), QSizeF(2 * kHandleRadius, 2 * kHandleRadius));
}

// The point is the handle's centre. The painter's state is saved and restored, so callers can go
// on with their own pen and brush.
void PreviewCanvas::paintHandle(QPainter& p, const QPointF& c, const QColor& tint) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(c, kHandleRadius, kHandleRadius);
  p.setBrush(tint);
  p.drawEllipse(c, kHandleRadius - 2, kHandleRadius - 2);
  Icons::paint(p, QStringLiteral("arrow.up.left.and.arrow.down.right"), QRectF(c - QPointF(5.5, 5.5), QSizeF(11, 11)),
               Qt::white, Icons::Weight::Bold);
  p.restore();
}

void PreviewCanvas::paintPanScan(QPainter& p) const {
  const std::optional<PanScanWindow> w = panScanWindow();
  if (!w) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Everything outside the window dimmed: the canvas with the window as an even-odd hole.
  QPainterPath dimming;
  // With this rule a point inside both rectangles counts as outside the path, which leaves the
  // window clear; the winding rule could fill it as well.
  dimming.setFillRule(Qt::OddEvenFill);
  dimming.addRect(QRectF(rect()));
  dimming.addRect(w->rect);
  p.fillPath(dimming, NamedColor::withOpacity(Qt::black, 0.6));
  QPen outline(Theme::accent(), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  outline.setMiterLimit(10);
  p.setPen(outline);
  p.setBrush(Qt::NoBrush);
  p.drawRect(w->rect);
  p.restore();
  paintHandle(p, w->handleRect().center(), Theme::accent());
}

// Finds the layer's image or makes an empty one. ensureStage erases the entry when the drawing
// leaves the stage, so the reference must not be kept across a rebuild.
DrawingLayerImage& PreviewCanvas::layerImage(const QUuid& trackID) const {
  auto found = drawingImages_.find(trackID);
  if (found == drawingImages_.end()) {
    // The canvas outlives its layers' images: a drawing that arrives repaints it.
    auto* self = const_cast<PreviewCanvas*>(this);
    found = drawingImages_.emplace(trackID, DrawingLayerImage([self] { self->update(); })).first;
  }
  return found->second;
}

// The stroke to paint on top of the layer's image: the one under the pointer, or one just
// committed that the image does not hold yet; null if there is none. The pointer leads into the
// view state or into the layer passed in, so it is valid only while these stay unchanged.
const DrawingStroke* PreviewCanvas::strokeOver(const DrawingLayerView& layer, double dpr) const {
  DrawingLayerImage& cache = layerImage(layer.track.id());
  const QList<DrawingStroke>& strokes = layer.track.drawingPayload->strokes;
  // Called for its effect, not its result: it gives the cache the present strokes, so that
  // drawing() below answers for these and not for an earlier list.
  cache.image(strokes, layer.rect.size(), layer.scale, dpr);
  if (layer.capturing && state_.currentStroke()) return &*state_.currentStroke();
  // Committed: over the image before it until the image that holds it arrives, so that it
  // neither vanishes nor is drawn again on this thread meanwhile.
  const std::optional<QUuid> grown = growingStroke_.strokeID();
  // Requires the last stroke to be the one grown on screen. If it was undone or another followed
  // it, the pixels kept no longer match the end of the list.
  if (grown && cache.drawing() && !strokes.isEmpty() && strokes.last().id == *grown) return &strokes.last();
  return nullptr;
}

// Comparing addresses, not contents, tells the live stroke from a committed one, so the caller
// must pass the pointer strokeOver returned and not a copy. A live stroke is extended by its new
// points; a committed one is repainted from the pixels already grown, if they are still there. The
// flag set here stops paintEvent from clearing them.
void PreviewCanvas::paintStrokeOver(QPainter& p, const DrawingStroke& stroke, const DrawingLayerView& layer,
                                    const QRect& area) const {
  const std::optional<DrawingStroke>& live = state_.currentStroke();
  if (live && &*live == &stroke) {
    growingStroke_.paint(p, stroke, layer.rect.size(), layer.scale, area);
    growingStrokePainted_ = true;
  } else if (growingStroke_.paintAgain(p, stroke)) {
    growingStrokePainted_ = true;
  }
}

// Paints the layer's strokes, the stroke on top of them and the selection outline. With
// contentPainted set, the strokes are already on the canvas and only the other two are added;
// paintGround does not ask for that while an eraser is at work.
void PreviewCanvas::paintDrawing(QPainter& p, const DrawingLayerView& layer, bool contentPainted) const {
  const double dpr = canvasPaintRatio(p);
  DrawingLayerImage& cache = layerImage(layer.track.id());
  const DrawingStroke* over = strokeOver(layer, dpr);
  const QImage& image = cache.image(layer.track.drawingPayload->strokes, layer.rect.size(), layer.scale, dpr);
  if (over && over->tool == DrawingTool::eraser) {
    Q_ASSERT(!contentPainted);
    // The eraser clears the layer's own pixels: in a copy of the layer, not on the canvas, where
    // it would clear the video.
    if (!image.isNull()) {
      // Kept between paints, so that erasing does not allocate an image on every mouse move.
      if (eraserScratch_.size() != image.size()) eraserScratch_ = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
      eraserScratch_.setDevicePixelRatio(image.devicePixelRatio());
      QPainter q(&eraserScratch_);
      // Source mode copies transparent pixels too and so wipes what the last paint left in the
      // scratch image. The normal mode has to be back before the stroke is painted.
      q.setCompositionMode(QPainter::CompositionMode_Source);
      q.drawImage(QPointF(0, 0), image);
      q.setCompositionMode(QPainter::CompositionMode_SourceOver);
      paintStrokeOver(q, *over, layer, eraserScratch_.rect());
      q.end();
      p.drawImage(layer.rect.topLeft(), eraserScratch_);
    }
  } else {
    if (!contentPainted) cache.paint(p, layer.rect);
    if (over) {
      // Over everything the layer holds: drawn straight onto the canvas looks the same.
      p.save();
      // The widget's area in device pixels, taken before the painter moves to the layer's corner;
      // taken afterwards it would be shifted by that offset.
      const QRect area = p.deviceTransform().mapRect(QRectF(rect())).toAlignedRect();
      p.translate(layer.rect.topLeft());
      paintStrokeOver(p, *over, layer, area);
      p.restore();
    }
  }
  if (!layer.selected) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Dashes count in pen widths: 5 on and 5 off at width 2.
  QPen dashed(state_.isDrawMode() ? NamedColor::orange() : Theme::accent(), 2, Qt::CustomDashLine, Qt::FlatCap,
              Qt::MiterJoin);
  dashed.setDashPattern({2.5, 2.5});
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  p.drawRect(layer.rect);
  p.restore();
}

void PreviewCanvas::paintTrackingRegion(QPainter& p) const {
  const std::optional<QRectF> box = trackingRegionRect();
  if (!box) return;
  const QColor yellow = NamedColor::yellow();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(*box, NamedColor::withOpacity(yellow, 0.15));
  // 5 on and 5 off at width 3.
  QPen dashed(yellow, 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  dashed.setDashPattern({5.0 / 3, 5.0 / 3});
  dashed.setMiterLimit(10);
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  p.drawRect(*box);
  p.restore();
  paintHandle(p, trackingHandleRect()->center(), yellow);
}

// --- Gestures ----------------------------------------------------------------------------------------

std::optional<PreviewCanvas::Press> PreviewCanvas::pressAt(const QPointF& at) const {
  // Finds two things that may differ: what a drag from this point would move, and which drawing a
  // plain click would select. Strokes lying over a box give both, the drawing for a click and the
  // box for a drag.
  ensureStage();
  Press press;
  press.video = geometry().video.size();
  // A click on a drawing's painted strokes selects it, unless a box above the drawing takes it.
  int boxZ = -1;
  std::optional<Box> topBox;
  bool boxHandle = false;
  for (auto it = boxes_.crbegin(); it != boxes_.crend(); ++it) {
    bool resize = false;
    if (it->selected) {
      const QPointF d = at - it->rect.bottomRight();
      // The handle is tested as a disc that reaches beyond the box's corner, so a press slightly
      // outside a selected box still resizes it.
      resize = std::hypot(d.x(), d.y()) <= kHandleRadius;
    }
    if (resize || it->rect.contains(at)) {
      topBox = *it;
      boxHandle = resize;
      boxZ = it->z;
      break;
    }
  }
  const QList<DrawingLayerView> drawings = drawingLayers();
  for (auto it = drawings.crbegin(); it != drawings.crend(); ++it) {
    // Skips a layer that is taking strokes, as a press there draws, and layers below the box found
    // above. With no box there boxZ is still -1.
    if (it->capturing || it->z <= boxZ || !it->rect.contains(at)) continue;
    DrawingLayerImage& image = layerImage(it->track.id());
    // A hit needs the strokes at any ratio: the one last painted serves, however it was painted.
    image.imageAtAnyRatio(it->track.drawingPayload->strokes, it->rect.size(), it->scale, devicePixelRatioF());
    if (image.hits(at - it->rect.topLeft(), it->rect.size(), 3)) {
      press.tapDrawing = it->track.id();
      break;
    }
  }

  // The drag target, from the top.
  if (const std::optional<QRectF> handle = trackingHandleRect()) {
    // While tracking is on, its region is asked before everything else, the handle ahead of the
    // area it overlaps.
    const QPointF d = at - handle->center();
    if (std::hypot(d.x(), d.y()) <= kHandleRadius) {
      press.target = Target::regionHandle;
      return press;
    }
    if (trackingRegionRect()->contains(at)) {
      press.target = Target::region;
      return press;
    }
  }
  for (auto it = drawings.crbegin(); it != drawings.crend(); ++it) {
    // In draw mode a press anywhere on the layer draws, even over a box. The corner is kept so
    // that later points can be given relative to the picture.
    if (it->capturing && it->rect.contains(at)) {
      press.target = Target::drawing;
      press.drawingTrack = it->track.id();
      press.pictureOrigin = it->rect.topLeft();
      press.tapDrawing.reset();
      return press;
    }
  }
  if (topBox) {
    press.target = boxHandle ? Target::boxHandle : Target::box;
    press.box = *topBox;
    return press;
  }
  if (const std::optional<PanScanWindow> w = panScanWindow()) {
    // Stored at the press, so the whole drag is measured against the same travel even though the
    // window changes meanwhile.
    press.travel = w->travel;
    if (w->handleContains(at)) {
      press.target = Target::panHandle;
    } else if (w->rect.contains(at)) {
      press.target = Target::panWindow;
    }
  }
  // With nothing hit there is no press, and the moves and the release that follow are ignored. A
  // press on strokes alone is kept with no target: it can select by a click, but dragging it does
  // nothing.
  if (press.target == Target::none && !press.tapDrawing) return std::nullopt;
  return press;
}

// The second argument is the whole movement since the press, not the step since the last event, so
// a missed event loses nothing. Drawing uses the pointer's own position instead, and the zoom
// handle just the horizontal part.
void PreviewCanvas::pressChanged(const QPointF& at, const QPointF& t) {
  switch (press_->target) {
    case Target::region: state_.moveTrackingRegion(t, QSizeF(size())); break;
    case Target::regionHandle: state_.resizeTrackingRegion(t, QSizeF(size())); break;
    case Target::drawing: state_.captureStrokePoint(at - press_->pictureOrigin, press_->video); break;
    case Target::box: state_.dragOverlayBoxChanged(press_->box.track, press_->box.base, press_->video, t); break;
    case Target::boxHandle: state_.dragResizeHandleChanged(press_->box.track, press_->box.base, press_->video, t); break;
    case Target::panWindow: state_.dragPanWindowChanged(press_->travel, t); break;
    case Target::panHandle: state_.dragPanZoomChanged(t.x()); break;
    case Target::none: break;
  }
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
  // Comes before the button test, so pressing another button during a drag drops that drag.
  cancelDrag();
  if (event->button() != Qt::LeftButton) return;
  press_ = pressAt(event->position());
  if (!press_) return;
  // Global coordinates keep the distance right even if the canvas itself moves during the drag.
  press_->global = event->globalPosition();
  // A press on an overlay box selects it (the topmost under the pointer), unless a drawing's
  // strokes lie over it there: then a click selects the drawing and a drag the box.
  if (press_->target == Target::box && !press_->tapDrawing && engine_.selectedTrackID() != press_->box.track.id())
    engine_.setSelectedTrackID(press_->box.track.id());
  // The region and the drawing count the press as their first change.
  const Target t = press_->target;
  if (t == Target::region || t == Target::regionHandle || t == Target::drawing) {
    // Marking the drag as begun sends even a press without movement through the commit on release,
    // instead of being taken for a click.
    press_->dragging = true;
    pressChanged(event->position(), QPointF(0, 0));
  }
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!press_) return;
  const QPointF t = event->globalPosition() - press_->global;
  if (!press_->dragging) {
    // Small movements leave the press a click. Once the threshold is passed the full distance
    // counts, so the box catches up with the pointer instead of trailing it.
    if (std::hypot(t.x(), t.y()) < kDragThreshold) return;
    press_->dragging = true;
  }
  pressChanged(event->position(), t);
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !press_) return;
  // The press is taken out before the commit, so if the commit causes the canvas to hide,
  // cancelDrag finds nothing left to undo.
  const std::optional<Press> press = std::exchange(press_, std::nullopt);
  if (!press->dragging) {
    // A click: only a drawing's strokes take it.
    if (press->tapDrawing && engine_.selectedTrackID() != press->tapDrawing) engine_.setSelectedTrackID(press->tapDrawing);
    return;
  }
  // Ends the gesture according to its target. The track given for a box is the copy made at the
  // press, not the engine's present one.
  switch (press->target) {
    case Target::region:
    case Target::regionHandle: state_.commitTrackingRegion(); break;
    case Target::drawing: state_.commitStroke(press->drawingTrack); break;
    case Target::box:
    case Target::boxHandle: state_.endOverlayDrag(press->box.track); break;
    case Target::panWindow:
    case Target::panHandle: state_.commitPanScanEdit(); break;
    case Target::none: break;
  }
}

void PreviewCanvas::hideEvent(QHideEvent* event) {
  cancelDrag();
  // Releases the combined background, which can take up to 64 MB; painting rebuilds it after the
  // canvas is shown again.
  composedGround_.reset();
  groundImage_ = QImage();
  PreviewPlayerView::hideEvent(event);
}

void PreviewCanvas::cancelDrag() {
  // A drag that loses its canvas is dropped: nothing is written.
  if (!press_) return;
  const std::optional<Press> press = std::exchange(press_, std::nullopt);
  // A press that never became a drag has written nothing to the view state.
  if (!press->dragging) return;
  switch (press->target) {
    case Target::region:
    case Target::regionHandle:
      state_.setIsDraggingROI(false);
      state_.setTempROI(std::nullopt);
      break;
    case Target::drawing: state_.setCurrentStroke(std::nullopt); break;
    case Target::box:
    case Target::boxHandle:
      // Cleared first on purpose of the motion: the box then no longer counts as dragged when its
      // temporary position goes, so moveBox lets it glide back to its stored place instead of
      // jumping.
      state_.setActiveTextDragID(std::nullopt);
      state_.setTempTextPos(std::nullopt);
      state_.setDragStartPos(std::nullopt);
      state_.setTempBoxSize(std::nullopt);
      state_.setDragStartSize(std::nullopt);
      break;
    case Target::panWindow:
    case Target::panHandle:
      state_.setTempPanPos(std::nullopt);
      state_.setTempPanScale(std::nullopt);
      state_.setDragInitialPanPos(std::nullopt);
      state_.setDragInitialPanScale(std::nullopt);
      state_.setActivePanScanDragID(std::nullopt);
      break;
    case Target::none: break;
  }
}

}  // namespace tovalen
