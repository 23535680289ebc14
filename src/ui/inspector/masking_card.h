// The AI Masking card: the automatic masking switch and, while it is on, face and text masking
// and subject removal. Each press writes one value, fixed from the primary clip, to every target
// clip as one "Update AI Masking" step with one rebuild.
#pragma once

#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

#include <functional>

class QCheckBox;
class QLabel;

namespace tovalen {

class CheckToggle;
class ChoiceGroup;
class ShadowButton;

class MaskingCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit MaskingCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  QCheckBox* autoMaskingToggle() const { return enable_; }
  QWidget* options() const { return options_; }
  ShadowButton* facesButton() const { return faces_; }
  ShadowButton* textButton() const { return text_; }
  /// "Off", "BG", "FG".
  const QList<GlowingProButton*>& modeButtons() const { return modes_; }

  void setAutoMaskingEnabled(bool on);
  void toggleMaskFaces();
  void toggleMaskText();
  void setSubjectRemovalMode(int mode);

 private:
  /// Writes FN into every target as one step.
  void writeTargets(const std::function<void(EditorTrack&)>& fn);
  NoltEditorEngine& engine_;
  QList<QUuid> targets_;
  bool maskFaces_ = false;
  bool maskText_ = false;
  QCheckBox* enable_;
  CheckToggle* enableToggle_;
  QWidget* options_;
  ShadowButton* faces_;
  CheckToggle* facesToggle_;
  QLabel* facesCaption_;
  ShadowButton* text_;
  CheckToggle* textToggle_;
  QLabel* textCaption_;
  QList<GlowingProButton*> modes_;
  ChoiceGroup* modeChoice_;
};

}  // namespace tovalen
