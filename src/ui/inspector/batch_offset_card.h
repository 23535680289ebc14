// The Batch Offset card: moves every selected clip in time by a typed amount or by one second,
// optionally with the later clips of their lanes (ripple); one undo step per press.
#pragma once

#include "ui/inspector/card_content.h"

class QCheckBox;

namespace tovalen {

class NLETimingField;

class BatchOffsetCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit BatchOffsetCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  NLETimingField* amountField() const { return amount_; }
  QCheckBox* rippleToggle() const { return ripple_; }
  GlowingProButton* applyButton() const { return apply_; }
  GlowingProButton* earlierButton() const { return earlier_; }
  GlowingProButton* laterButton() const { return later_; }

 private:
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  NLETimingField* amount_;
  QCheckBox* ripple_;
  CheckToggle* rippleToggle_;
  GlowingProButton* apply_;
  GlowingProButton* earlier_;
  GlowingProButton* later_;
};

}  // namespace tovalen
