// Sources that change under the project: a file replaced, rewritten or shortened while the
// project is open, or between sessions, is read as it is now, and nothing made of it before (a
// proxy, the probe, waveform levels, thumbnails, decoded pictures) stands for it any longer.
//
// Each of those records the file it was made from (file_identity.h) and is used only while the
// file matches the record, which costs a stat. Here the engine keeps the record of the files its
// current item was built from, looks at them again before an export or a still frame is drawn
// and whenever something changes in their folders, and rebuilds when one changed: the rebuild
// reads the new file, drops a proxy that no longer stands for its file (the clip plays the file
// itself while a new proxy is made in the background, as after an import), and the timeline's
// strips are loaded again (sourceFilesChanged). A constant-frame-rate copy stands for the user's
// file in the same way: the rebuild records the file as the copy records it, and a copy that no
// longer stands for its file, or is gone, is dropped: its clips play the file, which gets a new
// proxy and, when it needs one, a new copy, as after an import.
#include "engine/nolt_editor_engine.h"

#include "engine/proxy_generator.h"
#include "platform/av/asset.h"
#include "platform/image/image_file.h"
#include "platform/system/app_config_manager.h"
#include "platform/system/console_log.h"
#include "platform/system/worker.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tovalen {

using namespace std::chrono_literals;

namespace {

// How long the folders must stay quiet before their files are looked at: a file being written
// changes many times, and is read once it is whole. A folder that never stays quiet (another
// program recording into it) has them looked at this often all the same.
constexpr auto kWatchSettle = 300ms;
constexpr auto kWatchLongestWait = 2000ms;

QList<QUrl> fileURLs(const QStringList& paths) {
  QList<QUrl> urls;
  urls.reserve(paths.size());
  for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
  return urls;
}

}  // namespace

QStringList NoltEditorEngine::changedFiles(const QHash<QString, FileIdentity>& files) {
  QStringList changed;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    if (!it->matches(it.key())) changed.append(it.key());
  }
  changed.sort();
  return changed;
}

void NoltEditorEngine::noteChangedSources(const QStringList& paths, Completion rebuilt) {
  QStringList names;
  for (const QString& path : paths) names.append(ConsoleLog::outside(QFileInfo(path).fileName()));
  ConsoleLog::line(QStringLiteral("🔄 Engine: ") + names.join(QStringLiteral(", ")) +
                   QStringLiteral(" changed on disk — reading it anew."));
  emit sourceFilesChanged(fileURLs(paths));
  ++queuedRebuilds_;
  startTask([this, rebuilt = std::move(rebuilt)](Completion done) {
    --queuedRebuilds_;
    rebuildComposition([done, rebuilt] {
      done();
      if (rebuilt) rebuilt();
    });
  });
}

void NoltEditorEngine::dropStaleProxy(const QUrl& proxyURL, const QUrl& sourceURL, bool recorded) {
  bool played = false;
  for (const EditorTrack& t : std::as_const(tracks_)) played = played || t.proxyURL == proxyURL;
  if (!played) return;  // dropped already (another clip of this rebuild found it)
  ConsoleLog::line(QStringLiteral("🔄 Engine: ") + ConsoleLog::outside(sourceURL.fileName()) +
                   QStringLiteral(" is not the file its proxy was made from — the clip plays the file while a new proxy is made."));
  // Not an edit: no undo step, and the project is not marked as changed (as when a proxy comes).
  editTracks([&proxyURL](QList<EditorTrack>& list) {
    for (EditorTrack& t : list) {
      if (t.proxyURL == proxyURL) t.proxyURL.reset();
    }
  });
  if (activeProxyURLs_.contains(proxyURL)) {
    QSet<QUrl> proxies = activeProxyURLs_;
    proxies.remove(proxyURL);
    setActiveProxyURLs(std::move(proxies));
  }
  // Of no use to any clip any more: its file goes, when it is a proxy at all (removeProxy leaves
  // anything but the program's own proxies alone).
  if (recorded) startInPool(nullptr, [proxyURL] { ProxyGenerator::removeProxy(proxyURL); });
  remakeProxy(sourceURL);
}

void NoltEditorEngine::remakeProxy(const QUrl& sourceURL) {
  if (proxiesUnderWay_.value(sourceURL, -1) == projectsOpened_) return;
  // A file that is not there has no proxy to make; the clip is reported as missing.
  const std::optional<QString> path = localPathForURL(sourceURL);
  if (!path || !FileIdentity::statOf(*path)) return;
  QList<QUuid> clips;
  for (const EditorTrack& t : std::as_const(tracks_)) {
    if (t.assetURL == sourceURL) clips.append(t.id());
  }
  if (clips.isEmpty()) return;
  proxiesUnderWay_.insert(sourceURL, projectsOpened_);
  generateProResProxy(sourceURL, clips);
}

void NoltEditorEngine::dropStaleCopy(const QUrl& copyURL, const QUrl& sourceURL, bool copyMissing) {
  QList<QUuid> clips;
  for (const EditorTrack& t : std::as_const(tracks_)) {
    if (t.assetURL == copyURL && t.originalSourceURL == sourceURL) clips.append(t.id());
  }
  if (clips.isEmpty()) return;  // dropped already (another rebuild found it)
  const QString name = ConsoleLog::outside(sourceURL.fileName());
  ConsoleLog::line(copyMissing ? QStringLiteral("🔄 Engine: The constant-frame-rate copy ") + ConsoleLog::outside(copyURL.fileName()) +
                                     QStringLiteral(" of ") + name + QStringLiteral(" cannot be read — the clip plays the file itself.")
                               : QStringLiteral("🔄 Engine: ") + name +
                                     QStringLiteral(" is not the file its constant-frame-rate copy was made from — the clip plays the file itself."));
  // Not an edit, as the swap was none: no undo step, and the project is not marked as changed. A
  // proxy of the copy stands for the copy, not for the file.
  editTracks([&copyURL, &sourceURL](QList<EditorTrack>& list) {
    for (EditorTrack& t : list) {
      if (t.assetURL != copyURL || t.originalSourceURL != sourceURL) continue;
      t.assetURL = sourceURL;
      t.originalSourceURL.reset();
      t.originalFileName.reset();
      t.proxyURL.reset();
    }
  });
  remakeProxy(sourceURL);
  remakeCopy(sourceURL, clips);
}

void NoltEditorEngine::remakeCopy(const QUrl& sourceURL, const QList<QUuid>& clipIDs) {
  if (!services_.mediaOptimizer || !services_.appConfig->enableMediaOptimization()) return;
  if (copiesUnderWay_.value(sourceURL, -1) == projectsOpened_) return;
  const std::optional<QString> path = localPathForURL(sourceURL);
  if (!path || !FileIdentity::statOf(*path)) return;
  // The analysis is made for the first video clip, as an import makes it; the others follow it.
  CopyTask task;
  for (const QUuid& id : clipIDs) {
    const auto clip = std::find_if(tracks_.cbegin(), tracks_.cend(), [&id](const EditorTrack& t) { return t.id() == id; });
    if (clip == tracks_.cend() || clip->assetURL != sourceURL) continue;
    if (task.clipID.isNull() && clip->isVideoClip()) {
      task.clipID = id;
    } else {
      task.others.append(id);
    }
  }
  if (task.clipID.isNull()) return;
  task.sourceURL = sourceURL;
  task.limit = services_.appConfig->maxAutoTranscodeSizeBytes();
  task.project = projectsOpened_;
  copiesUnderWay_.insert(sourceURL, projectsOpened_);
  analyzeForCopy(Asset::create(sourceURL), std::move(task));
}

void NoltEditorEngine::recordItemSources(QHash<QString, FileIdentity> files, const QStringList& images) {
  // A file the last item read that this one read anew: what was made of it is made again.
  QStringList changed;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const auto before = itemSources_.constFind(it.key());
    if (before != itemSources_.cend() && !before->sameBytesAs(*it)) changed.append(it.key());
  }
  itemSources_ = std::move(files);
  itemImages_ = QStringList(images);
  itemImages_.removeDuplicates();
  if (!changed.isEmpty()) {
    changed.sort();
    emit sourceFilesChanged(fileURLs(changed));
  }

  // Each file is watched (a change in place) and its folder (a file moved or copied over it).
  QSet<QString> wanted;
  for (auto it = itemSources_.cbegin(); it != itemSources_.cend(); ++it) wanted << it.key() << QFileInfo(it.key()).path();
  for (const QString& image : std::as_const(itemImages_)) wanted << image << QFileInfo(image).path();
  if (!sourceWatcher_) {
    if (wanted.isEmpty()) return;
    sourceWatcher_ = new QFileSystemWatcher(this);
    const auto changedOnDisk = [this] {
      // Once the folders have been quiet for a moment, however many changes came meanwhile.
      if (watchTimer_) {
        if (clock().now() - watchFirstChange_ >= kWatchLongestWait) return;  // it runs soon
        clock().cancelTimer(watchTimer_);
      } else {
        watchFirstChange_ = clock().now();
      }
      QPointer<NoltEditorEngine> self(this);
      const Clock::Duration waited = clock().now() - watchFirstChange_;
      watchTimer_ = clock().startTimer(std::min<Clock::Duration>(kWatchSettle, kWatchLongestWait - waited), [self] {
        if (!self) return;
        self->watchTimer_ = 0;
        self->checkWatchedSources();
      });
    };
    connect(sourceWatcher_, &QFileSystemWatcher::fileChanged, this, changedOnDisk);
    connect(sourceWatcher_, &QFileSystemWatcher::directoryChanged, this, changedOnDisk);
  }
  const QStringList watchedList = sourceWatcher_->files() + sourceWatcher_->directories();
  const QSet<QString> watched(watchedList.cbegin(), watchedList.cend());
  QStringList gone;
  for (const QString& path : watchedList) {
    if (!wanted.contains(path)) gone.append(path);
  }
  if (!gone.isEmpty()) sourceWatcher_->removePaths(gone);
  // A path watched already is left as it is, but for a file read anew: its watch followed the
  // file that was there before, which may still exist elsewhere or be held open.
  if (!changed.isEmpty()) sourceWatcher_->removePaths(changed);
  QStringList added;
  for (const QString& path : std::as_const(wanted)) {
    if (!watched.contains(path) || changed.contains(path)) added.append(path);
  }
  if (!added.isEmpty()) sourceWatcher_->addPaths(added);
  if (std::exchange(watchCheckAfterRebuild_, false)) checkWatchedSources();
}

void NoltEditorEngine::forgetItemSources() {
  itemSources_.clear();
  itemImages_.clear();
  watchCheckAfterRebuild_ = false;
  if (watchTimer_) clock().cancelTimer(std::exchange(watchTimer_, 0));
  if (!sourceWatcher_) return;
  const QStringList watched = sourceWatcher_->files() + sourceWatcher_->directories();
  if (!watched.isEmpty()) sourceWatcher_->removePaths(watched);
}

void NoltEditorEngine::checkWatchedSources() {
  beginWork();
  const int64_t project = projectsOpened_;
  Worker::run(
      this,
      [files = itemSources_, images = itemImages_](const CancelToken&) {
        QStringList changed = changedFiles(files);
        for (const QString& image : images) {
          if (image::pictureKeptForDrawingChanged(QUrl::fromLocalFile(image))) changed.append(image);
        }
        return changed;
      },
      [this, project](const QStringList& changed) {
        endWork();
        // Another project's files, or none: what was looked at is no longer shown.
        if (changed.isEmpty() || project != projectsOpened_) return;
        // A rebuild under way reads the files as they are now: they are looked at again once it
        // is handed over, against what it read.
        if (isRebuildPending()) {
          watchCheckAfterRebuild_ = true;
          return;
        }
        noteChangedSources(changed);
      });
}

}  // namespace tovalen
