#include "platform/system/partial_file.h"

#include "platform/system/app_paths.h"
#include "platform/system/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovalen::PartialFile {

namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kIdLength = 12;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Up to LIMIT names in the folder open at DIRFD, "." and ".." left out (the descriptor stays open).
std::vector<std::string> namesIn(int dirfd, std::size_t limit = SIZE_MAX) {
  std::vector<std::string> names;
  const int copy = ::dup(dirfd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (names.size() < limit) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Takes the lock of the file just created at FD (-1 passes through); closes FD and returns -1
// with errno set when it cannot.
int lockNew(int fd) {
  if (fd < 0) return -1;
  // Nobody else knows the new name yet, so the lock is free; a clean-up that came between the
  // creation and the lock removed the file, which the link count shows.
  struct stat st {};
  errno = 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    const int e = errno == 0 ? EAGAIN : errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

enum class Outcome { removed, held, notThere };

// Removes the partial NAME of the folder open at DIRFD when it is a regular file with the pattern
// that nobody holds; with EXPECTED, only when it is that very file (device and inode).
Outcome removeUnheld(int dirfd, const std::string& name, const struct stat* expected) {
  if (!isPartialName(name)) return Outcome::notThere;
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Outcome::notThere;
  Outcome outcome = Outcome::notThere;
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      (!expected || (opened.st_dev == expected->st_dev && opened.st_ino == expected->st_ino))) {
    // Held by a writer: leave it. Held by us now: nobody writes it, and nobody can start to,
    // since a writer takes the lock before it writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      outcome = Outcome::held;
    } else if (::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
               named.st_ino == opened.st_ino && ::unlinkat(dirfd, name.c_str(), 0) == 0) {
      outcome = Outcome::removed;
    }
  }
  ::close(fd);
  return outcome;
}

// ---- the record of partials being written ----

// The record folder, opened without following a link; created (private to the user) when
// CREATE is set. -1 when there is none.
int openRecordFolder(bool create) {
  const QByteArray path = QFile::encodeName(recordFolder());
  if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return -1;
  return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// "<device>-<inode>" in decimal.
std::string entryNameOf(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + '-' +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// The device and inode an entry's NAME stands for; false when NAME is not written as
// entryNameOf writes it.
bool parseEntryName(std::string_view name, struct stat* identity) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const char* end = name.data() + name.size();
  const auto [deviceEnd, deviceError] = std::from_chars(name.data(), name.data() + dash, device);
  const auto [inodeEnd, inodeError] = std::from_chars(name.data() + dash + 1, end, inode);
  if (deviceError != std::errc() || deviceEnd != name.data() + dash || inodeError != std::errc() || inodeEnd != end)
    return false;
  identity->st_dev = static_cast<dev_t>(device);
  identity->st_ino = static_cast<ino_t>(inode);
  return entryNameOf(*identity) == name;  // no leading zeros, nothing that did not fit
}

// Notes the partial at PATH, open at FD, in the record.
void note(int fd, const QString& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const QByteArray content = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())) + '\n';
  if (content.size() > kMaxRecordEntryBytes || content.contains('\0')) return;
  const int dirfd = openRecordFolder(true);
  if (dirfd < 0) return;
  const std::string entry = entryNameOf(st);
  // Written whole under a name of its own, locked, then renamed over any entry a crashed run
  // left for the same inode.
  const std::string temp = QFile::encodeName(nameFor(QString::fromStdString(entry))).toStdString();
  const int tempFd = lockNew(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (tempFd >= 0) {
    if (writeFully(tempFd, content.constData(), content.size()) != 0 || ::renameat(dirfd, temp.c_str(), dirfd, entry.c_str()) != 0)
      ::unlinkat(dirfd, temp.c_str(), 0);
    ::close(tempFd);
  }
  ::close(dirfd);
}

// The absolute path the entry NAME of DIRFD holds; nothing when it is not a whole entry.
std::optional<std::string> readEntry(int dirfd, const std::string& name) {
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char block[kMaxRecordEntryBytes + 1];
    std::size_t got = 0;
    while (got < sizeof block) {
      const ssize_t n = ::read(fd, block + got, sizeof block - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    content.assign(block, got);
  }
  ::close(fd);
  if (content.size() < 2 || content.size() > std::size_t(kMaxRecordEntryBytes) || content.back() != '\n' ||
      content.front() != '/')
    return std::nullopt;
  content.pop_back();
  if (content.find('\n') != std::string::npos || content.find('\0') != std::string::npos) return std::nullopt;
  return content;
}

// Removes the recorded partial at PATH when it is still the file EXPECTED names and nobody holds it.
Outcome removeRecorded(const std::string& path, const struct stat& expected) {
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  if (!isPartialName(name)) return Outcome::notThere;
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return Outcome::notThere;
  const Outcome outcome = removeUnheld(folderFd, name, &expected);
  ::close(folderFd);
  return outcome;
}

}  // namespace

QString nameFor(const QString& fileName) {
  return QStringLiteral(".") + fileName + QStringLiteral(".") +
         QUuid::createUuid().toString(QUuid::Id128).left(int(kIdLength)) + QString::fromLatin1(kSuffix);
}

bool isPartialName(std::string_view name, std::string* destination) {
  // "." + at least one character + "." + 12 hex + ".part"
  if (name.size() < 1 + 1 + 1 + kIdLength + kSuffix.size() || name.front() != '.') return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view id = name.substr(name.size() - kSuffix.size() - kIdLength, kIdLength);
  for (const char c : id) {
    if (!isLowerHex(c)) return false;
  }
  if (name[name.size() - kSuffix.size() - kIdLength - 1] != '.') return false;
  if (destination) *destination = std::string(name.substr(1, name.size() - 1 - 1 - kIdLength - kSuffix.size()));
  return true;
}

int createLocked(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = lockNew(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd >= 0) note(fd, path);
  return fd;
}

void release(int fd) {
  if (fd < 0) return;
  // The inode stays ours while FD is open, so the entry of its number is this partial's.
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const int dirfd = openRecordFolder(false);
    if (dirfd >= 0) {
      ::unlinkat(dirfd, entryNameOf(st).c_str(), 0);
      ::close(dirfd);
    }
  }
  ::close(fd);
}

bool removeIfAbandoned(int dirfd, std::string_view name) {
  return removeUnheld(dirfd, std::string(name), nullptr) == Outcome::removed;
}

int removeAbandoned(const QString& folder, const QString& fileName) {
  const int dirfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return 0;
  const std::string wanted = QFile::encodeName(fileName).toStdString();
  int removed = 0;
  for (const std::string& name : namesIn(dirfd)) {
    std::string destination;
    if (!isPartialName(name, &destination)) continue;
    if (!wanted.empty() && destination != wanted) continue;
    if (removeIfAbandoned(dirfd, name)) ++removed;
  }
  ::close(dirfd);
  return removed;
}

QString recordFolder() { return AppPaths::dataFolder() + QStringLiteral("/PartialFiles"); }

int removeAbandonedRecorded() {
  const int dirfd = openRecordFolder(false);
  if (dirfd < 0) return 0;
  int removed = 0;
  for (const std::string& name : namesIn(dirfd, kMaxRecordEntries)) {
    // An entry a killed writer was still writing; one being written is held and stays.
    if (isPartialName(name)) {
      removeUnheld(dirfd, name, nullptr);
      continue;
    }
    struct stat expected {};
    if (!parseEntryName(name, &expected)) continue;  // not an entry: left alone
    const std::optional<std::string> path = readEntry(dirfd, name);
    const Outcome outcome = path ? removeRecorded(*path, expected) : Outcome::notThere;
    if (outcome == Outcome::removed) ++removed;
    if (outcome != Outcome::held) ::unlinkat(dirfd, name.c_str(), 0);
  }
  ::close(dirfd);
  return removed;
}

}  // namespace tovalen::PartialFile
