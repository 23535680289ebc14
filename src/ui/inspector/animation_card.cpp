/*
 * Shows one button per animation in a grid that wraps to the card's width, and sends the chosen
 * one to the engine for the clip of the latest refresh. Both heightForWidth and place take their
 * column count from columnsFor, so the height asked for matches the rows laid out.
 */
#include "ui/inspector/animation_card.h"

#include "engine/nolt_editor_engine.h"
#include "model/enum_traits.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/glowing_button.h"

#include <QResizeEvent>

namespace tovalen {

namespace {
constexpr int kMinColumn = 54;
constexpr int kGap = 4;
constexpr int kRowHeight = 24;
}  // namespace

AnimationCard::AnimationCard(const InspectorContext& context)
    : engine_(context.engine), choice_(inspectorlook::choiceGroup(this)) {
  for (const auto& [animation, name] : EnumTraits<TrackAnimation>::cases) {
    GlowingProButton* b = inspectorlook::button(QString::fromUtf8(name.data(), qsizetype(name.size())), 0, kRowHeight, 10);
    b->setParent(this);
    // The animation's integer value is the button's id, which the chosen signal casts back and
    // refresh selects by.
    choice_->addButton(b, int(animation));
    buttons_.append(b);
  }
  connect(choice_, &ChoiceGroup::chosen, this,
          [this](int animation) { engine_.updateAnimation(trackID_, TrackAnimation(animation)); });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  refresh(context);
}

// One gap is added because n columns have n - 1 gaps: 228 gives 232 / 58 = 4, 227 gives 3. At
// least 1 keeps the callers from dividing by 0.
int AnimationCard::columnsFor(int width) { return std::max(1, (width + kGap) / (kMinColumn + kGap)); }

int AnimationCard::heightForWidth(int width) const {
  const int columns = columnsFor(width);
  // Rounds up, so 9 buttons in 4 columns take 3 rows, 80 high.
  const int rows = int((buttons_.size() + columns - 1) / columns);
  return rows * kRowHeight + (rows - 1) * kGap;
}

QSize AnimationCard::sizeHint() const { return {4 * kMinColumn + 3 * kGap, heightForWidth(4 * kMinColumn + 3 * kGap)}; }
QSize AnimationCard::minimumSizeHint() const { return {kMinColumn, heightForWidth(kMinColumn)}; }

void AnimationCard::resizeEvent(QResizeEvent*) { place(); }

void AnimationCard::place() {
  const int columns = columnsFor(width());
  // Columns share the spare width: at 250, four of them get 238 / 4 = 59 each.
  const int columnWidth = std::max(kMinColumn, (width() - (columns - 1) * kGap) / columns);
  for (qsizetype i = 0; i < buttons_.size(); ++i) {
    const int row = int(i / columns);
    const int col = int(i % columns);
    buttons_[i]->setGeometry(col * (columnWidth + kGap), row * (kRowHeight + kGap), columnWidth, kRowHeight);
  }
  if (minimumHeight() != heightForWidth(width())) setMinimumHeight(heightForWidth(width()));
}

void AnimationCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  choice_->setCurrent(int(context.primary.overlayAnimation));
}

}  // namespace tovalen
