/*
 * Edits a shift amount and a ripple flag that live in the window's view state, and turns button
 * presses into the engine's shiftClips() calls. The field and the check box write only to that
 * state, and each press reads it afresh, so the widgets are never the source of a shift. refresh()
 * copies the state back into the widgets and also fills them at the end of construction.
 */
#include "ui/inspector/batch_offset_card.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tovalen {

using namespace inspectorlook;

BatchOffsetCard::BatchOffsetCard(const InspectorContext& context) : engine_(context.engine), state_(context.state) {
  QVBoxLayout* column = cardColumn(this, 8);
  amount_ = new NLETimingField(state_.batchShiftSeconds(), QStringLiteral("Shift (s)"));
  amount_->onCommit = [this](double seconds) { state_.setBatchShiftSeconds(seconds); };
  column->addLayout(labelledRow(QStringLiteral("Shift (s)"), {amount_}));

  ripple_ = new QCheckBox(QStringLiteral("Ripple downstream"));
  ripple_->setFont(KitFont::system(11));
  QPalette pal = ripple_->palette();
  pal.setColor(QPalette::WindowText, Theme::textPrimary());
  ripple_->setPalette(pal);
  rippleToggle_ = new CheckToggle(ripple_);
  connect(rippleToggle_, &CheckToggle::toggled, this, [this](bool on) { state_.setBatchShiftRipple(on); });
  column->addWidget(ripple_);

  apply_ = button(QStringLiteral("Apply"), 70, 24, 12);
  earlier_ = button(QStringLiteral("−1 s"), 50, 24, 12);
  later_ = button(QStringLiteral("+1 s"), 50, 24, 12);
  connect(apply_, &QAbstractButton::clicked, this,
          [this] { engine_.shiftClips(state_.batchShiftRipple(), state_.batchShiftSeconds()); });
  // The one-second steps ignore the typed amount but still follow the ripple flag.
  connect(earlier_, &QAbstractButton::clicked, this, [this] { engine_.shiftClips(state_.batchShiftRipple(), -1.0); });
  connect(later_, &QAbstractButton::clicked, this, [this] { engine_.shiftClips(state_.batchShiftRipple(), 1.0); });
  column->addLayout(row(6, {apply_, earlier_, later_}));
  refresh(context);
}

// The context goes unused because the values shown come from state_, not from the primary track.
void BatchOffsetCard::refresh(const InspectorContext&) {
  amount_->setValue(state_.batchShiftSeconds());
  rippleToggle_->setOn(state_.batchShiftRipple());
  // Only a shift of exactly 0 turns Apply off; -2.5 keeps it on.
  apply_->setEnabled(state_.batchShiftSeconds() != 0);
}

}  // namespace tovalen
