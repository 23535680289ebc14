// The Shape Style card (fill and stroke colours, stroke width, the corner of a rounded rectangle,
// an arrow's second head) and the Text Content card (the words, the typewriter reveal, the font,
// the size and the colours of text and shape clips, and "Duplicate Text").
//
// Each user action is one undo step: a slider drag, a colour dialog's session, a press, a typed
// size; typing is one "Update Text" step per burst (from focus entering the editor, or after a
// second without typing). Text edits rebuild the preview once, 300 ms after the last of them,
// through the engine's single debounced slot.
#pragma once

#include "engine/nolt_editor_engine.h"
#include "model/editor_track.h"
#include "ui/inspector/card_content.h"

#include <QList>
#include <QUuid>

#include <chrono>
#include <optional>

class QCheckBox;
class QPlainTextEdit;

namespace tovalen {

class ColourWell;
class GradingSlider;
class NumberField;
class ProFontPicker;

class ShapeStyleCard : public InspectorCardContent {
  Q_OBJECT
 public:
  explicit ShapeStyleCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  ColourWell* fillWell() const { return fill_; }
  ColourWell* strokeWell() const { return stroke_; }
  GradingSlider* strokeWidthSlider() const { return width_; }
  /// Shown for rounded rectangles only.
  GradingSlider* cornerSlider() const { return corner_; }
  /// Shown for arrows only.
  QCheckBox* doubleHeadedToggle() const { return doubleHeaded_; }

 private:
  void write(const std::function<void(ShapePayload&)>& fn);
  NoltEditorEngine& engine_;
  QUuid trackID_;
  ColourWell* fill_;
  ColourWell* stroke_;
  GradingSlider* width_;
  GradingSlider* corner_;
  QCheckBox* doubleHeaded_;
  CheckToggle* doubleHeadedToggle_;
  QWidget* doubleHeadedPill_;
};

class TextContentCard : public InspectorCardContent {
  Q_OBJECT
 public:
  /// The sizes "Size" takes.
  static constexpr double kMinFontSize = 1;
  static constexpr double kMaxFontSize = 1000;
  /// A pause in typing this long ends a burst: the next change is a step of its own.
  static constexpr std::chrono::milliseconds kTypingBurstGap{1000};
  /// SIZE as a font size: a finite number from kMinFontSize to kMaxFontSize.
  static bool isValidFontSize(double size);

  explicit TextContentCard(const InspectorContext& context);
  void refresh(const InspectorContext& context) override;
  /// The text editor (shown for one clip only).
  QPlainTextEdit* editor() const { return editor_; }
  QCheckBox* typewriterToggle() const { return typewriter_; }
  ProFontPicker* fontPicker() const { return font_; }
  NumberField* sizeField() const { return size_; }
  ColourWell* textColourWell() const { return textColour_; }
  ColourWell* backgroundWell() const { return background_; }
  /// Shown for one text clip (not a shape).
  QWidget* duplicateButton() const { return duplicate_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// One undo step that a run of writes shares (a burst, a dialog's session); an undo run
  /// meanwhile makes the next write record a step of its own.
  struct Step {
    bool open = false;
    NoltEditorEngine::UndoMark mark;  // of the step it recorded, if any
  };
  void record(Step& step);
  /// Writes FN into every text-or-shape target that CHANGES says it changes, as one write of the
  /// tracks, recording STEP first; then asks for the debounced rebuild. Nothing when none changes.
  void writeTargets(Step& step, const std::function<bool(const EditorTrack&)>& changes,
                    const std::function<void(EditorTrack&)>& fn);
  void typed();
  void commitSize(double size);
  NoltEditorEngine& engine_;
  QUuid primaryID_;
  QList<QUuid> targets_;
  QString text_;
  QPlainTextEdit* editor_;
  QWidget* editorField_;
  QCheckBox* typewriter_;
  CheckToggle* typewriterToggle_;
  ProFontPicker* font_;
  NumberField* size_;
  ColourWell* textColour_;
  ColourWell* background_;
  QWidget* duplicate_;
  Step burst_;
  std::optional<std::chrono::nanoseconds> lastTyped_;
  Step textColourSession_;
  Step backgroundSession_;
  bool showing_ = false;  // values being put into the controls: their signals write nothing
};

}  // namespace tovalen
