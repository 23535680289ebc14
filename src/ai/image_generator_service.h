// ImageGeneratorService: the on-device image generator. It downloads a diffusion model from the
// model hub into the models folder ($XDG_DATA_HOME/Tovalen/SDModels), loads it into a
// DiffusionPipeline and generates images from text prompts, publishing its progress in `state`.
//
// - Made, used and destroyed on the main thread; the callbacks and signals come there.
// - Downloads run on a thread of their own per call; one download per model at a time across
//   processes (a lock file in the models folder). A model counts as downloaded when its download
//   record says so (model_files.h); only recorded files with matching digests are loaded.
// - What the hub sends is capped (DownloadLimits): its listings' depth, folders, files and bytes,
//   each file at its listed size, the archive and what it unpacks to. Before a download or an
//   unpacking the known sizes must fit on the models' disk with a margin left free, and the free
//   space is read again as the bytes are written; a download that would take the disk under the
//   margin stops, and its partial file or working folder goes.
// - Loading and generating run on the service's one worker thread, in the order asked. A
//   generation holds its pipeline until it ends, so unloading or loading another model never
//   frees a pipeline in use; a new generation cancels the previous one, which stops at its next
//   step and then writes neither state nor images.
// - The hub's host is the setting "hosts/modelHub"; the repositories, the SD 2.1 subfolder, the
//   SDXL archive's name and the revision are settings of the group "imageGenerator".
// - Before anything large is downloaded, the variant's repository is looked at (model_source.h):
//   a repository without TorchScript models (the default ones hold Core ML models) is refused,
//   and what a look found is kept per source, for the callers to show beside "Download Model".
#pragma once

#include "ai/model_files.h"
#include "ai/model_source.h"
#include "core/media_error.h"
#include "platform/ml/diffusion_pipeline.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen::ai {

class ImageGeneratorService : public QObject {
  Q_OBJECT
 public:
  enum class ModelVariant { sd21Base, sdxlBase };

  /// Every variant, in the pickers' order.
  static QList<ModelVariant> allVariants();
  /// The display name, also the variant's identity ("SD 2.1 Base (512×512, ~2.5 GB)").
  static QString rawValue(ModelVariant variant);
  /// The variant whose raw value or case name ("sd21Base") is TEXT.
  static std::optional<ModelVariant> variantNamed(const QString& text);
  /// The variant's folder name ("sd21-base-compiled").
  static QString folderName(ModelVariant variant);

  struct GeneratorState {
    enum class Kind { downloadingModel, generating, error, idle, loadingModel, finished };
    Kind kind = Kind::idle;
    double progress = 0;  ///< downloadingModel
    int step = 0;         ///< generating
    int totalSteps = 0;   ///< generating
    QString message;      ///< error

    static GeneratorState downloadingModel(double progress) { return {Kind::downloadingModel, progress, 0, 0, {}}; }
    static GeneratorState generating(int step, int totalSteps) { return {Kind::generating, 0, step, totalSteps, {}}; }
    static GeneratorState error(QString message) { return {Kind::error, 0, 0, 0, std::move(message)}; }
    static GeneratorState idle() { return {}; }
    static GeneratorState loadingModel() { return {Kind::loadingModel, 0, 0, 0, {}}; }
    static GeneratorState finished() { return {Kind::finished, 0, 0, 0, {}}; }

    /// Same case and same payload.
    bool operator==(const GeneratorState& other) const;
    /// The case's name ("downloadingModel").
    QString caseName() const;
  };

  struct GenerationConfig {
    QString prompt;
    QString negativePrompt;
    int stepCount = 20;
    float guidanceScale = 7.5f;
    uint32_t seed = 0;  ///< 0 asks for a random seed
    int imageCount = 1;
  };

  /// Builds and loads the pipeline of the model in FOLDER (on the worker thread).
  using PipelineFactory = std::function<std::unique_ptr<ml::DiffusionPipeline>(const QString& folder, bool xl, QString* error)>;

  struct Services {
    PipelineFactory loadPipeline;          ///< default: ml::loadDiffusionPipeline
    std::function<uint32_t()> randomSeed;  ///< default: uniform in 1..4294967295
    QString modelsFolder;                  ///< default: $XDG_DATA_HOME/Tovalen/SDModels
    QString cacheFolder;                   ///< default: $XDG_CACHE_HOME/Tovalen/ModelCache
    DownloadLimits downloadLimits;         ///< caps on the hub's listings and what a download writes
    FreeSpaceReader freeBytes;             ///< default: freeDiskBytes
  };

  /// What is known of whether a variant's repository holds a model this program runs.
  struct RepositoryStatus {
    enum class Kind { unchecked, checking, runnable, notRunnable, failed };
    Kind kind = Kind::unchecked;
    QString reason;  ///< notRunnable: why; failed: why the look failed
  };

  /// Called once with nothing on success, or the failure.
  using Done = std::function<void(std::optional<MediaError>)>;

  explicit ImageGeneratorService(QObject* parent = nullptr);
  explicit ImageGeneratorService(Services services, QObject* parent = nullptr);
  /// Stops the downloads and the generation and waits for them.
  ~ImageGeneratorService() override;

  GeneratorState state() const { return state_; }
  /// Of the last generation that finished (its empty entries left out).
  QList<QImage> generatedImages() const { return generatedImages_; }
  ModelVariant selectedModel() const { return selectedModel_; }
  void setSelectedModel(ModelVariant variant);
  /// Shows MESSAGE as the generator's error: what a caller does when a download or load it
  /// started failed.
  void setErrorState(const QString& message) { setState(GeneratorState::error(message)); }
  /// The variant whose pipeline is loaded.
  std::optional<ModelVariant> loadedModelVariant() const { return loadedModelVariant_; }

  /// The models folder (created by the first download, not here).
  QString modelsDirectory() const;
  QString variantFolder(ModelVariant variant) const;
  /// The folder whose removal is the retry of a failed load.
  QString compiledModelCacheFolder() const;
  bool isModelDownloaded(ModelVariant variant) const;

  /// Where VARIANT comes from, as the settings say now.
  static ModelSource modelSource(ModelVariant variant);
  /// What is known of VARIANT's repository as the settings name it now.
  RepositoryStatus repositoryStatus(ModelVariant variant) const;
  /// Looks at VARIANT's repository unless that is under way or was done; repositoryStatusChanged
  /// when it ends. (A download looks again before it fetches anything.)
  void checkRepository(ModelVariant variant);

  /// Downloads VARIANT into its folder unless it is downloaded, reporting progress in `state`; a
  /// repository that holds no model this program runs is refused before anything is fetched.
  void downloadModel(ModelVariant variant, Done done);
  /// Cancels every running download; each fails with a cancellation error.
  void cancelDownloads();

  /// Loads VARIANT's pipeline unless it is the loaded one; a failed attempt is retried once after
  /// the compiled-model cache is cleared.
  void loadModel(ModelVariant variant, Done done);
  bool isModelLoaded() const;
  /// Lets go of the loaded pipeline (a running generation keeps it until it ends); state idle.
  void unloadModel();

  /// Starts a generation and returns; its images arrive in generatedImages(), its end in state().
  void generate(GenerationConfig config);
  /// Cancels the running generation; state idle.
  void cancelGeneration();
  /// Whether a generation was started and has not ended yet (cancelled ones included, until they
  /// stop).
  bool isGenerationRunning() const;

 signals:
  void stateChanged();
  void generatedImagesChanged();
  void selectedModelChanged();
  void repositoryStatusChanged();

 protected:
  /// Runs the calls the download threads and the worker post here.
  bool event(QEvent* event) override;

 private:
  struct Run;
  struct Worker;
  struct DownloadJob;
  struct CheckJob;

  void setState(const GeneratorState& state);
  void startRun(const std::shared_ptr<Run>& run);
  void generateWithLoadedPipeline(const std::shared_ptr<Run>& run);
  void endRun(const std::shared_ptr<Run>& run);
  void loadAttempt(ModelVariant variant, int attempt, Done done);
  void clearCompiledModelCache();
  void finishDownload(DownloadJob* job, std::optional<MediaError> error);
  void finishCheck(CheckJob* job);
  void setRepositoryStatus(const QString& source, RepositoryStatus status);

  Services services_;
  GeneratorState state_;
  QList<QImage> generatedImages_;
  ModelVariant selectedModel_ = ModelVariant::sd21Base;
  std::shared_ptr<ml::DiffusionPipeline> pipelineSD_;
  std::shared_ptr<ml::DiffusionPipeline> pipelineXL_;
  std::optional<ModelVariant> loadedModelVariant_;
  std::shared_ptr<Run> generateTask_;
  int runsInFlight_ = 0;
  std::unique_ptr<Worker> worker_;
  std::vector<std::unique_ptr<DownloadJob>> downloads_;
  std::vector<std::unique_ptr<CheckJob>> checks_;
  QHash<QString, RepositoryStatus> repositories_;  // by ModelSource::identity
};

/// The failure's full text, as the console shows it: domain, code and description.
QString fullErrorText(const MediaError& error);

}  // namespace tovalen::ai
