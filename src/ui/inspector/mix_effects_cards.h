// The Audio Mix card (the volume of the clip, or of every media clip of a multi-selection, heard
// while the slider moves) and the Visual Effects card (fades, the hand-drawn wipe of a picture,
// the lookup table of a video clip, the look and its grading values).
//
// A drag is one undo step ("Change Volume", "Update Fades", "Update Grading"); a look picked is
// one "Change Style" step that also writes the look's grading presets.
#pragma once

#include "model/track_enums.h"
#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

#include <optional>

#include <QAbstractButton>

class QCheckBox;
class QComboBox;
class QLabel;

namespace tovalen {

class GradingSlider;

class AudioMixCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit AudioMixCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  GradingSlider* volumeSlider() const { return volume_; }

 private:
  NoltEditorEngine& engine_;
  QList<QUuid> targets_;
  GradingSlider* volume_;
};

/// The grading values a look brings when a clip changes from OLD to NEW: brightness, contrast,
/// saturation and (when given) vignette; nothing when the values stay as they are.
struct GradingPreset {
  float brightness;
  float contrast;
  float saturation;
  std::optional<float> vignette;
};
std::optional<GradingPreset> gradingPreset(TrackStyle from, TrackStyle to);

/// A grading slider of a look: its label, range and the field it writes.
struct GradingControl {
  using Field = GradingValue;
  QString label;
  float lower;
  float upper;
  Field field;
  bool rebuildsWhileMoving;  // the preview follows each value, not only the release
};
/// The grading sliders of STYLE, in order (none for the looks without grading).
QList<GradingControl> gradingControls(TrackStyle style);

class VisualEffectsCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit VisualEffectsCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  GradingSlider* fadeInSlider() const { return fadeIn_; }
  GradingSlider* fadeOutSlider() const { return fadeOut_; }
  /// Shown for pictures only.
  QCheckBox* handDrawnToggle() const { return handDrawn_; }
  /// Shown for video clips only.
  QWidget* lutRow() const { return lutRow_; }
  QLabel* lutName() const { return lutName_; }
  QAbstractButton* lutButton() const { return lutButton_; }
  QAbstractButton* removeLUTButton() const { return removeLUT_; }
  QComboBox* stylePicker() const { return style_; }
  /// The grading sliders shown, in order.
  const QList<GradingSlider*>& gradingSliders() const { return grading_; }
  /// The slider labelled LABEL, or null.
  GradingSlider* gradingSlider(const QString& label) const;

 private:
  void pickLook(TrackStyle style);
  void buildGrading(TrackStyle style);
  NoltEditorEngine& engine_;
  QUuid trackID_;
  QList<QUuid> fadeTargets_;
  TrackStyle shownStyle_ = TrackStyle::none;
  bool gradingBuilt_ = false;
  GradingSlider* fadeIn_;
  GradingSlider* fadeOut_;
  QWidget* handDrawnPill_;
  QCheckBox* handDrawn_;
  CheckToggle* handDrawnToggle_;
  QWidget* lutSection_;
  QWidget* lutRow_;
  QWidget* lutIcon_;
  QLabel* lutName_;
  QAbstractButton* lutButton_;
  QAbstractButton* removeLUT_;
  QComboBox* style_;
  QWidget* gradingSection_;
  QList<GradingSlider*> grading_;
  QList<GradingControl> gradingControls_;
};

}  // namespace tovalen
