/*
 * Generates the images of a story one scene at a time, through the backend chosen when the run was
 * created. nextScene() picks a scene without an image file and sends a request; the answer goes to
 * store(), which writes a PNG on a worker, or to fail(), and both paths lead through sceneDone()
 * back to nextScene(). A refused Gemini prompt takes one extra round through rephrase().
 * StoryRunner starts runs and makes each wait for the one before, so two never generate together.
 * The run owns itself from start() to finish(), and its service callbacks check a weak pointer
 * before using it.
 */
#include "ui/story_sheet/story_run.h"

#include "ai/ai_director_service.h"
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/image/png_writer.h"
#include "platform/system/app_paths.h"
#include "platform/system/console_log.h"
#include "platform/system/file_saves.h"
#include "platform/system/worker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace tovalen {

using Backend = AIBatchSheetState::ImageBackend;

QString StoryRunServices::defaultImageFolder() {
  return QDir(AppPaths::dataFolder()).filePath(QStringLiteral("AIGeneratedImages"));
}

QString storyRephraseRequest(const QString& prompt) {
  return QStringLiteral(
             "Rephrase this image generation prompt to avoid content policy issues. Keep the same visual scene "
             "and art style but make it more neutral and safe. Remove any references to violence, nudity, minors "
             "in unsafe contexts, or controversial content. Output ONLY the rephrased prompt, nothing else.\n\n"
             "Original prompt:\n") +
         prompt;
}

// Gives the success line, the failure line and the message for the sheet, in that order. They are
// prefixes: succeed() adds the file name to the first, fail() the error description to the others.
StoryBackendTexts storyBackendTexts(Backend backend) {
  switch (backend) {
    case Backend::geminiImagen:
      return {QStringLiteral("✅ Gemini Imagen: Generated image for scene at "), QStringLiteral("❌ Gemini Imagen: "),
              QStringLiteral("Gemini image failed: ")};
    case Backend::kolors:
    case Backend::kontextDev: {
      const QString model = backend == Backend::kolors ? QStringLiteral("Kolors") : QStringLiteral("Kontext Dev");
      return {QStringLiteral("✅ SiliconFlow ") + model + QStringLiteral(": Generated image at "),
              QStringLiteral("❌ SiliconFlow ") + model + QStringLiteral(": "),
              QStringLiteral("SiliconFlow ") + model + QStringLiteral(" failed: ")};
    }
    case Backend::fluxDev:
    case Backend::fluxSchnell: {
      const QString model = backend == Backend::fluxDev ? QStringLiteral("Flux Dev") : QStringLiteral("Flux Schnell");
      return {QStringLiteral("✅ ") + model + QStringLiteral(": Generated image for scene at "),
              QStringLiteral("❌ ") + model + QStringLiteral(": "), model + QStringLiteral(" failed: ")};
    }
    case Backend::deepInfraFluxDev:
    case Backend::deepInfraFluxSchnell: {
      const QString model =
          backend == Backend::deepInfraFluxDev ? QStringLiteral("Flux Dev") : QStringLiteral("Flux Schnell");
      return {QStringLiteral("✅ DeepInfra ") + model + QStringLiteral(": Generated image at "),
              QStringLiteral("❌ DeepInfra ") + model + QStringLiteral(": "),
              QStringLiteral("DeepInfra ") + model + QStringLiteral(" failed: ")};
    }
  }
  return {};
}

// Returns bytes fit for a .png file, or nothing with the reason in WHY, which must not be null on
// failure. DECODED means the caller knows the bytes were already decoded once, which lets a PNG
// through without decoding it again.
std::optional<QByteArray> storyImageFileBytes(const QByteArray& answer, bool decoded, QString* why) {
  static const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
  if (decoded && answer.startsWith(kPngSignature)) return answer;
  const QImage image = QImage::fromData(answer);
  if (image.isNull()) {
    *why = QStringLiteral("The service's answer is not an image.");
    return std::nullopt;
  }
  // A PNG that has just proved readable is kept byte for byte; other formats, such as JPEG, are
  // encoded anew because the file will be named .png.
  if (answer.startsWith(kPngSignature)) return answer;
  QByteArray png = image::encodePng(image);
  if (png.isEmpty()) {
    *why = QStringLiteral("The image could not be encoded as PNG.");
    return std::nullopt;
  }
  return png;
}

// --- StoryRun -------------------------------------------------------------------------------------

StoryRun::StoryRun(AIBatchSheetState& state, StoryRunServices services, std::shared_ptr<StoryRun> previous)
    : state_(&state),
      services_(std::move(services)),
      previous_(std::move(previous)),
      backend_(state.imageBackend()),
      lastAspectRatio_(state.imageAspectRatio()) {}

StoryRun::~StoryRun() = default;

// Needs the run to be held by a shared_ptr already, or shared_from_this() throws. self_ then keeps
// it alive between callbacks, even if the state drops its task, until finish() lets go.
void StoryRun::start() {
  self_ = shared_from_this();
  if (previous_ && !previous_->hasEnded()) {
    // begin() runs inside the previous run's ended signal. Dropping previous_ there is possible
    // because finish() still holds that run for the length of its call.
    connect(previous_.get(), &StoryRun::ended, this, [this] {
      previous_.reset();
      begin();
    }, Qt::SingleShotConnection);
    return;
  }
  previous_.reset();
  // The run goes on from the event loop, like any later scene.
  QTimer::singleShot(0, this, [this] { begin(); });
}

// Just a flag that nextScene() looks at. A request or write under way is completed and its result
// handled before the run ends.
void StoryRun::cancel() { cancelled_ = true; }

// The state, as long as this run is still its current task, else null. Progress, failures and the
// end of the batch are reported through this, so a superseded run can't disturb what the newer one
// shows.
AIBatchSheetState* StoryRun::ownState() const {
  AIBatchSheetState* state = state_.data();
  return state && state->batchTask().get() == this ? state : nullptr;
}

// Falls back to the last ratio nextScene() saw once the state is gone.
QString StoryRun::aspectRatio() const { return state_ ? state_->imageAspectRatio() : lastAspectRatio_; }

void StoryRun::begin() {
  QDir().mkpath(services_.imageFolder);  // a failure shows as each scene's failed write
  // A copy taken once: index_ refers to this list for the whole run, whatever happens to the
  // director's scenes meanwhile.
  if (services_.director) scenes_ = services_.director->scenePrompts();
  if (state_) images_ = state_->generatedImageURLs();
  // nextScene() counts up before it looks, so -1 makes it begin with scene 0.
  index_ = -1;
  nextScene();
}

// Moves on to the next scene that needs an image and sends its request, or ends the run. With
// images on disk for scenes 0 and 1 of four, index_ goes from -1 over 0 and 1, and the first
// request is for scene 2.
void StoryRun::nextScene() {
  while (true) {
    ++index_;
    if (cancelled_ || index_ >= scenes_.size()) return finish();
    const ai::ScenePrompt& scene = scenes_[index_];
    if (AIBatchSheetState* state = ownState()) state->setGeneratingIndex(int(index_));
    if (state_) {
      // Read again for each scene, so an image that reached the state since the last turn counts,
      // and a ratio changed during the run applies from the next scene on.
      images_ = state_->generatedImageURLs();
      lastAspectRatio_ = state_->imageAspectRatio();
    }
    const auto known = images_.constFind(scene.id);
    // An entry in the map is not enough: if its file was deleted, the scene is generated again.
    if (known != images_.cend() && QFileInfo(*known).isFile()) continue;
    break;
  }
  seconds_ = services_.secondsNow ? services_.secondsNow() : QDateTime::currentSecsSinceEpoch();
  const ai::ScenePrompt& scene = scenes_[index_];
  const QString ratio = aspectRatio();
  // The callbacks hold a weak pointer, so a service that keeps one doesn't keep the run alive.
  // Since they also capture the bare this, the expired() test has to come before any member is
  // used.
  const auto weak = std::weak_ptr<StoryRun>(self_);
  auto answered = [this, weak](ai::ServiceResult<QByteArray> result) {
    if (weak.expired()) return;
    if (result.ok()) {
      store(std::move(result.value()), false);
    } else {
      fail(result.error().description, false);
    }
  };
  // A missing service fails this scene like any other error, and the run goes on to the next one.
  auto gone = [this](const char* which) {
    fail(QStringLiteral("The %1 service is not available.").arg(QLatin1String(which)), false);
  };
  switch (backend_) {
    case Backend::geminiImagen: {
      QList<QImage> portraits;
      if (services_.director) portraits = AIBatchSheetState::portraitsForPrompt(*services_.director, scene.prompt);
      // The square ratio is passed to Gemini as no ratio at all; the others go through as text.
      requestGemini(scene, ratio == QStringLiteral("1:1") ? std::nullopt : std::optional<QString>(ratio),
                    std::move(portraits), false);
      return;
    }
    case Backend::kolors:
    case Backend::kontextDev: {
      if (!services_.siliconFlow) return gone("SiliconFlow");
      std::optional<QImage> reference;
      // Of the two SiliconFlow models, just Kontext Dev is given a reference image: the first
      // portrait found for the prompt, if there is one.
      if (backend_ == Backend::kontextDev && services_.director) {
        const QList<QImage> portraits = AIBatchSheetState::portraitsForPrompt(*services_.director, scene.prompt);
        if (!portraits.isEmpty()) reference = portraits.front();
      }
      services_.siliconFlow->generateImage(scene.prompt,
                                           backend_ == Backend::kolors ? ai::SiliconFlowService::Model::kolors
                                                                       : ai::SiliconFlowService::Model::kontextDev,
                                           ratio, reference, std::move(answered));
      return;
    }
    case Backend::fluxDev:
    case Backend::fluxSchnell:
      if (!services_.replicate) return gone("Replicate");
      services_.replicate->generateImage(scene.prompt, backend_ == Backend::fluxSchnell, ratio, std::move(answered));
      return;
    case Backend::deepInfraFluxDev:
    case Backend::deepInfraFluxSchnell:
      if (!services_.deepInfra) return gone("DeepInfra");
      services_.deepInfra->generateImage(scene.prompt, backend_ == Backend::deepInfraFluxSchnell, ratio,
                                         std::move(answered));
      return;
  }
}

// RETRY marks the request made with a rephrased prompt and limits the detour to one. A first
// safety block leads to rephrase(), which comes back here with RETRY true; a second block then
// ends in fail().
void StoryRun::requestGemini(const ai::ScenePrompt& scene, const std::optional<QString>& ratio,
                             QList<QImage> portraits, bool retry) {
  if (!services_.gemini) return fail(QStringLiteral("The Gemini service is not available."), retry);
  const QString prompt = scene.prompt;
  const auto weak = std::weak_ptr<StoryRun>(self_);
  services_.gemini->generateImage(
      prompt, ratio, portraits,
      [this, weak, scene, ratio, portraits, retry](ai::ServiceResult<QByteArray> result) {
        if (weak.expired()) return;
        if (result.ok()) return store(std::move(result.value()), retry);
        if (!retry && result.is(ai::GeminiService::errorDomain, ai::GeminiService::imageSafety)) {
          ConsoleLog::line(QStringLiteral("🔄 Gemini Imagen: Safety block — rephrasing prompt and retrying…"));
          return rephrase(scene, ratio, portraits);
        }
        fail(result.error().description, retry);
      });
}

void StoryRun::rephrase(const ai::ScenePrompt& scene, const std::optional<QString>& ratio, QList<QImage> portraits) {
  if (!services_.gemini) return fail(QStringLiteral("The Gemini service is not available."), true);
  const auto weak = std::weak_ptr<StoryRun>(self_);
  services_.gemini->generateText(
      storyRephraseRequest(scene.prompt), ai::AIDirectorService::kModel,
      [this, weak, scene, ratio, portraits](ai::ServiceResult<QString> result) {
        if (weak.expired()) return;
        if (!result.ok()) return fail(result.error().description, true);
        const QString rephrased = result.value().trimmed();
        ConsoleLog::line(QStringLiteral("🔄 Gemini Imagen: Rephrased prompt: ") +
                         ConsoleLog::outside(ai::AIDirectorService::graphemePrefix(rephrased, 100)) +
                         QStringLiteral("…"));
        // A changed copy, so scenes_ keeps the original prompt. The result is still filed under
        // the right scene, because succeed() and fail() go by index_.
        ai::ScenePrompt retried = scene;
        retried.prompt = rephrased;
        requestGemini(retried, ratio, portraits, true);
      });
}

// Checks and writes the answer on a worker, then continues in succeed() or fail(). The values the
// worker needs are copied to locals first, so its lambda does not touch the run from another
// thread.
void StoryRun::store(QByteArray answer, bool afterRephrase) {
  struct Written {
    std::optional<QString> path;
    QString why;
  };
  const QString folder = services_.imageFolder;
  // Scene index 2 requested at second 5000 gives the stem "ai_batch_5000_2". The path is built
  // from the name createNewFile() returns, not from this stem.
  const QString stem = QStringLiteral("ai_batch_%1_%2").arg(seconds_).arg(index_);
  // Replicate's and SiliconFlow's images come through the clients' checked download, which
  // decodes them; Gemini's and DeepInfra's inline answers are only base64.
  const bool decoded = backend_ != Backend::geminiImagen && backend_ != Backend::deepInfraFluxDev &&
                       backend_ != Backend::deepInfraFluxSchnell;
  const auto weak = std::weak_ptr<StoryRun>(self_);
  Worker::run(
      this,
      [answer = std::move(answer), folder, stem, decoded](const CancelToken&) {
        Written written;
        const std::optional<QByteArray> bytes = storyImageFileBytes(answer, decoded, &written.why);
        if (!bytes) return written;
        if (const auto name = createNewFile(folder, stem, QStringLiteral(".png"), *bytes, &written.why)) {
          written.path = QDir(folder).filePath(*name);
        }
        return written;
      },
      [this, weak, afterRephrase](Written written) {
        if (weak.expired()) return;
        if (written.path) {
          succeed(*written.path, afterRephrase);
        } else {
          fail(written.why, afterRephrase);
        }
      });
}

void StoryRun::succeed(const QString& path, bool afterRephrase) {
  const ai::ScenePrompt& scene = scenes_[index_];
  images_.insert(scene.id, path);
  // A superseded run still hands over the image it paid for: the newer run then skips the scene.
  if (state_) state_->setGeneratedImageURL(scene.id, path);
  const QString name = QFileInfo(path).fileName();
  if (backend_ == Backend::geminiImagen && afterRephrase) {
    ConsoleLog::line(QStringLiteral("✅ Gemini Imagen: Retry succeeded for scene at ") + name);
  } else {
    ConsoleLog::line(storyBackendTexts(backend_).success + name);
  }
  sceneDone();
}

// Records the failure and moves on: one failed scene does not stop the batch. The failed set
// gathers every scene reported here, while the batch error holds just the latest message.
void StoryRun::fail(const QString& description, bool afterRephrase) {
  const ai::ScenePrompt& scene = scenes_[index_];
  QString line;
  QString message;
  if (backend_ == Backend::geminiImagen && afterRephrase) {
    line = QStringLiteral("❌ Gemini Imagen: Retry also failed — ");
    message = QStringLiteral("Gemini image failed after rephrase: ");
  } else {
    const StoryBackendTexts texts = storyBackendTexts(backend_);
    line = texts.failure;
    message = texts.message;
  }
  if (AIBatchSheetState* state = ownState()) {
    QSet<QUuid> failed = state->failedSceneIDs();
    failed.insert(scene.id);
    state->setFailedSceneIDs(failed);
    state->setBatchError(message + description);
  }
  ConsoleLog::line(line + ConsoleLog::outside(description));
  sceneDone();
}

void StoryRun::sceneDone() {
  // The next scene's turn comes from the event loop, so a long run never deepens the stack.
  QTimer::singleShot(0, this, [this] { nextScene(); });
}

void StoryRun::finish() {
  // Ending twice would emit ended() again, so a second call does nothing.
  if (ended_) return;
  ended_ = true;
  // The state is brought up to date before ended() is emitted, because a waiting run begins inside
  // that signal. For a superseded run ownState() is null, which leaves the newer run's generating
  // flag set.
  if (AIBatchSheetState* state = ownState()) {
    state->setGeneratingIndex(services_.director ? int(services_.director->scenePrompts().size()) : 0);
    state->setIsBatchGenerating(false);
  }
  auto keep = std::move(self_);  // this run lives until the end of this call
  emit ended();
}

// --- StoryRunner ----------------------------------------------------------------------------------

StoryRunner::StoryRunner(AIBatchSheetState& state, StoryRunServices services, QObject* parent)
    : QObject(parent), state_(state), services_(std::move(services)) {
  if (services_.imageFolder.isEmpty()) services_.imageFolder = StoryRunServices::defaultImageFolder();
}

// Resets what the sheet shows, then puts a new run in place of the current one. On quick repeated
// starts the runs form a chain: run 2 waits for run 1, begins, finds itself cancelled and ends at
// once, which lets run 3 begin.
void StoryRunner::startBatchGeneration() {
  state_.setIsBatchGenerating(true);
  state_.setBatchError(std::nullopt);
  state_.setFailedSceneIDs({});
  state_.setGeneratingIndex(0);
  auto previous = std::dynamic_pointer_cast<StoryRun>(state_.batchTask());
  if (previous && previous->hasEnded()) previous.reset();
  if (previous) previous->cancel();  // one run at a time: the new one begins once this one ended
  auto run = std::make_shared<StoryRun>(state_, services_, std::move(previous));
  // Set before start(), since ownState() compares the run with the state's task. From this line on
  // the previous run no longer reports progress or failures.
  state_.setBatchTask(run);
  run->start();
}

// The generating flag is cleared at once, without waiting for the request under way, so the sheet
// can leave its running look while the run is still winding down.
void StoryRunner::cancelBatchGeneration() {
  if (const auto& task = state_.batchTask()) task->cancel();
  state_.setIsBatchGenerating(false);
}

}  // namespace tovalen
