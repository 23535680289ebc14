// The cards that start long analyses or open the AI sheets: Object Tracking (the instructions,
// the length to analyse and "Motion Track (Beta)"), Auto-Captions (the language and "Generate
// Captions"), AI Voice Generator (language, speed, pitch and "Generate Voice") and AI Image (the
// two requests for the image sheets). Their settings and busy flags are the window's view state:
// the cards only show them and start the view state's actions, which await the services.
#pragma once

#include "ui/inspector/card_content.h"

#include <QUuid>

class QComboBox;
class QLabel;

namespace tovalen {

class BusyButton;
class GradingSlider;

class ObjectTrackingCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit ObjectTrackingCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  QLabel* instructions() const { return instructions_; }
  GradingSlider* durationSlider() const { return duration_; }
  /// "Max available: 4.25s".
  QLabel* availableCaption() const { return available_; }
  BusyButton* trackButton() const { return track_; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void showValues();
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QLabel* instructions_;
  GradingSlider* duration_;
  QLabel* available_;
  BusyButton* track_;
  bool clamped_ = false;
};

class AutoCaptionsCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit AutoCaptionsCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  QComboBox* languagePicker() const { return language_; }
  BusyButton* generateButton() const { return generate_; }

 private:
  void showValues();
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QUuid trackID_;
  QComboBox* language_;
  BusyButton* generate_;
};

class AIVoiceGeneratorCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit AIVoiceGeneratorCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  QComboBox* languagePicker() const { return language_; }
  GradingSlider* speedSlider() const { return speed_; }
  GradingSlider* pitchSlider() const { return pitch_; }
  BusyButton* generateButton() const { return generate_; }

 private:
  void showValues();
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QUuid trackID_;
  bool hasText_ = false;
  QComboBox* language_;
  GradingSlider* speed_;
  GradingSlider* pitch_;
  BusyButton* generate_;
};

class AIImageCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit AIImageCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  BusyButton* imageButton() const { return image_; }
  BusyButton* storyButton() const { return story_; }

 private:
  void showValues();
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QUuid trackID_;
  bool hasText_ = false;
  BusyButton* image_;
  BusyButton* story_;
};

/// The languages of the Auto-Captions card (shown, identifier), in order.
const QList<std::pair<QString, QString>>& captionLanguageOptions();
/// The languages of the AI Voice Generator card (shown, code), in order.
const QList<std::pair<QString, QString>>& speechLanguageOptions();

}  // namespace tovalen
