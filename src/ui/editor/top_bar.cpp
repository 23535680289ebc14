/*
 * Lays the bar's children out by hand, without a QLayout, and keeps the popovers in step with
 * flags of the view state. The constructor builds all tiers at once; relayout() measures them,
 * shows one and places everything, and runs again on a resize or a LayoutRequest. Popovers are
 * driven by the flags: a change signal reaches followFlag(), which builds or retires the popover,
 * and a popover that closes by itself clears its flag in turn. Both halves share current_:
 * anchorFor() reads it, so relayout() updates it before moving popovers.
 */
#include "ui/editor/top_bar.h"

#include "ui/editor/editor_accessibility.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timecode_field.h"
#include "ui/editor/tool_group_popovers.h"
#include "ui/editor/toolbar_groups.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/brand_title.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/popover.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace tovalen {
namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 12;
// Five children (brand, spacer, timecode chip, spacer, tool area) make four gaps, hence the 4 *
// kSpacing in the width sums.
constexpr int kSpacing = 8;          // between the bar's five children
constexpr int kToolAreaSpacing = 12;  // between the toolbar and the project group
constexpr int kTrailing = 4;          // after the toolbar and after the project group
constexpr int kTierSpacing = 6;       // between the groups of a tier

// The brand title in its cyan chip, as a button.
class BrandButton : public QAbstractButton {
 public:
  explicit BrandButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("brandButton"));
    setAccessibleName(QStringLiteral("Tovalen Video"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new BrandTitle(24, QString(), QFont(), QStringLiteral("Video"), KitFont::system(16, QFont::Black), 4);
    chip_ = new GlassChip(title, NamedColor::cyan(), this);
    row->addWidget(chip_);
  }
  QSize sizeHint() const override { return chip_->sizeHint(); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so an override is required; it draws nothing
  // because the chip child fills the button.
  void paintEvent(QPaintEvent*) override {}

 private:
  GlassChip* chip_;
};

// A popover's content with its padding.
QWidget* padded(QWidget* content, int padding) {
  auto* box = new QWidget();
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->addWidget(content);
  return box;
}

}  // namespace

TopBarView::TopBarView(NoltEditorEngine& engine, EditorViewState& state, ProjectToolGroup* projectGroup,
                       QWidget* parent)
    : QWidget(parent), engine_(engine), state_(state), project_(projectGroup) {
  EditorAccessibility::ensure();
  setObjectName(QStringLiteral("topBar"));
  setAccessibleName(QStringLiteral("Toolbar"));

  brand_ = new BrandButton(this);
  // The state is the connection's context and the lambda holds only a pointer to it, so the
  // connection ends with the state.
  connect(brand_, &QAbstractButton::clicked, &state_, [s = &state_] { s->setShowingAboutSheet(true); });

  timecode_ = new TimecodeField(engine, state, nullptr);
  chip_ = new GlassChip(timecode_, NamedColor::cyan(), this);
  chip_->setObjectName(QStringLiteral("timecodeChip"));

  // The index decides what is folded: 0 has both slots inline, 1 folds effects, 2 folds create as
  // well, and 3 takes the compact group instead. The edit_, create_ and effects_ entries at index
  // 3 therefore stay null, and readers must check for that.
  for (int i = 0; i < kTierCount; ++i) {
    auto* tier = new QWidget(this);
    tier->setObjectName(QStringLiteral("toolbarTier%1").arg(i + 1));
    tier->setFont(KitFont::system(14));
    auto* row = new QHBoxLayout(tier);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kTierSpacing);
    transport_[size_t(i)] = new TransportGroup(engine, tier);
    row->addWidget(transport_[size_t(i)], 0, Qt::AlignVCenter);
    if (i < 3) {
      edit_[size_t(i)] = new EditToolGroup(engine, tier);
      create_[size_t(i)] = new ToolGroupSlot(ToolGroupSlot::Kind::create, i >= 2, engine, state, tier);
      effects_[size_t(i)] = new ToolGroupSlot(ToolGroupSlot::Kind::effects, i >= 1, engine, state, tier);
      for (QWidget* w : {static_cast<QWidget*>(edit_[size_t(i)]), static_cast<QWidget*>(create_[size_t(i)]),
                         static_cast<QWidget*>(effects_[size_t(i)])}) {
        row->addWidget(w, 0, Qt::AlignVCenter);
      }
    } else {
      compact_ = new CompactEditGroup(engine, state, tier);
      row->addWidget(compact_, 0, Qt::AlignVCenter);
    }
    // Hidden explicitly, so that showing the bar does not show all four tiers; relayout() makes
    // the chosen one visible.
    tier->hide();
    tiers_[size_t(i)] = tier;
  }
  project_->setParent(this);
  // setParent() leaves a widget hidden, so it has to be shown again to appear with the bar.
  project_->show();

  connect(&state_, &EditorViewState::showingMediaOverflowChanged, this, [this] { followFlag(Overflow::media); });
  connect(&state_, &EditorViewState::showingEffectsOverflowChanged, this, [this] { followFlag(Overflow::effects); });
  connect(&state_, &EditorViewState::showingCompactOverflowChanged, this, [this] { followFlag(Overflow::compact); });
  connect(&state_, &EditorViewState::showingShapePickerChanged, this, [this] { followFlag(Overflow::shapePicker); });
  connect(&state_, &EditorViewState::showingTransitionPopoverChanged, this,
          [this] { followFlag(Overflow::transition); });
  connect(&state_, &EditorViewState::showingStylePopoverChanged, this, [this] { followFlag(Overflow::style); });
  // current_ is still -1 here, so this first pass always counts as a change of tier and shows one.
  relayout();
}

TopBarView::~TopBarView() {
  // The popovers are created over window(), not over the bar, so the bar deletes them itself.
  // Disconnecting first keeps a closed signal sent during deletion from running the handler on a
  // bar being destroyed; the QPointer is null for a popover that is already gone.
  for (QPointer<Popover>& p : popovers_) {
    if (!p) continue;
    p->disconnect(this);
    delete p.data();
  }
}

QWidget* TopBarView::brandButton() const { return brand_; }

QList<QWidget*> TopBarView::shownPopovers() const {
  QList<QWidget*> shown;
  for (const QPointer<Popover>& p : popovers_)
    if (p && p->isVisible()) shown.append(p.data());
  return shown;
}

// Relies on the widths being ordered widest tier first. With widths 900, 700, 520 and 300, a room
// of 600 gives index 2, and a room of 200 fits none and gives index 3.
int TopBarView::chooseTier(const std::array<int, kTierCount>& idealWidths, int room) {
  for (int i = 0; i < kTierCount; ++i)
    if (idealWidths[size_t(i)] <= room) return i;
  return kTierCount - 1;
}

// Asks for the width at which the widest tier just fits. The sum has to use the same margins, gaps
// and spacer minimums as relayout(), or the bar at its preferred size would pick a narrower tier.
QSize TopBarView::sizeHint() const {
  const int fixed = brand_->sizeHint().width() + chip_->sizeHint().width() + 4 * kSpacing + 2 * kMinSpacer;
  const int toolArea = tiers_[0]->sizeHint().width() + kTrailing + kToolAreaSpacing + project_->sizeHint().width() + kTrailing;
  int height = std::max({brand_->sizeHint().height(), chip_->sizeHint().height(), project_->sizeHint().height()});
  for (QWidget* t : tiers_) height = std::max(height, t->sizeHint().height());
  return QSize(2 * kPadX + fixed + toolArea, 2 * kPadY + height);
}

QSize TopBarView::minimumSizeHint() const {
  const QSize hint = sizeHint();
  const int narrowest = tiers_[kTierCount - 1]->sizeHint().width();
  // Swaps the widest tier's width for the last tier's and keeps the rest: a hint of 1500 with
  // tiers of 900 and 300 gives a minimum of 900. The height still allows for the tallest tier.
  return QSize(hint.width() - tiers_[0]->sizeHint().width() + narrowest, hint.height());
}

bool TopBarView::event(QEvent* e) {
  // A child's size hint changed (a tier's buttons, the readout's width): choose again.
  if (e->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(e);
}

void TopBarView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

void TopBarView::relayout() {
  // Showing tiers and moving or closing popovers below may lead back here; a nested call returns
  // at once, so one pass finishes with consistent geometry and current_.
  if (relayingOut_) return;
  relayingOut_ = true;
  const int w = width();
  const int h = height();
  const QSize brand = brand_->sizeHint();
  const QSize chip = chip_->sizeHint();
  const QSize project = project_->sizeHint();

  // The toolbar's room: what the fixed children, the spacers' minimums and the project group leave.
  room_ = std::max(0, w - 2 * kPadX - brand.width() - chip.width() - 4 * kSpacing - 2 * kMinSpacer - kTrailing -
                          kToolAreaSpacing - project.width() - kTrailing);
  std::array<int, kTierCount> ideal{};
  // Hidden tiers are measured too, since any of them may be the one to show next.
  for (int i = 0; i < kTierCount; ++i) ideal[size_t(i)] = tiers_[size_t(i)]->sizeHint().width();
  const int chosen = chooseTier(ideal, room_);
  ++choices_;
  // When even the last tier is too wide, it is squeezed to the room, down to zero, rather than
  // pushed over the project group.
  const int toolbarWidth = std::min(ideal[size_t(chosen)], room_);
  const int toolArea = toolbarWidth + kTrailing + kToolAreaSpacing + project.width() + kTrailing;
  // The spacers share what is left, never below their minimum.
  const int left = w - 2 * kPadX - brand.width() - chip.width() - toolArea - 4 * kSpacing;
  const int spacer = std::max(kMinSpacer, left / 2);
  // The second spacer takes the odd pixel: 75 left over gives 37 and 38. If the bar is narrower
  // than its fixed parts need, both stay at kMinSpacer and the row runs past the right edge.
  const int secondSpacer = std::max(kMinSpacer, left - spacer);

  const auto centred = [h](int height) { return (h - height) / 2; };
  int x = kPadX;
  brand_->setGeometry(x, centred(brand.height()), brand.width(), brand.height());
  x += brand.width() + kSpacing + spacer + kSpacing;
  chip_->setGeometry(x, centred(chip.height()), chip.width(), chip.height());
  x += chip.width() + kSpacing + secondSpacer + kSpacing;
  QWidget* tier = tiers_[size_t(chosen)];
  const int tierHeight = tier->sizeHint().height();
  tier->setGeometry(x, centred(tierHeight), toolbarWidth, tierHeight);
  x += toolbarWidth + kTrailing + kToolAreaSpacing;
  project_->setGeometry(x, centred(project.height()), project.width(), project.height());

  // Popovers are placed again only when the tier changes. current_ and the tiers' visibility come
  // first because anchorFor() depends on both.
  if (chosen != current_) {
    current_ = chosen;
    for (int i = 0; i < kTierCount; ++i) tiers_[size_t(i)]->setVisible(i == chosen);
    placePopovers();
  }
  relayingOut_ = false;
}

void TopBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x1e, 0x1e, 0x1e));
  p.fillRect(QRect(0, height() - 1, width(), 1), NamedColor::withOpacity(Qt::white, 0.06));
}

// flag() and setFlag() map each Overflow value to its property of the view state and must stay in
// step with each other and with the signals connected in the constructor.
bool TopBarView::flag(Overflow which) const {
  switch (which) {
    case Overflow::media: return state_.showingMediaOverflow();
    case Overflow::effects: return state_.showingEffectsOverflow();
    case Overflow::compact: return state_.showingCompactOverflow();
    case Overflow::shapePicker: return state_.showingShapePicker();
    case Overflow::transition: return state_.showingTransitionPopover();
    case Overflow::style: return state_.showingStylePopover();
  }
  return false;
}

void TopBarView::setFlag(Overflow which, bool value) {
  switch (which) {
    case Overflow::media: return state_.setShowingMediaOverflow(value);
    case Overflow::effects: return state_.setShowingEffectsOverflow(value);
    case Overflow::compact: return state_.setShowingCompactOverflow(value);
    case Overflow::shapePicker: return state_.setShowingShapePicker(value);
    case Overflow::transition: return state_.setShowingTransitionPopover(value);
    case Overflow::style: return state_.setShowingStylePopover(value);
  }
}

// A null result means the popover has no place to hang from, and callers then close it or drop its
// flag. For effects, index 0 has an inline slot without an overflow button and gives null, index 1
// gives the "ellipsis", and index 3 has no slot at all.
QWidget* TopBarView::anchorFor(Overflow which) const {
  if (current_ < 0) return nullptr;
  switch (which) {
    case Overflow::media: {
      ToolGroupSlot* slot = create_[size_t(current_)];
      return slot ? slot->overflowButton() : nullptr;
    }
    case Overflow::effects: {
      ToolGroupSlot* slot = effects_[size_t(current_)];
      return slot ? slot->overflowButton() : nullptr;
    }
    case Overflow::compact:
      return current_ == kTierCount - 1 ? compact_->more() : nullptr;
    case Overflow::shapePicker:
    case Overflow::transition:
    case Overflow::style: {
      // The row on screen now: in the tier shown, or inside a popover that is open.
      for (ToolGroupRow* row : window()->findChildren<ToolGroupRow*>()) {
        QWidget* button = which == Overflow::shapePicker  ? row->shapeButton()
                          : which == Overflow::transition ? row->transitionButton()
                                                          : row->styleButton();
        // Asked while a popover hides, its children still count as visible: look at the window.
        if (button && button->window()->isVisible() && button->isVisibleTo(button->window())) return button;
      }
      return nullptr;
    }
  }
  return nullptr;
}

// Builds new content on each opening, so a popover shares no widgets with the tiers, only the
// engine and the state.
QWidget* TopBarView::makePopoverContent(Overflow which) {
  switch (which) {
    case Overflow::media: return padded(new ToolGroupRow(ToolGroupRow::Kind::create, engine_, state_), 8);
    case Overflow::effects: return padded(new ToolGroupRow(ToolGroupRow::Kind::effects, engine_, state_), 8);
    case Overflow::compact: return CompactEditGroup::makeOverflowContent(engine_, state_);
    case Overflow::shapePicker: return new ShapePickerView(state_);
    case Overflow::transition: return new TransitionPopoverView(state_);
    case Overflow::style: return new StyleListView(engine_, state_);
  }
  return nullptr;
}

void TopBarView::followFlag(Overflow which) {
  QPointer<Popover>& shown = popovers_[size_t(which)];
  if (!flag(which)) {
    if (shown) {
      Popover* p = shown;
      // The slot is emptied and the signal disconnected before the popover is retired, so its
      // closing cannot re-enter the closed handler below.
      shown.clear();
      p->disconnect(this);
      KitAccessibility::retire(p);
    }
    return;
  }
  if (shown) return;
  QWidget* anchor = anchorFor(which);
  if (!anchor || !isVisible()) {
    // Nothing to hang it from in this tier: the popover cannot show.
    setFlag(which, false);
    return;
  }
  auto* popover = new Popover(makePopoverContent(which), window());
  // Both tables are indexed by Overflow, so their order must match the enum's.
  static const char* const names[] = {"mediaOverflowPopover", "effectsOverflowPopover", "compactOverflowPopover",
                                      "shapePickerPopover",   "transitionPopover",      "stylePopover"};
  popover->setObjectName(QString::fromLatin1(names[size_t(which)]));
  static const char* const titles[] = {"Create Tools", "Effects Tools", "All Tools",
                                       "Shape Picker", "Transitions",   "Style List"};
  popover->setAccessibleName(QString::fromLatin1(titles[size_t(which)]));
  // Stored before it is shown, so a repeated signal finds it and makes no second one, and the
  // closed handler can retire it.
  shown = popover;
  // However it closes (a click outside, Escape), the flag follows.
  connect(popover, &Popover::closed, this, [this, which] {
    if (popovers_[size_t(which)]) {
      Popover* p = popovers_[size_t(which)];
      // Emptied before setFlag(), whose signal runs followFlag() again; with the slot empty, that
      // call has nothing left to close.
      popovers_[size_t(which)].clear();
      KitAccessibility::retire(p);
    }
    setFlag(which, false);
    // A popover opened from a button inside this one goes with it.
    closeOrphanedPopovers();
  });
  popover->showFor(anchor);
}

void TopBarView::closeOrphanedPopovers() {
  for (int i = 0; i < kPopoverCount; ++i) {
    // Read afresh on each pass, because close() can run the closed handler, which empties slots
    // and calls this method again.
    Popover* shown = popovers_[size_t(i)];
    if (shown && !anchorFor(Overflow(i))) shown->close();
  }
}

// Going from index 2 to 0, for example, the create slot turns inline, so the media popover loses
// its anchor and closes, while an open shape picker can move to the shape button of the inline row
// now visible.
void TopBarView::placePopovers() {
  for (int i = 0; i < kPopoverCount; ++i) {
    const Overflow which = Overflow(i);
    Popover* shown = popovers_[size_t(which)];
    if (!shown) continue;
    if (QWidget* anchor = anchorFor(which)) {
      shown->showFor(anchor);
    } else {
      // Its button went with the old tier.
      shown->close();
    }
  }
}

}  // namespace tovalen
