// The AI image sheet the editor window presents: the header, then a split view with the controls
// on the left (engine, reference image, prompt, advanced settings, generation) and the preview
// with "Save As…" and "Insert to Timeline" on the right. A thin view over AIImageSheetModel:
// every redraw reads what to show and enable from it.
#pragma once

#include "ui/image_sheet/ai_image_sheet_model.h"

#include <QHash>
#include <QSize>
#include <QWidget>

// Only pointers to these widgets appear below, so the names suffice and files including this
// header need not pull in the classes' own headers.
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;

namespace tovalen {

class CheckToggle;
class ChoiceGroup;
class GeneratedImageView;
class GlassChipButton;
class OptionPill;
class SheetHeader;

/// The reference image's square: the picture scaled to fit, or the drop placeholder; takes drops.
class ReferenceDropZone : public QWidget {
  Q_OBJECT
 public:
  explicit ReferenceDropZone(AIImageSheetModel& model, QWidget* parent = nullptr);
  void setImage(const QImage& image);

 protected:
  void paintEvent(QPaintEvent*) override;
  // Qt delivers a drop only to a widget that accepts drops and has accepted the drag, so this
  // handler decides whether dropEvent runs at all.
  void dragEnterEvent(QDragEnterEvent* event) override;
  // The mime data belongs to the drag and must not be kept after the handler returns; the model's
  // dropReference copies the image bytes out before its worker starts decoding.
  void dropEvent(QDropEvent* event) override;

 private:
  // Held by reference, so the model must live at least as long as this widget.
  AIImageSheetModel& model_;
  // QImage shares its pixels between copies until one is changed, so keeping the picture here does
  // not duplicate it.
  QImage image_;
};

// Writing one of the model's public fields emits nothing, so a control that does so has to be
// followed by refresh; changes made by the model's own methods arrive through its changed signal.
class AIImageInsertSheet : public QWidget {
  Q_OBJECT
 public:
  // The two columns need 320 + 480 = 800 pixels, which leaves 160 of the 960 for the splitter
  // handle, margins and spare width. Raising either column's minimum eats into that.
  static constexpr QSize kMinimumSize{960, 600};
  static constexpr QSize kIdealSize{1100, 700};
  static constexpr int kControlsMinimumWidth = 320;
  static constexpr int kPreviewMinimumWidth = 480;

  AIImageInsertSheet(ai::ImageGeneratorService& generator, ai::GeminiService& gemini,
                     AIImageSheetModel::Services services, QWidget* parent = nullptr);

  // Dereferences the pointer unchecked, so it is usable only once the constructor has set model_.
  AIImageSheetModel& model() { return *model_; }
  QSize sizeHint() const override { return kIdealSize; }

  /// Brings every control up to the model (also called on each of the model's changes).
  void refresh();

  // The controls, for the tests and the driver.
  SheetHeader* header() const { return header_; }
  QSplitter* splitter() const { return split_; }
  // A backend with no entry gives nullptr, since QHash::value returns a default value and adds
  // nothing to the table.
  OptionPill* backendButton(AIImageSheetModel::ImageBackend backend) const { return backendButtons_.value(int(backend)); }
  OptionPill* aspectRatioButton(const QString& ratio) const { return ratioButtons_.value(ratio); }
  QLabel* geminiStatusLabel() const { return geminiStatus_; }
  QLabel* settingsHint() const { return settingsHint_; }
  QComboBox* modelPicker() const { return modelPicker_; }
  QLabel* modelStatusLabel() const { return modelStatus_; }
  // Defined out of line because turning a GlassChipButton pointer into its base type needs the
  // full class, which is only declared here. Getters returning the member's own type can stay
  // inline.
  QAbstractButton* downloadButton() const;
  /// What is said beside "Download Model" (hidden when nothing).
  QLabel* downloadNoteLabel() const { return downloadNote_; }
  QAbstractButton* loadButton() const;
  QPushButton* unloadButton() const { return unloadButton_; }
  ReferenceDropZone* dropZone() const { return dropZone_; }
  QAbstractButton* chooseButton() const;
  QPushButton* clearButton() const { return clearButton_; }
  QLabel* referenceStatusLabel() const { return referenceStatus_; }
  QLabel* styleDescriptionLabel() const { return styleDescription_; }
  QPlainTextEdit* promptEdit() const { return promptEdit_; }
  QLabel* lengthLabel() const { return lengthLabel_; }
  QLabel* warningLabel() const { return warningLabel_; }
  QCheckBox* advancedSwitch() const { return advancedSwitch_; }
  QWidget* advancedSection() const { return advancedSection_; }
  QPlainTextEdit* negativePromptEdit() const { return negativeEdit_; }
  QSlider* stepsSlider() const { return stepsSlider_; }
  QLabel* stepsValue() const { return stepsValue_; }
  // QSlider holds whole numbers while the model's guidanceScale is a double starting at 7.5, so
  // the slider's value cannot be the scale itself without losing the half.
  QSlider* guidanceSlider() const { return guidanceSlider_; }
  QLabel* guidanceValue() const { return guidanceValue_; }
  QLineEdit* seedField() const { return seedField_; }
  QAbstractButton* generateButton() const;
  QPushButton* cancelButton() const { return cancelButton_; }
  QWidget* statusRow() const { return statusRow_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QWidget* placeholder() const { return placeholder_; }
  GeneratedImageView* previewImage() const { return imageView_; }
  QWidget* footer() const { return footer_; }
  QLabel* sizeLabel() const { return sizeLabel_; }
  QAbstractButton* saveAsButton() const;
  QAbstractButton* insertButton() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void build();
  QWidget* buildControls();
  QWidget* buildPreview();
  void chooseReference();
  void saveAs();

  // Has no default, unlike the widget pointers after it: the constructor must set it before
  // model() is used.
  AIImageSheetModel* model_;
  SheetHeader* header_ = nullptr;
  QSplitter* split_ = nullptr;
  // Keyed by the enum's number, localSD 0 and geminiImagen 1; whatever fills it must cast the same
  // way as backendButton does.
  QHash<int, OptionPill*> backendButtons_;
  QHash<QString, OptionPill*> ratioButtons_;
  ChoiceGroup* backendChoice_ = nullptr;
  ChoiceGroup* ratioChoice_ = nullptr;
  CheckToggle* advancedToggle_ = nullptr;
  QList<QWidget*> geminiRows_;
  QList<QWidget*> localRows_;
  QLabel* geminiStatusIcon_ = nullptr;
  QLabel* geminiStatus_ = nullptr;
  QLabel* settingsHint_ = nullptr;
  QComboBox* modelPicker_ = nullptr;
  QLabel* modelStatusIcon_ = nullptr;
  QLabel* modelStatus_ = nullptr;
  QProgressBar* downloadBar_ = nullptr;
  QLabel* downloadPercent_ = nullptr;
  GlassChipButton* downloadButton_ = nullptr;
  GlassChipButton* loadButton_ = nullptr;
  QPushButton* unloadButton_ = nullptr;
  QWidget* modelActionRow_ = nullptr;
  QLabel* downloadNote_ = nullptr;
  ReferenceDropZone* dropZone_ = nullptr;
  GlassChipButton* chooseButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QWidget* referenceStatusRow_ = nullptr;
  QLabel* referenceStatusIcon_ = nullptr;
  QProgressBar* analyzingIndicator_ = nullptr;
  QProgressBar* hostedIndicator_ = nullptr;
  QLabel* referenceStatus_ = nullptr;
  QLabel* styleDescription_ = nullptr;
  QPlainTextEdit* promptEdit_ = nullptr;
  QLabel* lengthLabel_ = nullptr;
  QLabel* warningLabel_ = nullptr;
  QCheckBox* advancedSwitch_ = nullptr;
  QWidget* advancedDivider_ = nullptr;
  QWidget* advancedSection_ = nullptr;
  QPlainTextEdit* negativeEdit_ = nullptr;
  QSlider* stepsSlider_ = nullptr;
  QLabel* stepsValue_ = nullptr;
  QSlider* guidanceSlider_ = nullptr;
  QLabel* guidanceValue_ = nullptr;
  // The model keeps the seed as text, starting at "0", and hands it to configFor unparsed.
  QLineEdit* seedField_ = nullptr;
  GlassChipButton* generateButton_ = nullptr;
  // The model's cancelShown is true only under "Local SD", because cancelGeneration reaches the
  // generator and not a hosted request.
  QPushButton* cancelButton_ = nullptr;
  QWidget* statusRow_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QProgressBar* stepBar_ = nullptr;
  QWidget* placeholder_ = nullptr;
  GeneratedImageView* imageView_ = nullptr;
  QWidget* footer_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  GlassChipButton* saveAsButton_ = nullptr;
  GlassChipButton* insertButton_ = nullptr;
};

}  // namespace tovalen
