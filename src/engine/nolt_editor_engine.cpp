#include "engine/nolt_editor_engine.h"

#include "platform/av/player.h"
#include "platform/av/recording_player.h"
#include "platform/system/app_paths.h"
#include "platform/system/console_log.h"
#include "platform/system/notification_center.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <chrono>

namespace tovalen {

using namespace std::chrono_literals;

FileChooser::~FileChooser() = default;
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

void fillDefaults(EngineServices& s) {
  if (!s.makePlayer) s.makePlayer = [] { return std::make_unique<RecordingPlayer>(); };
  if (!s.makePlayerItem) {
    s.makePlayerItem = [](const QList<EditorTrack>&, const MediaTime& duration) {
      return std::make_shared<RecordingPlayerItem>(duration);
    };
  }
  if (!s.fileChooser) s.fileChooser = std::make_shared<CancellingFileChooser>();
  if (!s.hostTime) {
    s.hostTime = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
  if (!s.cacheFolder) s.cacheFolder = [] { return AppPaths::cacheFolder(); };
}

}  // namespace

NoltEditorEngine::NoltEditorEngine(EngineServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      autoSaveTask_(this),
      imagePlaybackTask_(this),
      textUpdateTask_(this) {
  fillDefaults(services_);
  undoManager_ = new UndoManager(this);
  installPlayer();
  setupTimeObserver();

  // Only the end of the engine's own current item stops playback; other players in the process
  // post the same notification.
  playbackEndObserver_ = NotificationCenter::instance().addObserver(
      QString::fromLatin1(Player::kDidPlayToEndNotification), this, [this](const QVariantMap& info) {
        handlePlaybackEnded(info.value(QString::fromLatin1(Player::kItemSerialKey)).toULongLong());
      });
  emit playbackEndObserverChanged();

  // A waiting auto-save is written at once when the program quits.
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &NoltEditorEngine::flushPendingAutoSave);
  }
}

NoltEditorEngine::~NoltEditorEngine() {
  cancelImagePlayback();
  if (timeObserver_ && player_) player_->removeTimeObserver(*timeObserver_);
  if (playbackEndObserver_) NotificationCenter::instance().removeObserver(*playbackEndObserver_);
}

void NoltEditorEngine::installPlayer() {
  std::unique_ptr<Player> made = services_.makePlayer();
  player_ = made.release();
  player_->setParent(this);
}

void NoltEditorEngine::setupTimeObserver() {
  QPointer<NoltEditorEngine> self(this);
  timeObserver_ = player_->addPeriodicTimeObserver(MediaTime::make(1, 30), [self](const MediaTime& t) {
    if (self) self->handlePeriodicTimeUpdate(t);
  });
  emit timeObserverChanged();
}

void NoltEditorEngine::handlePeriodicTimeUpdate(const MediaTime& time) {
  if (!isPlaying_ || isScrubbing_) return;
  setCurrentTime(time);
}

void NoltEditorEngine::handlePlaybackEnded(uint64_t itemSerial) {
  const auto item = player_ ? player_->currentItem() : nullptr;
  if (!item || item->serial() != itemSerial) return;
  cancelImagePlayback();
  setIsPlaying(false);
}

// --- Setters -----------------------------------------------------------------------------------

void NoltEditorEngine::setIsTrackingModeActive(bool v) { store(isTrackingModeActive_, v, &NoltEditorEngine::isTrackingModeActiveChanged); }
void NoltEditorEngine::setActiveTrackingROI(const QRectF& v) { store(activeTrackingROI_, v, &NoltEditorEngine::activeTrackingROIChanged); }
void NoltEditorEngine::setTrackingDuration(double v) { store(trackingDuration_, v, &NoltEditorEngine::trackingDurationChanged); }
void NoltEditorEngine::setCurrentProjectURL(std::optional<QUrl> v) { store(currentProjectURL_, std::move(v), &NoltEditorEngine::currentProjectURLChanged); }
void NoltEditorEngine::setIsPortraitMode(bool v) { store(isPortraitMode_, v, &NoltEditorEngine::isPortraitModeChanged); }
void NoltEditorEngine::setProjectFPS(int32_t v) { store(projectFPS_, v, &NoltEditorEngine::projectFPSChanged); }
void NoltEditorEngine::setActiveProxyURLs(QSet<QUrl> v) { store(activeProxyURLs_, std::move(v), &NoltEditorEngine::activeProxyURLsChanged); }
void NoltEditorEngine::setMasterDuration(const MediaTime& v) { store(masterDuration_, v, &NoltEditorEngine::masterDurationChanged); }
void NoltEditorEngine::setCurrentTime(const MediaTime& v) { store(currentTime_, v, &NoltEditorEngine::currentTimeChanged); }
void NoltEditorEngine::setIsScrubbing(bool v) { store(isScrubbing_, v, &NoltEditorEngine::isScrubbingChanged); }
void NoltEditorEngine::setSelectedTrackIDs(QSet<QUuid> v) { store(selectedTrackIDs_, std::move(v), &NoltEditorEngine::selectedTrackIDsChanged); }
void NoltEditorEngine::setAudioTrackMap(QHash<QUuid, int32_t> v) { store(audioTrackMap_, std::move(v), &NoltEditorEngine::audioTrackMapChanged); }
void NoltEditorEngine::setIsPlaying(bool v) { store(isPlaying_, v, &NoltEditorEngine::isPlayingChanged); }
void NoltEditorEngine::setCachedInstructions(std::vector<CachedInstruction> v) { store(cachedInstructions_, std::move(v), &NoltEditorEngine::cachedInstructionsChanged); }
void NoltEditorEngine::setCompositionError(std::optional<QString> v) { store(compositionError_, std::move(v), &NoltEditorEngine::compositionErrorChanged); }
void NoltEditorEngine::setIsSnapEnabled(bool v) { store(isSnapEnabled_, v, &NoltEditorEngine::isSnapEnabledChanged); }
void NoltEditorEngine::setHasUnsavedChanges(bool v) { store(hasUnsavedChanges_, v, &NoltEditorEngine::hasUnsavedChangesChanged); }
void NoltEditorEngine::setJklRate(float v) { store(jklRate_, v, &NoltEditorEngine::jklRateChanged); }
void NoltEditorEngine::setCopiedImageURL(std::optional<QUrl> v) { store(copiedImageURL_, std::move(v), &NoltEditorEngine::copiedImageURLChanged); }

void NoltEditorEngine::setImageOnlyFrame(std::optional<QImage> v) {
  // Frames compare as image objects, not pixel by pixel: every new render is a new frame for the
  // observers, and a full-size frame is never compared byte for byte on the main thread.
  const bool same = imageOnlyFrame_.has_value() == v.has_value() &&
                    (!v || imageOnlyFrame_->cacheKey() == v->cacheKey());
  imageOnlyFrame_ = std::move(v);
  if (!same) emit imageOnlyFrameChanged();
}

void NoltEditorEngine::setTracks(QList<EditorTrack> v) {
  tracks_ = std::move(v);
  emit tracksChanged();
}

void NoltEditorEngine::editTracks(const std::function<void(QList<EditorTrack>&)>& edit) {
  edit(tracks_);
  emit tracksChanged();
}

void NoltEditorEngine::setMarkers(QList<TimelineMarker> v) {
  markers_ = std::move(v);
  emit markersChanged();
}

void NoltEditorEngine::setSelectedTrackID(std::optional<QUuid> v) {
  store(selectedTrackID_, v, &NoltEditorEngine::selectedTrackIDChanged);
  setSelectedTrackIDs(v ? QSet<QUuid>{*v} : QSet<QUuid>{});
}

bool NoltEditorEngine::isAutoSavePending() const { return autoSaveTask_.isPending(); }
bool NoltEditorEngine::isImagePlaybackRunning() const { return imagePlaybackTask_.isPending(); }

bool NoltEditorEngine::hasPendingWork() const {
  return pendingWork_ > 0 || autoSaveTask_.isPending() || textUpdateTask_.isPending();
}

// --- Undo and the timeline length --------------------------------------------------------------

void NoltEditorEngine::pushUndo(const QString& actionName) {
  if (!hasUnsavedChanges_) setHasUnsavedChanges(true);
  // QList shares its storage with the engine's list until the next write: no copy here.
  const QList<EditorTrack> tracks = tracks_;
  const std::optional<QUuid> selected = selectedTrackID_;
  const MediaTime duration = masterDuration_;
  QPointer<NoltEditorEngine> self(this);
  undoManager_->registerUndo([self, actionName, tracks, selected, duration] {
    if (self) self->restoreUndoSnapshot(actionName, tracks, selected, duration);
  });
  undoManager_->setActionName(actionName);
  autoSaveTask_.cancel();
  autoSaveTask_.start(3000ms, [this] { autoSave(); });
  emit autoSaveTaskChanged();
}

void NoltEditorEngine::restoreUndoSnapshot(const QString& actionName, const QList<EditorTrack>& tracks,
                                           const std::optional<QUuid>& selectedTrackID,
                                           const MediaTime& masterDuration) {
  pushUndo(actionName);
  setTracks(tracks);
  setSelectedTrackID(selectedTrackID);
  setMasterDuration(masterDuration);
  updateMasterDuration();
  QPointer<NoltEditorEngine> self(this);
  beginWork();
  QMetaObject::invokeMethod(this, [self] {
    if (!self) return;
    self->refreshAudioMix();
    self->rebuildComposition([self] { if (self) self->endWork(); });
  }, Qt::QueuedConnection);
}

void NoltEditorEngine::updateMasterDuration() {
  MediaTime longest = MediaTime::make(0, 600);
  for (const EditorTrack& track : std::as_const(tracks_)) {
    const MediaTime end = track.endTimeInTimeline().convertScale(600);
    if (end > longest) longest = end;
  }
  setMasterDuration(longest);
}

void NoltEditorEngine::refreshAudioMix() {
  // The player items made so far carry no audio mix; the media composition brings one.
}

void NoltEditorEngine::toggleOutputPreview() {
  isOutputPreview_ = !isOutputPreview_;
  emit isOutputPreviewChanged();
  QPointer<NoltEditorEngine> self(this);
  beginWork();
  QMetaObject::invokeMethod(this, [self] {
    if (self) self->rebuildComposition([self] { if (self) self->endWork(); });
  }, Qt::QueuedConnection);
}

// --- Composition -------------------------------------------------------------------------------

void NoltEditorEngine::rebuildComposition(Completion done) {
  setCompositionError(std::nullopt);
  ++rebuildReentrancyCounter_;
  emit rebuildReentrancyCounterChanged();
  const int64_t generation = rebuildReentrancyCounter_;
  beginWork();
  QPointer<NoltEditorEngine> self(this);
  // Each request sleeps on its own; only the newest generation goes on after the sleep.
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [self, timer, generation, done] {
    timer->deleteLater();
    if (!self) return;
    if (generation != self->rebuildReentrancyCounter_) {
      self->endWork();
      if (done) done();
      return;
    }
    auto item = self->services_.makePlayerItem(self->tracks_, self->masterDuration_);
    self->setAudioTrackMap({});
    self->setCachedInstructions({});
    const bool wasPlaying = self->isPlaying_;
    const MediaTime playhead = self->currentTime_;
    QPointer<Player> handedTo(self->player_);
    self->player_->replaceCurrentItem(std::move(item));
    self->seek(playhead, [self, done, wasPlaying, handedTo] {
      if (!self) return;
      // Playback that ran before the rebuild runs on, at normal speed. A reset during the seek
      // has put a new, empty player in place: starting that one would make its next item play
      // while the engine shows itself stopped.
      if (wasPlaying && handedTo && handedTo == self->player_) self->player_->play();
      self->endWork();
      if (done) done();
    });
  });
  timer->start(scaledDelay(50ms));
}

void NoltEditorEngine::scheduleDebouncedRebuild() {
  textUpdateTask_.cancel();
  QPointer<NoltEditorEngine> self(this);
  textUpdateTask_.start(300ms, [self] {
    if (!self) return;
    self->beginWork();
    self->rebuildComposition([self] { if (self) self->endWork(); });
  });
  emit textUpdateTaskChanged();
}

// --- Reset -------------------------------------------------------------------------------------

void NoltEditorEngine::resetProject() {
  ++rebuildReentrancyCounter_;
  emit rebuildReentrancyCounterChanged();
  setIsPlaying(false);

  // The old player is wound down off the main thread; it is deleted back on its own thread.
  Player* old = player_;
  old->setParent(nullptr);
  QThreadPool::globalInstance()->start([old] {
    old->stopAndRelease();
    old->deleteLater();
  });
  timeObserver_.reset();
  emit timeObserverChanged();
  installPlayer();
  setupTimeObserver();

  setTracks({});
  audioTrackMap_.clear();
  emit audioTrackMapChanged();
  setCurrentTime(MediaTime::zero());
  setSelectedTrackID(std::nullopt);
  setCurrentProjectURL(std::nullopt);
  setIsPortraitMode(false);
  setProjectFPS(30);
  setMasterDuration(MediaTime::zero());
  setIsScrubbing(false);
  undoManager_->removeAllActions();

  const QSet<QUrl> proxies = activeProxyURLs_;
  QThreadPool::globalInstance()->start([proxies] {
    for (const QUrl& url : proxies) {
      if (url.isLocalFile()) QFile::remove(url.toLocalFile());  // failures are ignored
    }
  });
  activeSecurityScopedURLs_.clear();
  emit activeSecurityScopedURLsChanged();
  activeProxyURLs_.clear();
  emit activeProxyURLsChanged();

  // The wiped project must not come back as a recovery file from an auto-save still waiting.
  if (autoSaveTask_.isPending()) {
    autoSaveTask_.cancel();
    emit autoSaveTaskChanged();
  }
  deleteAutoSaveFile();
  ConsoleLog::line(QStringLiteral("📁 Engine: Project completely wiped and reset to clean slate."));
}

}  // namespace tovalen
