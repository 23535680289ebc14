// The File Info and Timing cards of a single selection.
#pragma once

#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

class QLabel;

namespace tovalen {

class GradingSlider;
class NLETimingField;
class PropertyRow;

class FileInfoCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit FileInfoCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  PropertyRow* kindRow() const { return kind_; }
  PropertyRow* fileRow() const { return file_; }

 private:
  PropertyRow* kind_;
  // Hidden while the selected item has no file name.
  PropertyRow* file_;
};

class TimingCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit TimingCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  NLETimingField* startField() const { return start_; }
  NLETimingField* durationField() const { return duration_; }
  GlowingProButton* snapButton() const { return snap_; }
  QWidget* speedSection() const { return speed_; }
  QLabel* rateLabel() const { return rate_; }
  const QList<GlowingProButton*>& presetButtons() const { return presets_; }
  GradingSlider* fineTuneSlider() const { return fineTune_; }

 private:
  void commitDuration(double seconds);
  // Bound once at construction and not changed by refresh(), so the engine must outlive the card.
  NoltEditorEngine& engine_;
  // The clip that each edit from this card goes to, replaced on every refresh().
  QUuid trackID_;
  // The rate as of the last refresh(), kept so that commitDuration() can turn timeline seconds
  // into source seconds.
  float playbackRate_ = 1;
  NLETimingField* start_;
  NLETimingField* duration_;
  GlowingProButton* snap_;
  // Holds the divider, presets and slider, so that one visibility switch hides them all for
  // anything but a video clip.
  QWidget* speed_;
  QLabel* rate_;
  QList<GlowingProButton*> presets_;
  ChoiceGroup* presetChoice_ = nullptr;
  GradingSlider* fineTune_;
};

}  // namespace tovalen
