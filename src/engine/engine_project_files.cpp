// Project documents: save, save-as, auto-save, open with repair, recovery, and the reset to an
// empty project.
//
// Every document write replaces its file atomically (a failed write leaves the old file whole),
// and saves and opening share one bound on a document's size: a project too large to open again
// is refused by save, save-as and the auto-save alike, with the reason, before any file is touched.
#include "engine/nolt_editor_engine.h"

#include "engine/media_check.h"
#include "engine/proxy_generator.h"
#include "engine/track_manifest_conversion.h"
#include "model/project_document.h"
#include "platform/av/player.h"
#include "platform/system/atomic_file.h"
#include "platform/system/console_log.h"
#include "platform/system/file_saves.h"
#include "platform/system/regular_file.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tovalen {

using namespace std::chrono_literals;

namespace {
const QString kRecoveryFileName = QStringLiteral("Recovery.nolt");
// A recovery file that did not load is kept under the first free name of this series.
const QString kUnreadableRecoveryStem = QStringLiteral("Recovery-unreadable");
constexpr auto kOpenPanelDelay = 300ms;

QString pathOf(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }
}  // namespace

void NoltEditorEngine::setCurrentProjectURL(std::optional<QUrl> v) { store(currentProjectURL_, std::move(v), &NoltEditorEngine::currentProjectURLChanged); }
void NoltEditorEngine::setActiveProxyURLs(QSet<QUrl> v) { store(activeProxyURLs_, std::move(v), &NoltEditorEngine::activeProxyURLsChanged); }

NoltProjectManifest NoltEditorEngine::makeProjectManifest() const {
  NoltProjectManifest manifest;
  BookmarkCache cache;
  manifest.tracks.reserve(tracks_.size());
  for (const EditorTrack& track : std::as_const(tracks_)) manifest.tracks.append(makeTrackManifest(track, cache));
  manifest.version = 1;
  manifest.projectType = QStringLiteral("video");
  manifest.isPortraitMode = isPortraitMode_;
  manifest.projectFPS = projectFPS_;
  return manifest;
}

bool NoltEditorEngine::writeDocument(const QString& path, QString* error) const {
  std::string text;
  try {
    // A project larger than opening reads is refused here, before its file is touched.
    text = makeProjectManifest().encodeText(services_.maxProjectDocumentBytes);
  } catch (const JsonCodingError& e) {
    if (error) *error = e.description();
    return false;
  }
  // Written from the text as it is: a large project's tens of megabytes are not copied again.
  return AtomicFile::write(path, QByteArray::fromRawData(text.data(), qsizetype(text.size())), error);
}

void NoltEditorEngine::finishSave(const QString& path) {
  setHasUnsavedChanges(false);
  // The saved project is the newest copy; a waiting auto-save would only bring back a recovery
  // file for work that is already safe.
  cancelPendingAutoSave();
  deleteAutoSaveFile();
  if (services_.registerProjectMedia) {
    const QString cacheFolder = QDir::cleanPath(services_.cacheFolder());
    QStringList cacheFiles;
    for (const EditorTrack& t : std::as_const(tracks_)) {
      for (const auto& url : {t.assetURL, t.proxyURL, t.imageURL}) {
        if (!url || !url->isLocalFile()) continue;
        const QString file = QDir::cleanPath(url->toLocalFile());
        if (file.startsWith(cacheFolder + QLatin1Char('/')) && !cacheFiles.contains(file)) cacheFiles.append(file);
      }
    }
    services_.registerProjectMedia(path, cacheFiles);
  }
}

void NoltEditorEngine::saveProject(SaveCompletion completion) {
  if (!currentProjectURL_) {
    saveProjectAs(std::move(completion));
    return;
  }
  const QString path = pathOf(*currentProjectURL_);
  QString error;
  lastSaveError_.clear();
  if (!writeDocument(path, &error)) {
    ConsoleLog::line(QStringLiteral("⚠️ Failed to save project: ") + ConsoleLog::outside(error));
    lastSaveError_ = error;
    if (completion) completion(false);
    return;
  }
  ConsoleLog::line(QStringLiteral("✅ Project saved to ") + ConsoleLog::outside(path));
  finishSave(path);
  if (completion) completion(true);
}

void NoltEditorEngine::saveProjectAs(SaveCompletion completion) {
  QPointer<NoltEditorEngine> self(this);
  QTimer::singleShot(0, this, [self, completion] {
    if (!self) return;
    const QString preset = self->currentProjectURL_ ? QFileInfo(pathOf(*self->currentProjectURL_)).fileName()
                                                    : QStringLiteral("MyProject.nolt");
    self->services_.fileChooser->chooseSaveFile(
        preset, QStringLiteral("Save your Tovalen project"), QStringLiteral("nolt"),
        [self, completion](std::optional<QString> chosen) {
          if (!self) return;
          self->lastSaveError_.clear();
          if (!chosen || chosen->isEmpty()) {
            if (completion) completion(false);
            return;
          }
          const QString panelPath = QFileInfo(*chosen).absoluteFilePath();
          const QString path = projectPathWithExtension(panelPath);
          // The panel confirmed replacing the name it showed, not the one with the extension.
          if (path != panelPath && QFileInfo::exists(path)) {
            self->services_.fileChooser->confirmReplace(path, [self, completion, path](bool replace) {
              if (!self) return;
              if (!replace) {
                if (completion) completion(false);
                return;
              }
              self->writeProjectAs(path, completion);
            });
            return;
          }
          self->writeProjectAs(path, completion);
        });
  });
}

void NoltEditorEngine::writeProjectAs(const QString& path, const SaveCompletion& completion) {
  QString error;
  if (!writeDocument(path, &error)) {
    ConsoleLog::line(QStringLiteral("⚠️ Failed to save project: ") + ConsoleLog::outside(error));
    lastSaveError_ = error;
    if (completion) completion(false);
    return;
  }
  setCurrentProjectURL(QUrl::fromLocalFile(path));
  finishSave(path);
  ConsoleLog::line(QStringLiteral("✅ Project saved successfully to ") + ConsoleLog::outside(path));
  if (completion) completion(true);
}

QString projectPathWithExtension(const QString& path) {
  // "Backup.NOLT" is a project already (the window's drop takes it as one): no second extension.
  if (QFileInfo(path).suffix().compare(QLatin1String("nolt"), Qt::CaseInsensitive) == 0) return path;
  return path + QStringLiteral(".nolt");
}

QString NoltEditorEngine::autoSaveFilePath() const {
  return QDir(services_.cacheFolder()).filePath(kRecoveryFileName);
}

void NoltEditorEngine::autoSave() {
  // Nothing unsaved (a save or reset came after the edit): the recovery file would be stale.
  if (!hasUnsavedChanges_) return;
  // The window is asking whether to recover the file that is there now: keep it as it is, and say
  // so (the line is what shows, from outside, that the auto-save came due and held).
  if (autoSaveHeld_) {
    ConsoleLog::line(QStringLiteral("⏸️ Auto-Save held while the recovery prompt waits"));
    return;
  }
  QString error;
  if (!writeDocument(autoSaveFilePath(), &error)) {
    ConsoleLog::line(QStringLiteral("⚠️ Auto-Save failed: ") + ConsoleLog::outside(error));
  }
}

void NoltEditorEngine::deleteAutoSaveFile() { QFile::remove(autoSaveFilePath()); }

void NoltEditorEngine::cancelPendingAutoSave() {
  if (!autoSaveTask_.isPending()) return;
  autoSaveTask_.cancel();
  emit autoSaveTaskChanged();
}

void NoltEditorEngine::flushPendingAutoSave() {
  if (!autoSaveTask_.isPending()) return;
  cancelPendingAutoSave();
  autoSave();
}

void NoltEditorEngine::openProject() {
  if (isProjectPanelOpen_) return;
  store(isProjectPanelOpen_, true, &NoltEditorEngine::isProjectPanelOpenChanged);
  QPointer<NoltEditorEngine> self(this);
  clock().startTimer(kOpenPanelDelay, [self] {
    if (!self) return;
    self->services_.fileChooser->chooseOpenFile(
        QStringLiteral("Open a Tovalen project"), {QStringLiteral("nolt"), QStringLiteral("noltproject")},
        [self](std::optional<QString> chosen) {
          if (!self) return;
          self->store(self->isProjectPanelOpen_, false, &NoltEditorEngine::isProjectPanelOpenChanged);
          if (chosen && !chosen->isEmpty()) self->loadProject(QUrl::fromLocalFile(*chosen));
        });
  });
}

bool NoltEditorEngine::loadProject(const QUrl& url) { return !loadProjectFile(pathOf(url), false); }

std::optional<QString> NoltEditorEngine::loadProjectFile(const QString& path, bool isRecovery) {
  // 1. Read and decode; nothing changes on failure. Each track becomes its EditorTrack as soon as
  // it is read; nothing outside the document is looked up before the whole of it has read.
  NoltProjectManifest manifest;
  ProjectLoader loader;
  {
    // Only a regular file within the reader's cap is read: a FIFO would block here, a device or a
    // huge file would be read whole before the decoder refused it.
    QByteArray bytes;
    if (std::optional<QString> refusal = RegularFile::read(path, services_.maxProjectDocumentBytes, &bytes)) {
      ConsoleLog::line(QStringLiteral("⚠️ Failed to load project: ") + ConsoleLog::outside(*refusal));
      return refusal;
    }
    try {
      manifest = NoltProjectManifest::decode(
          bytes, [&loader](qsizetype count) { loader.reserve(count); },
          [&loader](TrackManifest&& record) { loader.read(std::move(record)); },
          JsonLimits{services_.maxProjectDocumentBytes});
    } catch (const JsonCodingError& e) {
      ConsoleLog::line(QStringLiteral("⚠️ Failed to load project: ") + ConsoleLog::outside(e.description()));
      return e.description();
    }
  }

  // 2. A document of the companion audio editor is refused.
  if (manifest.projectType && *manifest.projectType == QStringLiteral("audio")) {
    const QString refusal = QStringLiteral("This is a Tovalen Audio project. Please open it in Tovalen Audio.");
    ConsoleLog::line(QStringLiteral("⚠️ This is a Tovalen Audio project. Open it in Tovalen Audio."));
    if (!isRecovery) {
      QPointer<NoltEditorEngine> self(this);
      QTimer::singleShot(0, this, [self, refusal] {
        if (self && self->services_.showAlert) self->services_.showAlert(QStringLiteral("Audio Project"), refusal);
      });
    }
    return refusal;
  }

  // 3-4. Aspect and conformed frame rate.
  setIsPortraitMode(manifest.isPortraitMode);
  setProjectFPS(conformedFrameRate(manifest.projectFPS));

  // 5-14. Tracks, with bookmark resolution and the ghost-track sanitizer.
  loader.onAccessStarted = [this](const QUrl& file) {
    activeSecurityScopedURLs_.append(file);
    emit activeSecurityScopedURLsChanged();
  };
  QList<EditorTrack> loaded = loader.finish();

  // 15-16. Broken links and float-drift gaps.
  repairTracks(loaded);

  // 17. Apply. Undo must never carry the previous project's tracks into this one, and proxies of
  // its clips are not made; the files its item was built from are no longer looked at (the new
  // item reads every file anew).
  cancelProxyJobs();
  forgetItemSources();
  setTracks(std::move(loaded));
  setCurrentProjectURL(QUrl::fromLocalFile(path));
  updateMasterDuration();
  undoManager_->removeAllActions();
  startRebuild();
  reportUnreadableMedia();
  // Proxies the document names that are not here (a project from another folder or machine) are
  // made anew, as after an import; those that are here are checked against their files as the
  // rebuild plays them.
  for (const QUrl& source : loader.sourcesWithoutProxy()) remakeProxy(source);

  // 18. Refresh stale bookmarks by saving, except for the recovery file: that save would delete
  // the only copy of the unsaved work.
  if (loader.needsResave() && !isRecovery) {
    saveProject([](bool saved) {
      if (saved) ConsoleLog::line(QStringLiteral("✅ Stale bookmarks refreshed and project re-saved."));
    });
  }

  ConsoleLog::line(QStringLiteral("✅ Project loaded successfully from ") + ConsoleLog::outside(path));
  return std::nullopt;
}

void NoltEditorEngine::reportUnreadableMedia() {
  const int64_t opening = ++projectsOpened_;
  // Queued behind the rebuild, which clears the banner as it begins.
  startTask([this, opening](Completion done) {
    MediaCheckScope everything;
    everything.everyTrack = true;
    Worker::run(
        this, [tracks = tracks_, everything](const CancelToken&) { return findUnreadableMedia(tracks, everything); },
        [this, opening, done](const QList<UnreadableMedia>& unreadable) {
          if (opening == projectsOpened_ && !unreadable.isEmpty()) {
            const QString text = unreadableMediaText(unreadable);
            ConsoleLog::line(QStringLiteral("⚠️ Engine: ") + QString::number(unreadable.size()) +
                             (unreadable.size() == 1 ? QStringLiteral(" clip has") : QStringLiteral(" clips have")) +
                             QStringLiteral(" media that cannot be read. ") + ConsoleLog::outside(text));
            setCompositionError(text);
          }
          done();
        });
  });
}

void NoltEditorEngine::recoverAutoSave() {
  if (const std::optional<QString> failure = loadProjectFile(autoSaveFilePath(), true)) {
    keepUnreadableRecoveryFile(*failure);
    return;
  }
  setCurrentProjectURL(std::nullopt);
  // The recovered work exists only in the recovery file until the user saves it.
  setHasUnsavedChanges(true);
  ConsoleLog::line(QStringLiteral("🚑 Project recovered from Auto-Save!"));
}

void NoltEditorEngine::keepUnreadableRecoveryFile(const QString& reason) {
  QString text = QStringLiteral("The auto-saved project could not be read: ") + reason;
  // The file may still hold the only copy of the work (a document cut short can be mended by
  // hand): the next auto-save must not write over it, and nothing deletes it.
  const QString path = autoSaveFilePath();
  QFileInfo file(path);
  if (file.exists() || file.isSymLink()) {
    const QString folder = file.absolutePath();
    QString why;
    if (const std::optional<QString> name =
            moveToNewName(path, folder, kUnreadableRecoveryStem, QStringLiteral(".nolt"), &why)) {
      const QString kept = QDir(folder).filePath(*name);
      ConsoleLog::line(QStringLiteral("📦 Unreadable recovery file kept as ") + ConsoleLog::outside(kept));
      text += QStringLiteral("\n\nThe file was kept as \"") + *name + QStringLiteral("\" in ") +
              QDir::toNativeSeparators(folder) + QLatin1Char('.');
    } else {
      ConsoleLog::line(QStringLiteral("⚠️ Unreadable recovery file could not be moved aside: ") +
                       ConsoleLog::outside(why));
      text += QStringLiteral("\n\nThe file could not be moved aside: ") + why;
    }
  }
  if (services_.showAlert) services_.showAlert(QStringLiteral("Project Not Recovered"), text);
}

void NoltEditorEngine::resetProject() {
  ++projectsOpened_;
  ++rebuildReentrancyCounter_;
  emit rebuildReentrancyCounterChanged();
  setIsPlaying(false);

  // The old player is wound down off the main thread; it is deleted back on its own thread. Its
  // end no longer concerns the engine.
  disconnect(playbackEndConnection_);
  disconnect(playbackFailureConnection_);
  Player* old = player_;
  old->setParent(nullptr);
  startInPool(nullptr, [old] {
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

  cancelProxyJobs();
  const QSet<QUrl> proxies = activeProxyURLs_;
  startInPool(nullptr, [proxies] {
    for (const QUrl& url : proxies) ProxyGenerator::removeProxy(url);  // failures are ignored
  });
  activeSecurityScopedURLs_.clear();
  emit activeSecurityScopedURLsChanged();
  activeProxyURLs_.clear();
  emit activeProxyURLsChanged();
  // The files of the old project's item are no longer read or watched.
  forgetItemSources();

  // The wiped project must not come back as a recovery file from an auto-save still waiting.
  cancelPendingAutoSave();
  deleteAutoSaveFile();
  ConsoleLog::line(QStringLiteral("📁 Engine: Project completely wiped and reset to clean slate."));
}

}  // namespace tovalen
