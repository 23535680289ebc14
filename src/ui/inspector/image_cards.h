// The Image Fit card (how a picture fills the canvas, for every selected picture in one step)
// and the Page Flip card (the page curl or paper slide out of a picture into the next one of its
// lane, and its length).
#pragma once

#include "model/track_enums.h"
#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace tovalen {

class GradingSlider;

class ImageFitCard : public InspectorCardContent {
  Q_OBJECT
 public:
  /// The tooltip of MODE's button.
  static QString helpText(ImageFitMode mode);
  explicit ImageFitCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  /// Fit, Fill, Stretch, Actual Size.
  const QList<GlowingProButton*>& buttons() const { return buttons_; }

 private:
  NoltEditorEngine& engine_;
  QList<QUuid> targets_;
  QList<GlowingProButton*> buttons_;
  ChoiceGroup* choice_;
};

class PageFlipCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit PageFlipCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  /// None, Curl, Slide.
  const QList<GlowingProButton*>& buttons() const { return buttons_; }
  /// Shown while the clip has a page flip.
  GradingSlider* durationSlider() const { return duration_; }

 private:
  void choose(std::optional<ImageTransition> transition);
  void reapply();
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  EditorTrack primary_;
  bool multi_ = false;
  QList<QUuid> selected_;
  QList<GlowingProButton*> buttons_;
  ChoiceGroup* choice_;
  GradingSlider* duration_;
};

}  // namespace tovalen
