// The Animation card: one button per looping animation of an overlay, the current one marked.
// The buttons sit in equal columns of at least 54 points, as many as the card's width holds.
#pragma once

#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

namespace tovalen {

class AnimationCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit AnimationCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  const QList<GlowingProButton*>& buttons() const { return buttons_; }
  /// Columns of the grid at WIDTH: as many of at least 54 (4 apart) as fit, at least one.
  static int columnsFor(int width);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  NoltEditorEngine& engine_;
  QUuid trackID_;
  QList<GlowingProButton*> buttons_;
  ChoiceGroup* choice_;
};

}  // namespace tovalen
