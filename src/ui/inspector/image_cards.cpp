/*
 * Two inspector cards that turn button clicks and slider drags into engine edits on the selected
 * pictures. Each card copies what it needs from the InspectorContext in refresh(), and its
 * handlers act on those copies, so a card must be refreshed whenever the selection or the tracks
 * change. ImageFitCard sends one call for its targets. PageFlipCard removes flips itself, hands
 * new ones to the view state, and wraps a duration drag in one edit gesture that reapply()
 * completes on release.
 */
#include "ui/inspector/image_cards.h"

#include "editing/transition_edits.h"
#include "engine/nolt_editor_engine.h"
#include "model/enum_traits.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/state/tool_group_rules.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/glowing_button.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tovalen {

// The switch names each mode without a default, so a compiler can warn when a new mode lacks its
// text. The empty string is reached just for a value outside the cases.
QString ImageFitCard::helpText(ImageFitMode mode) {
  switch (mode) {
    case ImageFitMode::fit: return QStringLiteral("Preserve aspect ratio; largest size that fits entirely inside the canvas.");
    case ImageFitMode::fill: return QStringLiteral("Preserve aspect ratio; cover the entire canvas (overflow is clipped).");
    case ImageFitMode::stretch:
      return QStringLiteral("Fill the canvas exactly, ignoring aspect ratio (may distort the image).");
    case ImageFitMode::actualSize: return QStringLiteral("Use the image's native pixel size. No scaling applied.");
  }
  return {};
}

// Each button's id is the integer value of its mode, and the chosen handler casts that id back.
// The handler reads targets_ at click time, so it acts on the pictures of the latest refresh.
ImageFitCard::ImageFitCard(const InspectorContext& context)
    : engine_(context.engine), choice_(inspectorlook::choiceGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (const auto& entry : EnumTraits<ImageFitMode>::cases) {
    const ImageFitMode mode = entry.first;
    GlowingProButton* b = inspectorlook::button(displayName(mode), 0, 26, 11);
    b->setToolTip(helpText(mode));
    choice_->addButton(b, int(mode));
    buttons_.append(b);
    row->addWidget(b);
  }
  // Every selected picture in one step.
  connect(choice_, &ChoiceGroup::chosen, this, [this](int mode) { engine_.setImageFit(ImageFitMode(mode), targets_); });
  refresh(context);
}

void ImageFitCard::refresh(const InspectorContext& context) {
  targets_ = context.plan.imageIDs;
  // Current for one clip only, when it has a stored mode.
  const std::optional<ImageFitMode> mode = context.plan.isMulti ? std::nullopt : context.primary.imageFitMode;
  // An empty choice leaves no button current, so several pictures show none even when they share a
  // mode.
  choice_->setCurrent(mode ? std::optional<int>(int(*mode)) : std::nullopt);
}

// --- Page Flip -----------------------------------------------------------------------------------

PageFlipCard::PageFlipCard(const InspectorContext& context)
    : engine_(context.engine), state_(context.state), choice_(inspectorlook::choiceGroup(this)) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 8);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  // Choice 0 is none, then 1 + each transition.
  const QString labels[] = {QStringLiteral("None"), QStringLiteral("Curl"), QStringLiteral("Slide")};
  // The labels must follow the order of ImageTransition, because the handler below maps choice i
  // to the enumerator with value i - 1: choice 2, Slide, becomes ImageTransition(1).
  for (int i = 0; i < 3; ++i) {
    GlowingProButton* b = inspectorlook::button(labels[i], 0, 26, 11);
    choice_->addButton(b, i);
    buttons_.append(b);
    row->addWidget(b);
  }
  connect(choice_, &ChoiceGroup::chosen, this, [this](int i) {
    choose(i == 0 ? std::nullopt : std::optional<ImageTransition>(ImageTransition(i - 1)));
  });
  column->addLayout(row);
  duration_ = new GradingSlider(QStringLiteral("Duration (s)"), 2, 0.5f, 5);
  // One drag is one step, named as the transition; the release makes the flip that long.
  duration_->onEditingBegan = [this] {
    if (primary_.imageTransition)
      engine_.beginEditGesture(QStringLiteral("Apply ") + displayName(*primary_.imageTransition));
  };
  // While the drag runs, just the primary's stored duration changes; neighbours and the rest of
  // the lane wait for reapply().
  duration_->onChanged = [this](float v) {
    engine_.gestureUpdateTrack(primary_.id(), [v](EditorTrack& t) { t.imageTransitionDuration = double(v); });
  };
  // reapply() has to come before endEditGesture(), so that its edits belong to the same gesture as
  // the drag.
  duration_->onEditingEnded = [this] {
    reapply();
    engine_.endEditGesture();
  };
  column->addWidget(duration_);
  refresh(context);
}

// Handles a click on None here, and passes a click on a transition to the view state with the
// primary and the multi flag.
void PageFlipCard::choose(std::optional<ImageTransition> transition) {
  if (!transition) {
    // Every selected clip's flip goes in one step.
    const QList<QUuid> targets = multi_ ? selected_ : QList<QUuid>{primary_.id()};
    // Looks for a flip before opening the gesture, so that None on clips without one leaves no
    // empty gesture behind.
    bool any = false;
    for (const EditorTrack& t : engine_.tracks())
      if (targets.contains(t.id()) && t.imageTransition) any = true;
    if (!any) return;
    engine_.beginEditGesture(QStringLiteral("Remove Page Flip Transition"));
    engine_.gestureEditTracks([&targets](QList<EditorTrack>& tracks) {
      for (EditorTrack& t : tracks)
        if (targets.contains(t.id()) && t.imageTransition) edits::removePageFlip(t);
    });
    engine_.endEditGesture();
    return;
  }
  // Several clips selected: every neighbouring pair of the lane; one: its own pair.
  state_.applyPageFlip(*transition, primary_, multi_);
}

// Carries the dragged duration over to the whole flip. It looks the primary up in the engine
// again, since primary_ is a copy from the last refresh and may still hold the old duration.
// Without the track or its transition there is nothing to do.
void PageFlipCard::reapply() {
  const auto& tracks = engine_.tracks();
  const auto it = std::find_if(tracks.begin(), tracks.end(), [this](const EditorTrack& t) { return t.id() == primary_.id(); });
  if (it == tracks.end() || !it->imageTransition) return;
  // A copy, because the edits below change the track list that the iterator points into.
  const EditorTrack clip = *it;
  const ImageTransition transition = *clip.imageTransition;
  const double seconds = pageFlipDuration(clip);
  // A flip needs a picture and a following one, so a lane with fewer than two pictures is left as
  // it is.
  if (multi_) {
    // Several clips selected: every neighbouring pair of the lane.
    if (edits::laneImageClips(tracks, clip.layerIndex).size() < 2) return;
    engine_.gestureEditTracks([&](QList<EditorTrack>& all) {
      edits::applyPageFlipTransitionToLane(all, transition, clip.layerIndex, seconds);
    });
    return;
  }
  // One clip: its own pair only.
  const std::optional<QUuid> next = edits::nextImageClip(tracks, clip);
  // The last picture has no partner: the duration the drag stored stays, and nothing more is
  // written.
  if (!next) return;
  const auto to = std::find_if(tracks.begin(), tracks.end(), [&next](const EditorTrack& t) { return t.id() == *next; });
  // The length is worked out again for this pair from the wanted seconds; no result means no flip
  // is put.
  const std::optional<double> d = edits::pageFlipDuration(clip, *to, seconds);
  if (!d) return;
  // Copied for the same reason as the clip: the update runs while the engine changes its tracks.
  const EditorTrack nextClip = *to;
  engine_.gestureUpdateTrack(clip.id(), [&](EditorTrack& t) { edits::putPageFlip(t, nextClip, transition, *d); });
}

// The constructor calls this last, as it needs both the choice group and the slider to exist.
void PageFlipCard::refresh(const InspectorContext& context) {
  primary_ = context.primary;
  multi_ = context.plan.isMulti;
  selected_ = context.plan.inspectedIDs;
  const std::optional<ImageTransition> current = context.primary.imageTransition;
  // Several pictures show a current choice only when they all have it, so that each choice,
  // None included, can still be made for all of them.
  const bool mixed = multi_ && std::any_of(engine_.tracks().begin(), engine_.tracks().end(), [&](const EditorTrack& t) {
                       return selected_.contains(t.id()) && t.isImage() && t.imageTransition != current;
                     });
  choice_->setCurrent(mixed ? std::nullopt : std::optional<int>(current ? 1 + int(*current) : 0));
  duration_->setVisible(current.has_value());
  // GradingSlider ignores this during a drag, so a refresh set off by the drag's own edits does
  // not move the knob under the pointer.
  duration_->setValue(float(pageFlipDuration(context.primary)));
}

}  // namespace tovalen
