#include "platform/system/partial_file.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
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

// The names in the folder open at DIRFD (the descriptor stays open).
std::vector<std::string> namesIn(int dirfd) {
  std::vector<std::string> names;
  const int copy = ::dup(dirfd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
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
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  // Nobody else knows the new name yet, so the lock is free; a clean-up that came between the
  // creation and the lock removed the file, which the link count shows.
  struct stat st {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    const int e = errno == 0 ? EAGAIN : errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool removeIfAbandoned(int dirfd, std::string_view name) {
  if (!isPartialName(name)) return false;
  const std::string bare(name);
  const int fd = ::openat(dirfd, bare.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  // Held by a writer: leave it. Held by us now: nobody writes it, and nobody can start to, since
  // a writer takes the lock before it writes.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dirfd, bare.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlinkat(dirfd, bare.c_str(), 0) == 0;
  }
  ::close(fd);
  return removed;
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

}  // namespace tovalen::PartialFile
