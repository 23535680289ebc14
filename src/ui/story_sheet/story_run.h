// The story sheet's image run: one image per scene of the director's list, one scene at a time.
//
// StoryRun is one run; StoryRunner starts and stops runs over a sheet's state.
// - A run takes the backend when it starts and a snapshot of the scenes; it reads the aspect
//   ratio again for every scene. A scene whose image file still exists is skipped, so a new run
//   (and "Retry Failed") only fills the gaps.
// - The backends' requests: Gemini Imagen with the portraits of the prompt's characters (no
//   aspect ratio for "1:1"; a safety refusal is rephrased through the text model and tried once
//   more), Kolors and Kontext Dev on SiliconFlow (Kontext with the first portrait), Flux Dev and
//   Flux Schnell on Replicate, and the two DeepInfra Flux models.
// - An answer is kept only when it decodes as an image: PNG as it came, any other format encoded
//   as PNG, both on a worker thread. Each file is created exclusively as
//   "ai_batch_<seconds>_<position>.png" in the image folder ("-2", "-3"... when that name is
//   taken), so no image a clip may show is ever overwritten. Anything else fails the scene: its
//   id goes into the failed set and batchError says why.
// - Cancelling is cooperative: the scene in flight still records its outcome, then the run stops
//   before the next scene. A run's end (generatingIndex to the number of scenes, the flag off)
//   acts only while it is still the sheet's run; a run started while a cancelled one is still
//   finishing waits for it to end. A run outlives a closed sheet without touching its state.
// Main thread only.
#pragma once

#include "ai/scene_prompt.h"
#include "ui/story_sheet/ai_batch_sheet_state.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

namespace ai {
class HostedImageClient;
}

/// What runs are made with: the director, the four clients and where the images go.
struct StoryRunServices {
  QPointer<ai::AIDirectorService> director;
  QPointer<ai::GeminiService> gemini;
  QPointer<ai::ReplicateService> replicate;
  QPointer<ai::DeepInfraService> deepInfra;
  QPointer<ai::SiliconFlowService> siliconFlow;
  QString imageFolder;                  ///< default: <data folder>/AIGeneratedImages
  std::function<int64_t()> secondsNow;  ///< default: the wall clock's seconds since 1970

  /// The default image folder: $XDG_DATA_HOME/Tovalen/AIGeneratedImages.
  static QString defaultImageFolder();
};

/// The fixed part of the rephrase request, followed by the scene's prompt.
QString storyRephraseRequest(const QString& prompt);

/// How a backend's scenes are named in its lines and messages.
struct StoryBackendTexts {
  QString success;  ///< the success line before the file name
  QString failure;  ///< the failure line before the description
  QString message;  ///< batchError before the description
};
StoryBackendTexts storyBackendTexts(AIBatchSheetState::ImageBackend backend);

/// The bytes to store for a service's ANSWER: PNG as it is, another image format as PNG; nothing,
/// with *WHY set, when the answer is no image. DECODED says the client already decoded the answer
/// (its checked download), so a PNG need not be decoded again.
std::optional<QByteArray> storyImageFileBytes(const QByteArray& answer, bool decoded, QString* why);

class StoryRun : public QObject, public AIBatchTask, public std::enable_shared_from_this<StoryRun> {
  Q_OBJECT
 public:
  /// A run over STATE with SERVICES that waits for PREVIOUS (a run that may still be finishing)
  /// before its first scene.
  StoryRun(AIBatchSheetState& state, StoryRunServices services, std::shared_ptr<StoryRun> previous);
  ~StoryRun() override;

  /// Starts the run (keeps itself alive until it ends).
  void start();
  void cancel() override;
  bool isCancelled() const { return cancelled_; }
  bool hasEnded() const { return ended_; }

 signals:
  /// The run is over (cancelled or not); emitted once.
  void ended();

 private:
  void begin();
  void nextScene();
  void requestGemini(const ai::ScenePrompt& scene, const std::optional<QString>& ratio, QList<QImage> portraits,
                     bool retry);
  void rephrase(const ai::ScenePrompt& scene, const std::optional<QString>& ratio, QList<QImage> portraits);
  /// Stores ANSWER's image for the current scene, then records and goes on.
  void store(QByteArray answer, bool afterRephrase);
  void succeed(const QString& path, bool afterRephrase);
  void fail(const QString& description, bool afterRephrase);
  /// Records the outcome of the current scene and moves to the next.
  void sceneDone();
  void finish();
  /// The state, while this run is still the sheet's run.
  AIBatchSheetState* ownState() const;
  QString aspectRatio() const;

  QPointer<AIBatchSheetState> state_;
  StoryRunServices services_;
  std::shared_ptr<StoryRun> previous_;
  std::shared_ptr<StoryRun> self_;  ///< keeps the run alive while it goes on
  AIBatchSheetState::ImageBackend backend_;
  QList<ai::ScenePrompt> scenes_;
  QHash<QUuid, QString> images_;  ///< the images known when the sheet's state is gone
  QString lastAspectRatio_;
  qsizetype index_ = -1;
  int64_t seconds_ = 0;  ///< when the current scene's turn came
  bool cancelled_ = false;
  bool ended_ = false;
};

/// Starts and stops the runs of one sheet.
class StoryRunner : public QObject {
  Q_OBJECT
 public:
  StoryRunner(AIBatchSheetState& state, StoryRunServices services, QObject* parent = nullptr);

  /// Clears the run's fields and starts a run with the chosen backend (it begins once a cancelled
  /// run has ended).
  void startBatchGeneration();
  /// Asks the running batch to stop and shows the step idle at once.
  void cancelBatchGeneration();

  const StoryRunServices& services() const { return services_; }

 private:
  AIBatchSheetState& state_;
  StoryRunServices services_;
};

}  // namespace tovalen
