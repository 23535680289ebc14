// The Layers card: the primary clip's lane (or the count of a multi-selection), one lane down or
// up, behind or in front of every other clip, and for a video clip a swap with the picture that
// overlaps it.
#pragma once

#include "ui/inspector/card_content.h"

#include <QSet>
#include <QUuid>

class QLabel;

namespace tovalen {

class LayersCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit LayersCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  QLabel* indexLabel() const { return index_; }
  GlowingProButton* downButton() const { return down_; }
  GlowingProButton* upButton() const { return up_; }
  GlowingProButton* toBackButton() const { return toBack_; }
  GlowingProButton* toFrontButton() const { return toFront_; }
  GlowingProButton* sendBackButton() const { return sendBack_; }
  GlowingProButton* bringForwardButton() const { return bringForward_; }
  QWidget* swapRow() const { return swapRow_; }
  /// The ids the buttons of rows 1 and 2 act on, as of the last refresh.
  const QSet<QUuid>& targets() const { return targets_; }

 private:
  NoltEditorEngine& engine_;
  QUuid primaryID_;
  QSet<QUuid> targets_;
  QLabel* index_;
  GlowingProButton* down_;
  GlowingProButton* up_;
  GlowingProButton* toBack_;
  GlowingProButton* toFront_;
  QWidget* swapRow_;
  GlowingProButton* sendBack_;
  GlowingProButton* bringForward_;
};

}  // namespace tovalen
