// The small pieces the storyboard sheet's steps are drawn with: text helpers in the sheet's
// styles, the step indicator, the reference picture's drop box and a character's portrait slot.
#pragma once

#include "ui/story_sheet/ai_batch_sheet_model.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>

class QMimeData;

namespace tovalen {

namespace StoryLook {
QColor secondary();
QColor tertiary();
QFont caption();
QFont caption2();
QFont subheadline(bool semibold = false);
/// FONT with digits of one width where the face has them (the system face's are).
QFont digits(QFont font);
/// A plain-text label.
QLabel* text(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
/// A section header ("TRANSCRIPT"): 10 px semibold, secondary, letter spacing 0.8.
QLabel* sectionHeader(const QString& text, QWidget* parent);
/// A row label ("Source") in a leading-aligned frame 84 wide.
QLabel* rowLabel(const QString& text, QWidget* parent);
/// Sets LABEL's text colour.
void setColour(QLabel* label, const QColor& colour);
}  // namespace StoryLook

/// The header's step indicator: a dot and a title per step, lines between; shows only.
class StoryStepIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit StoryStepIndicator(QWidget* parent = nullptr);
  void setCurrent(AIBatchSheetState::Step step);
  AIBatchSheetState::Step current() const { return current_; }
  /// The colour of STEP's dot and whether its title is semibold, as drawn.
  QColor dotColour(AIBatchSheetState::Step step) const;
  QColor titleColour(AIBatchSheetState::Step step) const;
  bool isTitleSemibold(AIBatchSheetState::Step step) const { return step == current_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool reached(AIBatchSheetState::Step step) const;
  AIBatchSheetState::Step current_ = AIBatchSheetState::Step::setup;
};

/// The 120 x 120 box that shows the reference picture and takes dropped pictures.
class ReferenceImageBox : public QWidget {
  Q_OBJECT
 public:
  using DropHandler = std::function<void(const QList<std::shared_ptr<ReferenceImageSource>>&)>;
  explicit ReferenceImageBox(DropHandler onDrop, QWidget* parent = nullptr);
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
  /// The sources of a drop's DATA, in order: its picture data, then each local file.
  static QList<std::shared_ptr<ReferenceImageSource>> sourcesOf(const QMimeData& data);

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  DropHandler onDrop_;
  QImage image_;
};

/// One character's portrait square: the portrait (filled, rounded) or a dashed placeholder that
/// asks for one when clicked.
class PortraitSquare : public QAbstractButton {
  Q_OBJECT
 public:
  PortraitSquare(const QString& name, QWidget* parent = nullptr);
  void setPortrait(const QImage& portrait);
  const QImage& portrait() const { return portrait_; }
  QSize sizeHint() const override { return {80, 80}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage portrait_;
};

}  // namespace tovalen
