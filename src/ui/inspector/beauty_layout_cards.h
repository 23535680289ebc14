// The Beauty Filter card (the strength of the clip's beauty filter: one undo step per drag, the
// composition rebuilt at the release) and the Smart Layout card (swap lanes with the overlapping
// clip of the same layout).
#pragma once

#include "ui/inspector/card_content.h"

#include <QUuid>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tovalen {

class GradingSlider;

class BeautyFilterCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit BeautyFilterCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  GradingSlider* intensitySlider() const { return intensity_; }
  /// "Skin smooth · Brighten · Eye sharpen", shown while the intensity is above 0.
  QWidget* caption() const { return caption_; }

 private:
  void showCaption(bool shown);
  NoltEditorEngine& engine_;
  QUuid trackID_;
  GradingSlider* intensity_;
  QWidget* caption_;
  QGraphicsOpacityEffect* captionOpacity_;
  QPropertyAnimation* fade_;
  bool captionShown_ = false;
};

class SmartLayoutCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit SmartLayoutCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  GlowingProButton* swapButton() const { return swap_; }

 private:
  NoltEditorEngine& engine_;
  QUuid trackID_;
  LayoutPreference layout_ = LayoutPreference::fullScreen;
  GlowingProButton* swap_;
};

}  // namespace tovalen
