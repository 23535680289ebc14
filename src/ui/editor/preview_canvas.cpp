#include "ui/editor/preview_canvas.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/canvas_shapes.h"
#include "ui/editor/state/editor_view_state.h"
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

#include <cmath>

namespace tovalen {

namespace {

constexpr double kPickerBottomGap = 16;
constexpr double kBadgeInset = 8;
constexpr double kStarSize = 64;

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

// A painted box or handle of the canvas, found again by its key on every question.
class CanvasItem : public QAccessibleInterface {
 public:
  CanvasItem(PreviewCanvas* canvas, QUuid id, CanvasLayerKind kind, bool handle)
      : canvas_(canvas), id_(id), kind_(kind), handle_(handle) {}

  bool isValid() const override { return canvas_ && localRect().has_value(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return canvas_ ? canvas_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(canvas_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return handle_ ? QAccessible::Grip : QAccessible::Graphic; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return {};
    return handle_ ? QStringLiteral("Resize Handle") : PreviewCanvas::boxName(kind_);
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const std::optional<PreviewCanvas::Box> box = canvas_ ? canvas_->box(id_, kind_) : std::nullopt;
    if (!box) {
      s.invalid = true;
      return s;
    }
    s.selectable = !handle_;
    s.selected = box->selected;
    s.movable = true;
    return s;
  }
  QRect rect() const override {
    const std::optional<QRectF> local = localRect();
    if (!local) return {};
    return QRect(canvas_->mapToGlobal(local->topLeft().toPoint()), local->size().toSize());
  }

 private:
  std::optional<QRectF> localRect() const {
    if (!canvas_) return std::nullopt;
    const std::optional<PreviewCanvas::Box> box = canvas_->box(id_, kind_);
    if (!box) return std::nullopt;
    if (!handle_) return box->rect;
    if (!box->selected) return std::nullopt;
    const double r = PreviewCanvas::kHandleRadius;
    return QRectF(box->rect.bottomRight() - QPointF(r, r), QSizeF(2 * r, 2 * r));
  }

  QPointer<PreviewCanvas> canvas_;
  QUuid id_;
  CanvasLayerKind kind_;
  bool handle_;
};

class CanvasAccessible : public QAccessibleWidget {
 public:
  explicit CanvasAccessible(PreviewCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Canvas) {}
  ~CanvasAccessible() override {
    for (QAccessible::Id id : std::as_const(items_)) QAccessible::deleteAccessibleInterface(id);
  }
  int childCount() const override { return QAccessibleWidget::childCount() + int(keys().size()); }
  QAccessibleInterface* child(int index) const override {
    const int widgets = QAccessibleWidget::childCount();
    if (index < widgets) return QAccessibleWidget::child(index);
    const QList<Key> all = keys();
    index -= widgets;
    if (index < 0 || index >= all.size()) return nullptr;
    return itemFor(all[index]);
  }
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
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
      QAccessibleInterface* item = itemFor(*it);
      if (item->rect().contains(x, y)) return item;
    }
    return QAccessibleWidget::childAt(x, y);
  }

 private:
  struct Key {
    QUuid id;
    CanvasLayerKind kind;
    bool handle;
    QString text() const { return id.toString() + QLatin1Char('/') + QString::number(int(kind)) + (handle ? QStringLiteral("/h") : QString()); }
  };
  PreviewCanvas* canvas() const { return static_cast<PreviewCanvas*>(widget()); }
  QList<Key> keys() const {
    QList<Key> out;
    QList<Key> handles;
    for (const PreviewCanvas::Box& b : canvas()->boxes()) {
      out.append({b.track.id(), b.kind, false});
      if (b.selected) handles.append({b.track.id(), b.kind, true});
    }
    return out + handles;
  }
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
    items_.insert(text, QAccessible::registerAccessibleInterface(item));
    return item;
  }
  mutable QHash<QString, QAccessible::Id> items_;
};

QAccessibleInterface* accessibleCanvas(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::PreviewCanvas") && object && object->isWidgetType())
    return new CanvasAccessible(static_cast<PreviewCanvas*>(object));
  return nullptr;
}

}  // namespace

PreviewCanvas::PreviewCanvas(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : PreviewPlayerView(engine.player(), parent), engine_(engine), state_(state) {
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
  motionTimer_.setInterval(16);
  connect(&motionTimer_, &QTimer::timeout, this, &PreviewCanvas::stepMotions);

  for (auto signal : {&NoltEditorEngine::tracksChanged, &NoltEditorEngine::currentTimeChanged,
                      &NoltEditorEngine::selectedTrackIDChanged, &NoltEditorEngine::isOutputPreviewChanged,
                      &NoltEditorEngine::isTrackingModeActiveChanged, &NoltEditorEngine::isPortraitModeChanged,
                      &NoltEditorEngine::imageOnlyFrameChanged}) {
    connect(&engine_, signal, this, &PreviewCanvas::stageChanged);
  }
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
  for (const LayoutOption& o : kLayoutOptions) {
    auto* button = new GlowingProButton(unselectedLayoutTint(), 44, 28, 15, row);
    button->setSymbol(QString::fromLatin1(o.symbol), unselectedLayoutTint());
    button->setAccessibleName(QString::fromLatin1(o.name));
    button->setToolTip(QString::fromLatin1(o.name));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QAbstractButton::clicked, this, [this, option = o.option] {
      state_.applyLayoutOption(option);
      followPicker();
    });
    layoutButtons_.insert(o.option, button);
    rowLayout->addWidget(button, 0, Qt::AlignVCenter);
  }
  picker_ = new GlassChip(row, NamedColor::cyan(), this);
  picker_->setObjectName(QStringLiteral("layoutPicker"));
  picker_->setAccessibleName(QStringLiteral("Layout"));
  picker_->hide();
  GlassHalo::setPaintsChildHalos(this);
  followPicker();
  followStar();
}

PreviewCanvas::~PreviewCanvas() = default;

QString PreviewCanvas::boxName(CanvasLayerKind kind) {
  switch (kind) {
    case CanvasLayerKind::imageBox: return QStringLiteral("Image Box");
    case CanvasLayerKind::emojiBox: return QStringLiteral("Emoji Box");
    case CanvasLayerKind::shapeBox: return QStringLiteral("Shape Box");
    case CanvasLayerKind::textBox: return QStringLiteral("Text Box");
    default: return {};
  }
}

CanvasGeometry PreviewCanvas::geometry() const { return CanvasGeometry::make(QSizeF(size()), engine_.isPortraitMode()); }

void PreviewCanvas::stageChanged() {
  stale_ = true;
  followPicker();
  update();
}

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
  for (const CanvasLayer& layer : std::as_const(layers_)) {
    if (!isOverlayBox(layer.kind)) continue;
    const EditorTrack* track = findTrack(in.visibleTracks, layer.trackID);
    if (!track) continue;
    Box b{layer.kind, *track, {}, {}, layer.selected, state_.activeTextDragID() == track->id(), layer.z};
    b.base = EditorViewState::overlayBasePosition(*track, now, layer.kind == CanvasLayerKind::shapeBox);
    const QPointF centre = b.dragging && state_.tempTextPos() ? *state_.tempTextPos() : b.base;
    const QSizeF size = b.dragging && state_.tempBoxSize() ? *state_.tempBoxSize() : track->boxSize;
    const QString key = track->id().toString() + QLatin1Char('/') + QString::number(int(layer.kind));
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
  motions_.removeIf([&](const auto& entry) { return !shownKeys.contains(entry.key()); });
  shapePictures_.removeIf([&](const auto& entry) { return !shownShapes.contains(entry.key()); });
  if (moving_ && !motionTimer_.isActive()) {
    const_cast<QElapsedTimer&>(motionClock_).start();
    const_cast<QTimer&>(motionTimer_).start();
  }
}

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
  if (target.center() != m.to) {
    m.from = m.shown;
    m.to = target.center();
    m.progress = 0;
  }
  m.width.target = target.width();
  m.height.target = target.height();
  if (!springs) {
    m.width.value = m.width.target;
    m.height.value = m.height.target;
    m.width.velocity = m.height.velocity = 0;
  }
  if (m.progress < 1 || !m.width.settled() || !m.height.settled()) moving_ = true;
  const QSizeF size(m.width.value, m.height.value);
  return QRectF(m.shown - QPointF(size.width() / 2, size.height() / 2), size);
}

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

std::optional<QRectF> PreviewCanvas::badgeRect() const {
  if (!engine_.isOutputPreview()) return std::nullopt;
  const QFontMetricsF metrics(badgeFont());
  return QRectF(kBadgeInset, kBadgeInset, metrics.horizontalAdvance(badgeText()) + 16, metrics.height() + 6);
}

QWidget* PreviewCanvas::layoutPicker() const { return picker_; }

QAbstractButton* PreviewCanvas::layoutButton(LayoutPreference option) const { return layoutButtons_.value(option); }

void PreviewCanvas::followPicker() {
  ensureStage();
  const bool shown = std::any_of(layers_.cbegin(), layers_.cend(),
                                 [](const CanvasLayer& l) { return l.kind == CanvasLayerKind::layoutPicker; });
  const EditorTrack* selected = findTrack(engine_.tracks(), engine_.selectedTrackID());
  for (auto it = layoutButtons_.cbegin(); it != layoutButtons_.cend(); ++it) {
    const bool on = selected && selected->layoutPreference == it.key();
    const QColor tint = on ? Theme::accent() : unselectedLayoutTint();
    GlowingProButton* button = it.value();
    button->setChecked(on);
    if (button->tintColor() != tint) {
      button->setTintColor(tint);
      button->setLabelColour(tint);
    }
  }
  if (shown != picker_->isVisible()) picker_->setVisible(shown);
  if (shown) placePicker();
}

void PreviewCanvas::placePicker() {
  picker_->adjustSize();
  const QSize s = picker_->sizeHint();
  picker_->setGeometry(QRect(QPoint((width() - s.width()) / 2, height() - int(kPickerBottomGap) - s.height()), s));
}

void PreviewCanvas::resizeEvent(QResizeEvent* event) {
  PreviewPlayerView::resizeEvent(event);
  stale_ = true;
  if (picker_->isVisible()) placePicker();
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
  ensureStage();
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const CanvasGeometry g = geometry();
  const auto fitted = [&g](const QSize& image) {
    const QSizeF s = QSizeF(image).scaled(g.video.size(), Qt::KeepAspectRatio);
    return QRectF(g.video.center() - QPointF(s.width() / 2, s.height() / 2), s);
  };
  if (!picture().isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(fitted(picture().size()), picture());
  }
  for (const CanvasLayer& layer : std::as_const(layers_)) {
    switch (layer.kind) {
      case CanvasLayerKind::imageOnlyFrame:
        if (const std::optional<QImage> frame = engine_.imageOnlyFrame(); frame && !frame->isNull()) {
          p.setRenderHint(QPainter::SmoothPixmapTransform);
          p.drawImage(fitted(frame->size()), *frame);
        }
        break;
      case CanvasLayerKind::outputPreviewBadge: paintBadge(p); break;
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
}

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
  p.drawEllipse(c, kHandleRadius - 2, kHandleRadius - 2);
  Icons::paint(p, QStringLiteral("arrow.up.left.and.arrow.down.right"), QRectF(c - QPointF(5.5, 5.5), QSizeF(11, 11)),
               Qt::white, Icons::Weight::Bold);
  p.restore();
}

void PreviewCanvas::paintShape(QPainter& p, const Box& b, double fitScale) const {
  const ShapePayload& shape = *b.track.shapePayload;
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Room for the half of the outline outside the box.
  const double margin = std::ceil(CanvasShapes::strokeWidth(shape) / 2) + 2;
  const QPointF device = b.rect.topLeft() * dpr;
  const QPointF whole(std::floor(device.x()), std::floor(device.y()));
  const QPointF fraction = device - whole;
  const QSize pixels(int(std::ceil((b.rect.width() + 2 * margin) * dpr)) + 1,
                     int(std::ceil((b.rect.height() + 2 * margin) * dpr)) + 1);
  constexpr qint64 kMaxPictureBytes = qint64(32) << 20;
  if (!p.transform().isIdentity() || !b.rect.isValid() || qint64(pixels.width()) * pixels.height() * 4 > kMaxPictureBytes) {
    CanvasShapes::paint(p, shape, b.rect);
    CanvasShapes::paintLabel(p, b.track, b.rect, fitScale);
    return;
  }
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
                          .arg(rawValue(shape.type))
                          .arg(CanvasShapes::displayColor(shape.fillColor).rgba())
                          .arg(CanvasShapes::displayColor(shape.strokeColor).rgba())
                          .arg(shape.strokeWidth)
                          .arg(shape.cornerRadius)
                          .arg(shape.arrowDoubleHeaded)
                          .arg(b.track.textPayload.value_or(QString()))
                          .arg(CanvasShapes::labelPixelSize(b.track.fontSize, fitScale))
                          .arg(CanvasShapes::displayColor(b.track.textColor).rgba())
                          .arg(QStringLiteral("%1 %2 %3 %4 %5").arg(b.rect.width()).arg(b.rect.height()).arg(dpr).arg(fraction.x()).arg(fraction.y()));
  ShapePicture& picture = shapePictures_[b.track.id()];
  if (picture.key != key || picture.image.isNull()) {
    picture.key = key;
    picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.image.setDevicePixelRatio(dpr);
    picture.image.fill(Qt::transparent);
    picture.offset = QPointF(-margin, -margin);
    QPainter q(&picture.image);
    q.translate(margin + fraction.x() / dpr, margin + fraction.y() / dpr);
    const QRectF box(QPointF(0, 0), b.rect.size());
    CanvasShapes::paint(q, shape, box);
    CanvasShapes::paintLabel(q, b.track, box, fitScale);
  }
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

void PreviewCanvas::paintStar(QPainter& p) const {
  if (starShown_ <= 0) return;
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QRectF box(centre - QPointF(kStarSize / 2, kStarSize / 2), QSizeF(kStarSize, kStarSize));
  p.save();
  p.translate(centre);
  p.scale(std::max(1e-5, starShown_), std::max(1e-5, starShown_));
  p.translate(-centre);
  // A soft blue glow around the star, then the star.
  p.setOpacity(0.35 * starShown_);
  Icons::paint(p, QStringLiteral("star.fill"), box.adjusted(-8, -8, 8, 8), NamedColor::blue());
  p.setOpacity(starShown_);
  Icons::paint(p, QStringLiteral("star.fill"), box, NamedColor::blue());
  p.restore();
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
  press_.reset();
  if (event->button() != Qt::LeftButton) return;
  ensureStage();
  const QPointF at = event->position();
  // The topmost target: from the top box down, each box's handle (selected boxes only) before
  // its body. Badge and star take no presses.
  for (auto it = boxes_.crbegin(); it != boxes_.crend(); ++it) {
    bool resize = false;
    if (it->selected) {
      const QPointF d = at - it->rect.bottomRight();
      resize = std::hypot(d.x(), d.y()) <= kHandleRadius;
    }
    if (resize || it->rect.contains(at)) {
      press_ = Press{*it, resize, event->globalPosition(), geometry().video.size(), false};
      return;
    }
  }
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!press_) return;
  const QPointF t = event->globalPosition() - press_->global;
  if (!press_->dragging) {
    if (std::hypot(t.x(), t.y()) < kDragThreshold) return;
    press_->dragging = true;
  }
  if (press_->resize) {
    state_.dragResizeHandleChanged(press_->box.track, press_->box.base, press_->video, t);
  } else {
    state_.dragOverlayBoxChanged(press_->box.track, press_->box.base, press_->video, t);
  }
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !press_) return;
  const std::optional<Press> press = std::exchange(press_, std::nullopt);
  if (press->dragging) state_.endOverlayDrag(press->box.track);
}

void PreviewCanvas::hideEvent(QHideEvent* event) {
  cancelDrag();
  PreviewPlayerView::hideEvent(event);
}

void PreviewCanvas::cancelDrag() {
  // A drag that loses its canvas is dropped: nothing is written.
  if (!press_) return;
  const bool dragging = press_->dragging;
  press_.reset();
  if (!dragging) return;
  state_.setActiveTextDragID(std::nullopt);
  state_.setTempTextPos(std::nullopt);
  state_.setDragStartPos(std::nullopt);
  state_.setTempBoxSize(std::nullopt);
  state_.setDragStartSize(std::nullopt);
}

}  // namespace tovalen
