// Start-up, teardown, the player and its observers, and the engine's count of pending work.
#include "engine/nolt_editor_engine.h"

#include "platform/av/composition.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/av/recording_player.h"
#include "platform/system/app_paths.h"
#include "platform/system/quit_sequence.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <QPointer>

#include <atomic>

namespace tovalen {

FileChooser::~FileChooser() = default;

void FileChooser::confirmReplace(const QString&, std::function<void(bool replace)> answer) { answer(false); }
void FileChooser::chooseSaveImage(const QString&, Completion completion) { completion(std::nullopt); }
void FileChooser::chooseFolder(const QString&, const QString&, Completion completion) { completion(std::nullopt); }
ImageOnlyCompositor::~ImageOnlyCompositor() = default;

namespace {

// Headless default: every panel is cancelled.
class CancellingFileChooser : public FileChooser {
 public:
  void chooseSaveFile(const QString&, const QString&, const QString&, Completion completion) override {
    if (completion) completion(std::nullopt);
  }
  void chooseOpenFile(const QString&, const QStringList&, Completion completion) override {
    if (completion) completion(std::nullopt);
  }
};

// Image-only frames drawn by the editor's compositor, without source frames.
class EditorImageOnlyCompositor : public ImageOnlyCompositor {
 public:
  MediaResult<QImage> renderFrame(const CachedInstruction& instruction, const MediaTime& time) override {
    if (!instruction.instruction) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The frame could not be drawn."));
    const MediaResult<Frame> frame = compositor_.renderPixelBuffer(*instruction.instruction, time);
    if (!frame) return frame.error();
    return frame->toImage();
  }

 private:
  NoltVideoCompositor compositor_;
};

// Tokens of end-of-playback observers, unique in the process.
std::atomic<uint64_t> nextEndObserverToken{1};

}  // namespace

EngineServices NoltEditorEngine::withDefaults(EngineServices s) {
  if (!s.clock) s.clock = SystemClock::create();
  if (!s.makePlayer) s.makePlayer = [clock = s.clock] { return std::make_unique<RecordingPlayer>(clock); };
  if (!s.makePlayerItem) {
    s.makePlayerItem = [](const Composition& composition) { return std::make_shared<PlayerItem>(composition); };
  }
  if (!s.imageOnlyCompositor) s.imageOnlyCompositor = std::make_shared<EditorImageOnlyCompositor>();
  if (!s.fileChooser) s.fileChooser = std::make_shared<CancellingFileChooser>();
  if (!s.cacheFolder) s.cacheFolder = [] { return AppPaths::cacheFolder(); };
  // The process-wide configuration lives as long as the process: nothing to release.
  if (!s.appConfig) s.appConfig = std::shared_ptr<const AppConfigManager>(&AppConfigManager::shared(), [](const AppConfigManager*) {});
  return s;
}

NoltEditorEngine::NoltEditorEngine(EngineServices services, QObject* parent)
    : QObject(parent),
      services_(withDefaults(std::move(services))),
      autoSaveTask_(services_.clock, this),
      imagePlaybackTask_(services_.clock, this),
      textUpdateTask_(services_.clock, this) {
  undoManager_ = new UndoManager(this);
  // The end observer is installed once and follows the player through every reset; only the end
  // of the engine's own current item stops playback.
  playbackEndObserver_ = nextEndObserverToken++;
  installPlayer();
  setupTimeObserver();
  emit playbackEndObserverChanged();

  // A waiting auto-save is written at once when the program quits, before anything is waited for.
  QuitSequence::add(QuitSequence::Step::save, this, [this] { flushPendingAutoSave(); });
}

NoltEditorEngine::~NoltEditorEngine() {
  pictureChecks_.cancel();
  cancelImagePlayback();
  if (timeObserver_ && player_) player_->removeTimeObserver(*timeObserver_);
  if (playbackEndObserver_) {
    disconnect(playbackEndConnection_);
    disconnect(playbackFailureConnection_);
  }
}

void NoltEditorEngine::installPlayer() {
  std::unique_ptr<Player> made = services_.makePlayer();
  player_ = made.release();
  player_->setParent(this);
  disconnect(playbackEndConnection_);
  disconnect(playbackFailureConnection_);
  playbackEndConnection_ = connect(player_, &Player::didPlayToEnd, this, &NoltEditorEngine::handlePlaybackEnded);
  // A player that stops because its item failed no longer plays: the transport shows so.
  playbackFailureConnection_ = connect(player_, &Player::failedToPlayToEnd, this, &NoltEditorEngine::handlePlaybackEnded);
  emit playerChanged();
}

void NoltEditorEngine::startTask(std::function<void(Completion done)> work) {
  QPointer<NoltEditorEngine> self(this);
  beginWork();
  QMetaObject::invokeMethod(this, [self, work = std::move(work)] {
    if (!self) return;
    work([self] { if (self) self->endWork(); });
  }, Qt::QueuedConnection);
}

bool NoltEditorEngine::hasPendingWork() const {
  return pendingWork_ > 0 || autoSaveTask_.isPending() || textUpdateTask_.isPending();
}

}  // namespace tovalen
