#include "ui/inspector/inspector_panel.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/analysis_cards.h"
#include "ui/inspector/animation_card.h"
#include "ui/inspector/batch_offset_card.h"
#include "ui/inspector/drawing_emoji_cards.h"
#include "ui/inspector/image_cards.h"
#include "ui/inspector/beauty_layout_cards.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/inspector/layers_card.h"
#include "ui/inspector/masking_card.h"
#include "ui/inspector/mix_effects_cards.h"
#include "ui/inspector/text_shape_cards.h"
#include "ui/inspector/timing_cards.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tovalen {

InspectorCardContent* makeCardContent(InspectorCardKey key, const InspectorContext& context) {
  switch (key) {
    case InspectorCardKey::batchOffset: return new BatchOffsetCard(context);
    case InspectorCardKey::fileInfo: return new FileInfoCard(context);
    case InspectorCardKey::timing: return new TimingCard(context);
    case InspectorCardKey::animation: return new AnimationCard(context);
    case InspectorCardKey::layers: return new LayersCard(context);
    case InspectorCardKey::aiMasking: return new MaskingCard(context);
    case InspectorCardKey::beautyFilter: return new BeautyFilterCard(context);
    case InspectorCardKey::smartLayout: return new SmartLayoutCard(context);
    case InspectorCardKey::shapeStyle: return new ShapeStyleCard(context);
    case InspectorCardKey::textContent: return new TextContentCard(context);
    case InspectorCardKey::drawingStyle: return new DrawingStyleCard(context);
    case InspectorCardKey::emojiStyle: return new EmojiStyleCard(context);
    case InspectorCardKey::audioMix: return new AudioMixCard(context);
    case InspectorCardKey::visualEffects: return new VisualEffectsCard(context);
    case InspectorCardKey::imageFit: return new ImageFitCard(context);
    case InspectorCardKey::pageFlip: return new PageFlipCard(context);
    case InspectorCardKey::objectTracking: return new ObjectTrackingCard(context);
    case InspectorCardKey::autoCaptions: return new AutoCaptionsCard(context);
    case InspectorCardKey::aiVoiceGenerator: return new AIVoiceGeneratorCard(context);
    case InspectorCardKey::aiImage: return new AIImageCard(context);
    default: return nullptr;  // a card without content shows its title over an empty body
  }
}

namespace {

const EditorTrack* findTrack(const QList<EditorTrack>& tracks, const std::optional<QUuid>& id) {
  if (!id) return nullptr;
  for (const EditorTrack& t : tracks)
    if (t.id() == *id) return &t;
  return nullptr;
}

// The track the cards of PLAN are handed: the primary, or for the tracking card, which works on
// the clip under the playhead, an empty track when nothing is selected.
const EditorTrack* shownTrack(const QList<EditorTrack>& tracks, const InspectorPlan& plan) {
  static const EditorTrack none;
  const EditorTrack* primary = findTrack(tracks, plan.primaryID);
  if (!primary && plan.branch == InspectorPlan::Branch::tracking) return &none;
  return primary;
}

}  // namespace

InspectorPanel::InspectorPanel(NoltEditorEngine& engine, EditorViewState& state, QWidget* parent)
    : QWidget(parent), engine_(engine), state_(state) {
  setObjectName(QStringLiteral("inspectorPanel"));
  setAccessibleName(QStringLiteral("Inspector"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, NamedColor::grey(0.08));
  setPalette(pal);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 10, 12, 10);
  QFont headerFont = KitFont::system(11, QFont::DemiBold);
  headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  headerRow->addWidget(inspectorlook::secondaryLabel(QStringLiteral("Inspector").toUpper(), headerFont, header));
  headerRow->addStretch(1);
  column->addWidget(header);
  column->addWidget(new GlowDivider(0.8, this));

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A press on a slider or a label of a card leaves the keyboard focus (and a field's typed
  // entry) where it is, instead of giving it to the scroll area.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // A thin, dark scroll indicator in place of the desktop style's light one.
  scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 2px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  stack_ = new QVBoxLayout(body);
  stack_->setContentsMargins(12, 10, 12, 24);
  stack_->setSpacing(6);

  emptyState_ = new QWidget(body);
  emptyState_->setAccessibleName(QStringLiteral("No Track Selected"));
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setContentsMargins(0, 60, 0, 0);
  empty->setSpacing(12);
  empty->addWidget(new Icons::IconView(QStringLiteral("slider.horizontal.3"), 32, NamedColor::secondary()), 0,
                   Qt::AlignHCenter);
  empty->addWidget(inspectorlook::secondaryLabel(QStringLiteral("No Track Selected"), KitFont::style(TextStyle::Headline), emptyState_),
                   0, Qt::AlignHCenter);
  QLabel* hint = inspectorlook::secondaryLabel(QStringLiteral("Select a clip in the timeline to edit its properties."),
                                KitFont::style(TextStyle::Caption), emptyState_);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignHCenter);
  empty->addWidget(hint);
  stack_->addWidget(emptyState_);
  stack_->addStretch(1);
  scroll_->setWidget(body);
  column->addWidget(scroll_, 1);

  for (auto signal : {&NoltEditorEngine::tracksChanged, &NoltEditorEngine::selectedTrackIDChanged,
                      &NoltEditorEngine::selectedTrackIDsChanged, &NoltEditorEngine::isTrackingModeActiveChanged})
    connect(&engine_, signal, this, &InspectorPanel::refresh);
  connect(&state_, &EditorViewState::batchShiftSecondsChanged, this, &InspectorPanel::refresh);
  connect(&state_, &EditorViewState::batchShiftRippleChanged, this, &InspectorPanel::refresh);
  refresh();
}

InspectorCard* InspectorPanel::card(InspectorCardKey key) const {
  for (qsizetype i = 0; i < cards_.size() && i < plan_.cards.size(); ++i)
    if (plan_.cards[i].key == key) return cards_[i];
  return nullptr;
}

InspectorCardContent* InspectorPanel::content(InspectorCardKey key) const {
  for (qsizetype i = 0; i < contents_.size() && i < plan_.cards.size(); ++i)
    if (plan_.cards[i].key == key) return contents_[i];
  return nullptr;
}

void InspectorPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) refresh();
}

void InspectorPanel::refresh() {
  // A hidden column catches up when it is shown again.
  if (!isVisible() && built_) {
    stale_ = true;
    return;
  }
  stale_ = false;
  InspectorPlan next = chooseInspectorCards(engine_.tracks(), engine_.selectedTrackID(), engine_.selectedTrackIDs(),
                                            engine_.isTrackingModeActive());
  const bool sameClip = built_ && next.branch == plan_.branch && next.primaryID == plan_.primaryID;
  const bool sameCards = sameClip && next.keys() == plan_.keys();
  const QList<InspectorCardKey> previousKeys = plan_.keys();
  plan_ = std::move(next);
  if (!sameCards) {
    // The same clip with cards come or gone (a shape given its first letter): the cards that
    // stay keep their widgets, so the control the user works in keeps the focus and its caret.
    build(sameClip ? previousKeys : QList<InspectorCardKey>());
    return;
  }
  const EditorTrack* primary = shownTrack(engine_.tracks(), plan_);
  for (qsizetype i = 0; i < cards_.size(); ++i) {
    if (cards_[i]->title() != plan_.cards[i].title) cards_[i]->setTitle(plan_.cards[i].title);
    if (contents_[i] && primary) contents_[i]->refresh({engine_, state_, plan_, *primary});
  }
}

void InspectorPanel::clearCards() {
  for (InspectorCard* c : std::as_const(cards_)) {
    // A card may be the one whose button started this change: it goes once its call returns.
    stack_->removeWidget(c);
    KitAccessibility::retire(c);
  }
  cards_.clear();
  contents_.clear();
}

void InspectorPanel::build(const QList<InspectorCardKey>& keptKeys) {
  built_ = true;
  ++buildCount_;
  // The cards of KEPTKEYS that the new list still has are kept; the others go.
  QHash<InspectorCardKey, std::pair<InspectorCard*, InspectorCardContent*>> kept;
  const QList<InspectorCardKey> keys = plan_.keys();
  QList<InspectorCard*> leaving;
  for (qsizetype i = 0; i < cards_.size(); ++i) {
    if (i < keptKeys.size() && keys.contains(keptKeys[i]) && contents_[i]) {
      kept.insert(keptKeys[i], {cards_[i], contents_[i]});
      stack_->removeWidget(cards_[i]);
    } else {
      leaving.append(cards_[i]);
    }
  }
  cards_ = leaving;
  clearCards();
  emptyState_->setVisible(plan_.branch == InspectorPlan::Branch::empty);
  const EditorTrack* primary = shownTrack(engine_.tracks(), plan_);
  // A copy: a card made here may set off a change the column follows.
  const InspectorPlan plan = plan_;
  int at = 0;
  for (const InspectorCardSlot& slot : plan.cards) {
    InspectorCard* card = nullptr;
    InspectorCardContent* content = nullptr;
    if (const auto it = kept.constFind(slot.key); it != kept.cend()) {
      card = it->first;
      content = it->second;
      if (card->title() != slot.title) card->setTitle(slot.title);
      if (primary) content->refresh({engine_, state_, plan, *primary});
    } else {
      if (primary) content = makeCardContent(slot.key, {engine_, state_, plan, *primary});
      card = new InspectorCard(slot.title, content);
    }
    stack_->insertWidget(at++, card);
    card->show();  // at once, not at the layout's next turn: the column is whole when this returns
    cards_.append(card);
    contents_.append(content);
  }
}

}  // namespace tovalen
