// The AI image sheet's state without widgets: one image made from a prompt, on the device
// (ImageGeneratorService) or by the hosted Gemini image model (GeminiService), previewed, saved
// or put on the timeline at the playhead.
//
// - Made, used and destroyed on the main thread. The two services belong to the editor window
//   and outlive the sheet; the sheet's fields start afresh at every presentation.
// - What each control shows and whether it is enabled is computed from the fields and the
//   generator's state on every question (no state machine of its own).
// - Hosted generations, model loads and downloads keep running after the sheet is gone: their
//   ends write the generator (which outlives the sheet) and touch nothing of the sheet.
// - PNG files are encoded and written on a worker thread, one after another. The generated-images
//   folder's files are created exclusively: a name in use gets "-2", "-3"... before ".png".
#pragma once

#include "ai/gemini_service.h"
#include "ai/image_generator_service.h"
#include "core/media_time.h"
#include "ui/image_sheet/image_generator_test_model.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <optional>

class QMimeData;

namespace tovalen {

class AIImageSheetModel : public QObject {
  Q_OBJECT
 public:
  using Generator = ai::ImageGeneratorService;
  using State = Generator::GeneratorState;
  using Tint = ImageGeneratorTestModel::Tint;
  using ModelStatus = ImageGeneratorTestModel::ModelStatus;
  using StatusLine = ImageGeneratorTestModel::StatusLine;

  enum class ImageBackend { localSD, geminiImagen };
  /// Both backends, in the picker's order.
  static QList<ImageBackend> allBackends();
  /// The label, also the backend's identity ("Local SD", "Gemini Imagen").
  static QString rawValue(ImageBackend backend);
  /// The backend whose raw value is exactly TEXT.
  static std::optional<ImageBackend> backendNamed(const QString& text);
  /// "1:1", "16:9", "9:16", "4:3", "3:4".
  static const QStringList& aspectRatios();

  /// Prompts longer than this many characters are shown as long.
  static constexpr int kPromptLimit = 300;
  /// The prompt's length as a reader counts it (grapheme clusters).
  static int promptLength(const QString& prompt);
  /// "<width> × <height>".
  static QString sizeText(const QSize& size);

  struct Services {
    std::function<int64_t()> secondsNow;  ///< seconds since 1970; default: the system clock
    std::function<int()> randomNumber;    ///< uniform in 0..9999; default: the global generator
    QString imagesFolder;                 ///< default: $XDG_DATA_HOME/Tovalen/AIGeneratedImages
    std::function<MediaTime()> playhead;  ///< read at the click of "Insert to Timeline"
    /// Adds the written file at the time read at the click.
    std::function<void(const QString& path, const MediaTime& at)> insert;
    std::function<void()> dismiss;        ///< closes the sheet
  };

  AIImageSheetModel(Generator& generator, ai::GeminiService& gemini, Services services, QObject* parent = nullptr);
  /// Waits for a PNG being written (a short write); the hosted and model tasks run on.
  ~AIImageSheetModel() override;

  Generator& generator() const { return *generator_; }
  ai::GeminiService& gemini() const { return *gemini_; }

  // View state, written by the controls (the view calls refresh after a write).
  QString prompt;
  QString negativePrompt = ImageGeneratorTestModel::kDefaultNegativePrompt;
  double stepCount = 20;
  double guidanceScale = 7.5;
  QString seed = QStringLiteral("0");
  bool showAdvanced = false;
  ImageBackend backend = ImageBackend::geminiImagen;
  QString aspectRatio = QStringLiteral("16:9");

  bool geminiGenerating() const { return geminiGenerating_; }
  std::optional<QImage> geminiImage() const { return geminiImage_; }
  std::optional<QString> referenceImagePath() const { return referenceImagePath_; }
  std::optional<QImage> referenceImage() const { return referenceImage_; }
  bool analyzingStyle() const { return analyzingStyle_; }
  QString extractedStyleDescription() const { return extractedStyle_; }

  // --- Engine and model -------------------------------------------------------------------------
  /// Busy while a hosted generation or a style analysis runs, or the generator is in STATE
  /// downloadingModel, loadingModel or generating.
  static bool isBusyFor(bool geminiGenerating, bool analyzingStyle, const State& state);
  bool isBusy() const;
  bool isSelectedModelDownloaded() const;
  enum class ModelAction { none, download, load, unload };
  /// The one model action offered for the selected variant DOWNLOADED or not, a model LOADED or
  /// not, and the generator's STATE.
  static ModelAction modelActionFor(bool downloaded, bool loaded, const State& state);
  ModelAction modelAction() const;
  /// Whether the offered action is enabled ("Unload" always is; "Download Model" not while the
  /// selected variant's repository is refused).
  bool modelActionEnabled() const;
  /// What is said beside "Download Model" while it is offered.
  std::optional<ImageGeneratorTestModel::DownloadNote> downloadNote() const;
  /// While "Local SD" is selected and its variant is not downloaded, looks at the variant's
  /// repository unless that was done.
  void checkSelectedRepository();
  ModelStatus modelStatus() const;
  void downloadModel();
  void loadModel();
  void unloadModel();

  // --- Reference image --------------------------------------------------------------------------
  /// The reference status line: "Analyzing style…", "Style extracted", "Upload complete — click
  /// Generate to analyze" or nothing.
  enum class ReferenceStatus { none, analyzing, extracted, uploaded };
  ReferenceStatus referenceStatus() const;
  /// Takes the image file at PATH (none when it cannot be read as an image).
  void setReferenceFromFile(const QString& path);
  /// Takes IMAGE, with no file behind it.
  void setReferenceFromImage(const QImage& image);
  /// A drop: the first local file URL, else the image data (decoded off the main thread).
  /// Always accepted.
  bool dropReference(const QMimeData& data);
  void clearReference();

  // --- Prompt -----------------------------------------------------------------------------------
  bool promptIsLong() const { return promptLength(prompt) > kPromptLimit; }
  bool promptWarningShown() const { return promptIsLong() && backend == ImageBackend::localSD; }
  QString promptLengthText() const { return QStringLiteral("%1 chars").arg(promptLength(prompt)); }
  bool advancedShown() const { return backend == ImageBackend::localSD && showAdvanced; }

  // --- Generation -------------------------------------------------------------------------------
  bool generateEnabled() const;
  bool cancelShown() const { return isBusy() && backend == ImageBackend::localSD; }
  /// The line under "Generate"; nothing shown when its text and symbol are empty.
  StatusLine statusLine() const;
  /// The line while "Local SD" is selected and the generator is in STATE.
  static StatusLine localStatusLineFor(const State& state);
  Generator::GenerationConfig generationConfig() const;
  void generate();
  void cancelGeneration();

  // --- Preview, save and insert -----------------------------------------------------------------
  /// The image of the selected backend, or a null image.
  QImage currentImage() const;
  /// "ai_generated_<secs>.png", proposed by "Save As…".
  QString proposedSaveName() const;
  /// Writes the current image to PATH (replacing it; the panel asked). Failures become the
  /// generator's error.
  void saveImageTo(const QString& path);
  /// Writes the current image into the generated-images folder, then inserts it at the playhead
  /// read now and closes the sheet; a failure becomes the generator's error and the sheet stays.
  void insertImage();
  /// Closes the sheet (the header's close button).
  void dismiss() {
    if (services_.dismiss) services_.dismiss();
  }
  /// Whether a PNG is being written.
  bool isWriting() const { return writesInFlight_ > 0; }

 signals:
  /// Anything shown may have changed.
  void changed();

 private:
  void generateLocal();
  void generateWithGemini();
  void requestGeminiImage(const QString& prompt);
  void setReference(std::optional<QString> path, std::optional<QImage> image);
  static void endHostedRunWithFailure(QPointer<AIImageSheetModel> self, QPointer<Generator> generator,
                                      const MediaError& error);

  QPointer<Generator> generator_;
  QPointer<ai::GeminiService> gemini_;
  Services services_;
  bool geminiGenerating_ = false;
  std::optional<QImage> geminiImage_;
  std::optional<QString> referenceImagePath_;
  std::optional<QImage> referenceImage_;
  bool analyzingStyle_ = false;
  QString extractedStyle_;
  std::optional<QString> hostedFailure_;  // the last hosted generation's failure
  uint64_t referenceSerial_ = 0;  // a decode applies only while no newer reference came
  QThreadPool writePool_;
  int writesInFlight_ = 0;
};

}  // namespace tovalen
