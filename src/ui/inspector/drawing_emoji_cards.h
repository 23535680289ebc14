// The Drawing Style card (the drawing tool, colour and brush size the canvas uses for the next
// strokes, kept by the window's view state, and "Undo Stroke" / "Clear All" for the clip) and
// the Emoji Style card (the emoji's looping animation, the emoji itself and the emoji picker).
#pragma once

#include "model/drawing_payload.h"
#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

#include <QAbstractButton>

class QLineEdit;

namespace tovalen {

class ColourWell;
class EmojiPicker;
class GradingSlider;

/// One tool of the "Tool" row: its symbol on a rounded tile, orange while it is the tool in use.
class DrawToolButton : public QAbstractButton {
  Q_OBJECT
 public:
  DrawToolButton(DrawingTool tool, QWidget* parent = nullptr);
  DrawingTool tool() const { return tool_; }
  /// The symbol of TOOL ("pencil", "highlighter", "eraser") and its name ("Pen", ...).
  static QString symbolOf(DrawingTool tool);
  static QString nameOf(DrawingTool tool);
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  DrawingTool tool_;
};

class DrawingStyleCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit DrawingStyleCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  const QList<DrawToolButton*>& toolButtons() const { return tools_; }
  ColourWell* colourWell() const { return colour_; }
  GradingSlider* brushSlider() const { return brush_; }
  QAbstractButton* undoStrokeButton() const { return undoStroke_; }
  QAbstractButton* clearAllButton() const { return clearAll_; }

 private:
  void showViewState();
  void selectTool(DrawingTool tool);
  NoltEditorEngine& engine_;
  EditorViewState& state_;
  QUuid trackID_;
  QList<DrawToolButton*> tools_;
  ChoiceGroup* toolChoice_;
  ColourWell* colour_;
  GradingSlider* brush_;
  QAbstractButton* undoStroke_;
  QAbstractButton* clearAll_;
};

class EmojiStyleCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit EmojiStyleCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  /// The seven animation buttons, in order.
  const QList<GlowingProButton*>& animationButtons() const { return animations_; }
  QLineEdit* emojiField() const { return field_; }
  QAbstractButton* pickerButton() const { return pickerButton_; }
  EmojiPicker* picker() const { return picker_; }

 private:
  void edited(const QString& text);
  void showEmoji(const QString& emoji);
  NoltEditorEngine& engine_;
  QUuid trackID_;
  QString emoji_;
  QList<GlowingProButton*> animations_;
  ChoiceGroup* animationChoice_;
  QLineEdit* field_;
  QAbstractButton* pickerButton_;
  EmojiPicker* picker_;
  bool showing_ = false;
};

}  // namespace tovalen
