// The "AI Story to Images" sheet's vocabulary and shared state, without widgets.
//
// - The three enumerations of the sheet (its steps, the image density levels and the image
//   backends) with every property the steps read from them, and lookups from their raw values
//   that give nothing for a value that is none of them.
// - AIBatchSheetInputs: what the editor window hands a new sheet at every presentation.
// - AIBatchSheetState: the view state every step reads and writes, with its defaults; each
//   setter emits the field's change signal and changed() when the value differs.
// - formatTime and portraitsForPrompt, the helpers the steps share.
//
// Main thread only. The state lives as long as one presentation of the sheet.
#pragma once

#include "model/subtitle_parser.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class NoltEditorEngine;

namespace ai {
class AIDirectorService;
class DeepInfraService;
class GeminiService;
class ReplicateService;
class SiliconFlowService;
}  // namespace ai

/// A running image batch, as the sheet keeps it: enough to stop it.
class AIBatchTask {
 public:
  virtual ~AIBatchTask() = default;
  /// Asks the batch to stop; it ends on a later turn of the event loop.
  virtual void cancel() = 0;
};

class AIBatchSheetState : public QObject {
  Q_OBJECT
 public:
  // --- Steps ------------------------------------------------------------------------------------
  /// Ordered by raw value; a step is reached when the current step's raw value is at least its own.
  enum class Step : int { setup = 0, prompts = 1, generate = 2 };
  static QList<Step> allSteps();
  static int rawValue(Step step) { return static_cast<int>(step); }
  /// "Setup", "Review Prompts", "Generate".
  static QString title(Step step);
  /// The step of RAW; nothing for any value but 0, 1 and 2.
  static std::optional<Step> stepFromRaw(int raw);

  // --- Image density ---------------------------------------------------------------------------
  enum class DetailLevel { minimal, low, medium, high, maximum };
  static QList<DetailLevel> allDetailLevels();
  /// The raw value, also the display name: "Minimal", "Low", "Medium", "High", "Maximum".
  static QString rawValue(DetailLevel level);
  /// Scenes per transcript section: "1-3", "2-5", "3-8", "6-12", "10-20".
  static QString sceneRange(DetailLevel level);
  /// Scenes assumed per section of 80 cues by the estimate: 2, 4, 6, 9, 15.
  static int typicalSceneCount(DetailLevel level);
  static std::optional<DetailLevel> detailLevelFromRaw(QStringView raw);

  // --- Image backends --------------------------------------------------------------------------
  enum class ImageBackend { geminiImagen, kolors, kontextDev, fluxDev, fluxSchnell, deepInfraFluxDev, deepInfraFluxSchnell };
  /// The stored key a backend's image requests are sent with.
  enum class BackendKey { gemini, siliconFlowChina, siliconFlowIntl, replicate, deepInfra };
  /// Which character portraits a backend's request carries.
  enum class PortraitsSent { none, first, all };
  static QList<ImageBackend> allImageBackends();
  /// The raw value, also the display name on the engine pills ("Gemini Imagen", "Flux Dev", ...).
  static QString rawValue(ImageBackend backend);
  /// The symbol name shown beside the summary ("cloud", "bolt", ...).
  static QString iconName(ImageBackend backend);
  /// The one-line description of the selected engine.
  static QString summary(ImageBackend backend);
  /// True for the four Flux backends: the director writes shorter prompts for them.
  static bool isTokenLimited(ImageBackend backend);
  static BackendKey keyUsed(ImageBackend backend);
  static PortraitsSent portraitsSent(ImageBackend backend);
  static std::optional<ImageBackend> imageBackendFromRaw(QStringView raw);

  /// The aspect ratios offered, in their order; "16:9" is the default.
  static QStringList aspectRatios();

  // --- Helpers ---------------------------------------------------------------------------------
  /// SECONDS truncated to whole seconds as "%d:%02d" minutes and seconds (no hours: 3725 gives
  /// "62:05"); a time that is not finite gives "0:00", and one beyond the integer range is clamped.
  static QString formatTime(double seconds);
  /// The portraits of DIRECTOR's extracted characters whose names PROMPT contains as a literal,
  /// case-sensitive substring, in the order of the names; names without a portrait add nothing.
  static QList<QImage> portraitsForPrompt(const ai::AIDirectorService& director, const QString& prompt);

  explicit AIBatchSheetState(QObject* parent = nullptr);
  ~AIBatchSheetState() override;

  Step currentStep() const { return currentStep_; }
  void setCurrentStep(Step step);
  const QList<SubtitleCue>& transcriptCues() const { return transcriptCues_; }
  void setTranscriptCues(const QList<SubtitleCue>& cues);
  const std::optional<QString>& transcriptFileName() const { return transcriptFileName_; }
  void setTranscriptFileName(const std::optional<QString>& name);
  /// The chosen reference image's file path (absent for a dropped image or none).
  const std::optional<QString>& referenceImageURL() const { return referenceImageURL_; }
  void setReferenceImageURL(const std::optional<QString>& path);
  /// The loaded style reference image; a null image when there is none.
  const QImage& referenceImage() const { return referenceImage_; }
  void setReferenceImage(const QImage& image);
  double crossfadeDuration() const { return crossfadeDuration_; }
  void setCrossfadeDuration(double seconds);
  DetailLevel detailLevel() const { return detailLevel_; }
  void setDetailLevel(DetailLevel level);
  ImageBackend imageBackend() const { return imageBackend_; }
  void setImageBackend(ImageBackend backend);
  const QString& imageAspectRatio() const { return imageAspectRatio_; }
  void setImageAspectRatio(const QString& ratio);
  const QString& styleGuide() const { return styleGuide_; }
  void setStyleGuide(const QString& text);
  /// The image file (absolute path) generated for each scene id.
  const QHash<QUuid, QString>& generatedImageURLs() const { return generatedImageURLs_; }
  void setGeneratedImageURLs(const QHash<QUuid, QString>& urls);
  void setGeneratedImageURL(const QUuid& scene, const QString& path);
  /// The scene being generated; -1 before any.
  int generatingIndex() const { return generatingIndex_; }
  void setGeneratingIndex(int index);
  const std::optional<QString>& batchError() const { return batchError_; }
  void setBatchError(const std::optional<QString>& error);
  bool isBatchGenerating() const { return isBatchGenerating_; }
  void setIsBatchGenerating(bool generating);
  const QSet<QUuid>& failedSceneIDs() const { return failedSceneIDs_; }
  void setFailedSceneIDs(const QSet<QUuid>& ids);
  /// The running batch, kept so that it can be stopped.
  const std::shared_ptr<AIBatchTask>& batchTask() const { return batchTask_; }
  void setBatchTask(std::shared_ptr<AIBatchTask> task);

 signals:
  void currentStepChanged();
  void transcriptCuesChanged();
  void transcriptFileNameChanged();
  void referenceImageURLChanged();
  void referenceImageChanged();
  void crossfadeDurationChanged();
  void detailLevelChanged();
  void imageBackendChanged();
  void imageAspectRatioChanged();
  void styleGuideChanged();
  void generatedImageURLsChanged();
  void generatingIndexChanged();
  void batchErrorChanged();
  void isBatchGeneratingChanged();
  void failedSceneIDsChanged();
  void batchTaskChanged();
  /// After any field's own signal.
  void changed();

 private:
  Step currentStep_ = Step::setup;
  QList<SubtitleCue> transcriptCues_;
  std::optional<QString> transcriptFileName_;
  std::optional<QString> referenceImageURL_;
  QImage referenceImage_;
  double crossfadeDuration_ = 1.0;
  DetailLevel detailLevel_ = DetailLevel::medium;
  ImageBackend imageBackend_ = ImageBackend::fluxDev;
  QString imageAspectRatio_ = QStringLiteral("16:9");
  QString styleGuide_;
  QHash<QUuid, QString> generatedImageURLs_;
  int generatingIndex_ = -1;
  std::optional<QString> batchError_;
  bool isBatchGenerating_ = false;
  QSet<QUuid> failedSceneIDs_;
  std::shared_ptr<AIBatchTask> batchTask_;
};

/// What the editor window hands a new sheet, in this order. The director and the four clients
/// belong to the window and outlive the sheet; the engine is used by the insert step.
struct AIBatchSheetInputs {
  ai::AIDirectorService* director = nullptr;
  ai::GeminiService* gemini = nullptr;
  ai::ReplicateService* replicate = nullptr;
  ai::DeepInfraService* deepInfra = nullptr;
  ai::SiliconFlowService* siliconFlow = nullptr;
  NoltEditorEngine* engine = nullptr;
  std::function<void()> dismissAction;  ///< closes the sheet
  QList<SubtitleCue> preloadedCues;     ///< empty when opened by the menu command
  std::optional<int64_t> sourceTextLayerIndex;  ///< lane of the text layer the cues came from
};

}  // namespace tovalen
