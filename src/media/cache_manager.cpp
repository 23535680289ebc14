#include "media/cache_manager.h"

#include "platform/system/app_paths.h"
#include "platform/system/atomic_file.h"
#include "platform/system/console_log.h"
#include "platform/system/partial_file.h"
#include "platform/system/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovalen {

namespace {

using Json = nlohmann::ordered_json;

// Copies of problematic media are kept this long after their last change.
constexpr time_t kOptimizedCopyMaxAgeSeconds = 2592000;  // 30 days of 86,400 s
// Folders nested deeper than this are not ours; removal gives up on them.
constexpr int kMaxRemovalDepth = 64;
// The registry lists paths; anything far larger is not a file we wrote.
constexpr qint64 kMaxRegistryBytes = 16 * 1024 * 1024;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The names in the folder open at DIRFD, in listing order; nothing when it cannot be listed.
// DIRFD stays open and owned by the caller.
std::optional<std::vector<std::string>> listNames(int dirfd) {
  const int copy = ::dup(dirfd);
  if (copy < 0) return std::nullopt;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

// Opens the folder NAME inside DIRFD without following a link.
int openFolderAt(int dirfd, const std::string& name) {
  return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes NAME inside DIRFD: a folder with everything in it, anything else (a link included) as
// the entry itself. Links are never followed. True when the entry is gone.
bool removeEntryAt(int dirfd, const std::string& name, int depth = 0) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name.c_str(), 0) == 0;
  if (depth >= kMaxRemovalDepth) return false;
  {
    const Fd folder(openFolderAt(dirfd, name));
    if (folder.fd < 0) return false;
    const auto names = listNames(folder.fd);
    if (!names) return false;
    bool allGone = true;
    for (const std::string& child : *names) allGone = removeEntryAt(folder.fd, child, depth + 1) && allGone;
    if (!allGone) return false;
  }
  return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool earlierThan(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The registry as read from disk: nothing when it exists but cannot be read or understood.
std::optional<Json> readRegistry(const QString& path) {
  QFile file(path);
  if (!file.exists()) return Json::object();
  if (file.size() > kMaxRegistryBytes || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  for (const auto& [project, paths] : j.items()) {
    if (!paths.is_array()) return std::nullopt;
    for (const Json& p : paths) {
      if (!p.is_string()) return std::nullopt;
    }
  }
  return j;
}

// Which cache files saved projects still use, by cleaned path and by canonical path.
struct FilesInUse {
  bool unknown = false;  // the registry could not be read: treat every copy as used
  std::set<QString> paths;

  bool contains(const QString& path) const {
    if (unknown || paths.count(path)) return true;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && paths.count(canonical);
  }
};

// True when the project at PATH was deleted: its folder is there and the file is not. A project
// on a volume that is not mounted (its folder missing), or one that cannot be looked at, still
// keeps its copies.
bool projectDeleted(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
  struct stat st {};
  if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::lstat(file.constData(), &st) != 0 && errno == ENOENT;
}

FilesInUse filesInUse() {
  FilesInUse inUse;
  const std::optional<Json> registry = readRegistry(CacheManager::registryPath());
  if (!registry) {
    inUse.unknown = true;
    return inUse;
  }
  for (const auto& [project, paths] : registry->items()) {
    if (projectDeleted(QString::fromStdString(project))) continue;
    for (const Json& p : paths) {
      const QString path = cleanAbsolute(QString::fromStdString(p.get<std::string>()));
      inUse.paths.insert(path);
      const QString canonical = QFileInfo(path).canonicalFilePath();
      if (!canonical.isEmpty()) inUse.paths.insert(canonical);
    }
  }
  return inUse;
}

QMutex instanceLockMutex;
std::unique_ptr<QLockFile> instanceLock;  // held by this process, guarded by instanceLockMutex
QMutex registryMutex;

// True when a running instance other than this process holds the instance lock.
bool anotherInstanceRunning() {
  QMutexLocker lock(&instanceLockMutex);
  if (instanceLock) return false;  // the lock is ours
  QLockFile probe(CacheManager::instanceLockPath());
  probe.setStaleLockTime(0);  // only a lock whose process is gone is stale
  if (probe.tryLock(0)) {
    probe.unlock();
    return false;
  }
  return probe.error() == QLockFile::LockFailedError;
}

int cleanTemporaryFolder() {
  const QString folder = AppPaths::tempFolder();
  if (folder.isEmpty()) return 0;
  const Fd temp(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (temp.fd < 0) return 0;
  const auto names = listNames(temp.fd);
  if (!names) return 0;

  int removed = 0;
  for (const std::string& name : *names) {
    struct stat st {};
    // An entry that vanished meanwhile counts as a file; a link is never a folder here.
    const bool isFolder = ::fstatat(temp.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder) {
      if (startsWith(name, "CFNetworkDownload_") || startsWith(name, "FreezeFrame_") ||
          endsWith(name, "_proxy.mp4") || startsWith(name, "Tovalen_")) {
        if (::unlinkat(temp.fd, name.c_str(), 0) == 0) ++removed;
      } else if (PartialFile::removeIfAbandoned(temp.fd, name)) {
        ++removed;
      }
      continue;
    }
    // A proxy folder: one level, holding "<name>_proxy.mov", or only the partial file of a proxy
    // whose writing was killed. A partial still being written keeps its folder.
    const Fd sub(openFolderAt(temp.fd, name));
    if (sub.fd < 0) continue;
    const auto children = listNames(sub.fd);
    if (!children) continue;
    bool holdsProxy = false;
    bool busy = false;
    int partials = 0;
    for (const std::string& child : *children) {
      if (PartialFile::isPartialName(child)) {
        if (PartialFile::removeIfAbandoned(sub.fd, child)) {
          ++partials;
        } else {
          busy = true;
        }
        continue;
      }
      holdsProxy = holdsProxy || endsWith(child, "_proxy.mov");
    }
    removed += partials;
    if (busy) continue;
    if (holdsProxy) {
      if (removeEntryAt(temp.fd, name)) ++removed;
    } else if (partials > 0) {
      ::unlinkat(temp.fd, name.c_str(), AT_REMOVEDIR);  // only when nothing else is left in it
    }
  }
  return removed;
}

int cleanCacheFolder() {
  const QString folder = CacheManager::cacheDirectory();
  const Fd cache(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cache.fd < 0) return 0;
  const auto names = listNames(cache.fd);
  if (!names || names->empty()) return 0;

  timespec cutoff {};
  ::clock_gettime(CLOCK_REALTIME, &cutoff);
  cutoff.tv_sec -= kOptimizedCopyMaxAgeSeconds;

  std::optional<FilesInUse> inUse;  // read only when there is a copy to judge
  int removed = 0;
  for (const std::string& name : *names) {
    if (endsWith(name, "_proxy.mp4")) {
      if (removeEntryAt(cache.fd, name)) ++removed;
    } else if (PartialFile::isPartialName(name)) {
      // A copy whose writing was killed; one being written is locked and stays.
      if (PartialFile::removeIfAbandoned(cache.fd, name)) ++removed;
    } else if (endsWith(name, "_optimized.mp4")) {
      struct stat st {};
      // Unreadable attributes count as the distant past.
      const bool old = ::fstatat(cache.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                       earlierThan(st.st_mtim, cutoff);
      if (!old) continue;
      if (!inUse) inUse = filesInUse();
      if (inUse->contains(folder + QLatin1Char('/') + QFile::decodeName(name.c_str()))) continue;
      if (removeEntryAt(cache.fd, name)) ++removed;
    }
  }
  return removed;
}

}  // namespace

QString CacheManager::cacheDirectory() { return AppPaths::cacheFolder(); }

QString CacheManager::registryPath() { return cacheDirectory() + QStringLiteral("/ProjectMediaRegistry.json"); }

QString CacheManager::instanceLockPath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  const QString folder = QDir::cleanPath(base + QStringLiteral("/Tovalen"));
  QDir().mkpath(folder);
  return folder + QStringLiteral("/tovalen-instance.lock");
}

QString CacheManager::newOptimizedCopyPath() {
  // A fresh name every time: two optimisations of one file never share a copy.
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("_optimized.mp4");
  return QDir(cacheDirectory()).filePath(name);
}

int CacheManager::cleanUpOrphanedFiles() {
  int removed = anotherInstanceRunning() ? 0 : cleanTemporaryFolder() + cleanCacheFolder();
  // Partials of killed writers anywhere else (exports beside their destinations, model
  // downloads); another instance's are held, so this pass never needs to wait for it.
  removed += PartialFile::removeAbandonedRecorded();
  if (removed > 0) {
    ConsoleLog::line(QStringLiteral("🧹 CacheManager: Cleaned up ") + QString::number(removed) +
                     QStringLiteral(" orphaned files across all caches."));
  }
  return removed;
}

void CacheManager::cleanUpOrphanedFilesInBackground() {
  startInPool(nullptr, [] { cleanUpOrphanedFiles(); });
}

bool CacheManager::registerProjectMedia(const QString& projectPath, const QStringList& paths, QString* error) {
  QMutexLocker lock(&registryMutex);
  const QString path = registryPath();
  // Other running instances save projects too: serialise the read-modify-write across processes.
  QLockFile fileLock(path + QStringLiteral(".lock"));
  fileLock.setStaleLockTime(0);
  if (!fileLock.tryLock(5000)) {
    if (error) *error = path + QStringLiteral(": the registry is locked by another process");
    return false;
  }
  // An unreadable registry is replaced: what it held cannot be recovered from it anyway.
  Json registry = readRegistry(path).value_or(Json::object());
  const std::string key = cleanAbsolute(projectPath).toStdString();
  if (paths.isEmpty()) {
    registry.erase(key);
  } else {
    Json list = Json::array();
    for (const QString& p : paths) list.push_back(cleanAbsolute(p).toStdString());
    registry[key] = std::move(list);
  }
  const std::string text = registry.dump(2) + "\n";
  return AtomicFile::write(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())), error);
}

bool CacheManager::holdInstanceLock() {
  QMutexLocker lock(&instanceLockMutex);
  if (instanceLock) return true;
  auto file = std::make_unique<QLockFile>(instanceLockPath());
  file->setStaleLockTime(0);
  if (!file->tryLock(0)) return false;
  instanceLock = std::move(file);
  return true;
}

void CacheManager::releaseInstanceLock() {
  QMutexLocker lock(&instanceLockMutex);
  instanceLock.reset();
}

}  // namespace tovalen
