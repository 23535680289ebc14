// The "AI Story to Images" sheet: header with the step indicator and the close button, then the
// step shown by the state's current step: Setup (transcript, engine, aspect ratio, density,
// style guide, reference picture, and the bar with "Generate Prompts"), Review Prompts (the scene
// rows, character portraits, crossfade, "Generate Images") and Generate.
//
// A thin view over AIBatchSheetModel: every control acts through the model and every change of
// the model refreshes what shows. Main thread only; a new sheet is made for every presentation.
#pragma once

#include "ui/story_sheet/ai_batch_sheet_model.h"

#include <QHash>
#include <QPointer>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace tovalen {

class GenerateStepView;
class ChoiceGroup;
class OptionPill;
class ReferenceImageBox;
class SheetHeader;
class StoryStepIndicator;

class AIBatchGeneratorSheet : public QWidget {
  Q_OBJECT
 public:
  using State = AIBatchSheetState;
  using Step = State::Step;
  using DetailLevel = State::DetailLevel;
  using ImageBackend = State::ImageBackend;

  /// PANELS answers the open panels; without one, Qt's own file dialogs are used.
  explicit AIBatchGeneratorSheet(AIBatchSheetInputs inputs, std::shared_ptr<StoryFilePanels> panels = {},
                                 QWidget* parent = nullptr);
  ~AIBatchGeneratorSheet() override;

  static QString formatTime(double seconds) { return State::formatTime(seconds); }

  AIBatchSheetModel& model() { return *model_; }
  State& state() { return model_->state(); }

  QSize sizeHint() const override { return {900, 640}; }

  // The parts, for tests and assistive technology.
  StoryStepIndicator* stepIndicator() const { return stepIndicator_; }
  QAbstractButton* closeButton() const;
  QStackedWidget* steps() const { return steps_; }
  QWidget* setupColumn() const { return setupColumn_; }
  QLabel* keyStatusText() const { return keyStatusText_; }
  QAbstractButton* importButton() const { return importButton_; }
  QLabel* sourceText() const { return sourceText_; }
  QLabel* previewText() const { return previewText_; }
  const QList<OptionPill*>& enginePills() const { return enginePills_; }
  QLabel* summaryText() const { return summaryText_; }
  QWidget* warningRow() const { return warningRow_; }
  QLabel* warningText() const { return warningText_; }
  const QList<OptionPill*>& aspectPills() const { return aspectPills_; }
  const QList<OptionPill*>& densityPills() const { return densityPills_; }
  QLabel* estimateText() const { return estimateText_; }
  QPlainTextEdit* styleGuideEditor() const { return styleEditor_; }
  QLabel* styleGuidePlaceholder() const { return stylePlaceholder_; }
  ReferenceImageBox* referenceBox() const { return referenceBox_; }
  QAbstractButton* chooseButton() const { return chooseButton_; }
  QAbstractButton* clearButton() const { return clearButton_; }
  QLabel* extractedStyleText() const { return extractedText_; }
  QLabel* barText() const { return barText_; }
  QAbstractButton* generatePromptsButton() const { return generatePromptsButton_; }
  // Review Prompts.
  QWidget* portraitsSection() const { return portraitsSection_; }
  QLabel* portraitCountText() const { return portraitCount_; }
  QAbstractButton* backButton() const { return backButton_; }
  QLabel* sceneCountText() const { return sceneCount_; }
  QSlider* crossfadeSlider() const { return crossfadeSlider_; }
  QLabel* crossfadeText() const { return crossfadeValue_; }
  QAbstractButton* generateImagesButton() const { return generateImagesButton_; }
  GenerateStepView* generateStep() const { return generateStep_; }
  /// One scene's row parts, in list order.
  struct SceneRow {
    QUuid id;
    QLabel* span = nullptr;
    QLabel* chars = nullptr;
    QLabel* text = nullptr;
    QPlainTextEdit* editor = nullptr;
  };
  const QList<SceneRow>& sceneRows() const { return sceneRows_; }
  /// The portrait squares and their remove buttons (null while no portrait), per name.
  struct PortraitSlot {
    QString name;
    QAbstractButton* square = nullptr;
    QAbstractButton* remove = nullptr;
  };
  const QList<PortraitSlot>& portraitSlots() const { return portraitSlots_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildSetup();
  QWidget* buildSetupBar();
  QWidget* buildReview();
  void refresh();
  void refreshReview();
  void rebuildSceneRows();
  void rebuildPortraits();
  void placePortraits();

  std::unique_ptr<AIBatchSheetModel> model_;
  bool appeared_ = false;

  SheetHeader* header_ = nullptr;
  StoryStepIndicator* stepIndicator_ = nullptr;
  QStackedWidget* steps_ = nullptr;
  QWidget* setupColumn_ = nullptr;
  QLabel* keyStatusIcon_ = nullptr;
  QLabel* keyStatusText_ = nullptr;
  QAbstractButton* importButton_ = nullptr;
  QLabel* sourceIcon_ = nullptr;
  QLabel* sourceText_ = nullptr;
  QLabel* previewText_ = nullptr;
  QList<OptionPill*> enginePills_;
  ChoiceGroup* engineChoice_ = nullptr;
  QLabel* summaryIcon_ = nullptr;
  QLabel* summaryText_ = nullptr;
  QWidget* warningRow_ = nullptr;
  QLabel* warningText_ = nullptr;
  QList<OptionPill*> aspectPills_;
  QList<OptionPill*> densityPills_;
  ChoiceGroup* aspectChoice_ = nullptr;
  ChoiceGroup* densityChoice_ = nullptr;
  QLabel* estimateText_ = nullptr;
  QPlainTextEdit* styleEditor_ = nullptr;
  QLabel* stylePlaceholder_ = nullptr;
  ReferenceImageBox* referenceBox_ = nullptr;
  QAbstractButton* chooseButton_ = nullptr;
  QAbstractButton* clearButton_ = nullptr;
  QLabel* extractedTitle_ = nullptr;
  QLabel* extractedText_ = nullptr;
  QProgressBar* barProgress_ = nullptr;
  QLabel* barIcon_ = nullptr;
  QLabel* barText_ = nullptr;
  QAbstractButton* generatePromptsButton_ = nullptr;

  QScrollArea* reviewScroll_ = nullptr;
  QVBoxLayout* reviewList_ = nullptr;
  QWidget* portraitsSection_ = nullptr;
  QGridLayout* portraitGrid_ = nullptr;
  QWidget* portraitCountRow_ = nullptr;
  QLabel* portraitCount_ = nullptr;
  QAbstractButton* backButton_ = nullptr;
  QLabel* sceneCount_ = nullptr;
  QLabel* backendIcon_ = nullptr;
  QLabel* backendName_ = nullptr;
  QSlider* crossfadeSlider_ = nullptr;
  QLabel* crossfadeValue_ = nullptr;
  QAbstractButton* generateImagesButton_ = nullptr;
  QList<SceneRow> sceneRows_;
  QList<PortraitSlot> portraitSlots_;
  QStringList shownNames_;
  int portraitColumns_ = 0;
  GenerateStepView* generateStep_ = nullptr;
};

/// The sheet's open panels on Qt's own file dialogs, run modally over PARENT.
class QtStoryFilePanels : public StoryFilePanels {
 public:
  explicit QtStoryFilePanels(QWidget* parent);
  std::optional<QString> openFile(Kind kind, const QString& message) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace tovalen
