#include "platform/system/own_files.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tovalen::OwnFiles {

namespace {

// The folders opened on the way to an entry, the program's own folder first; closed when it goes.
struct Levels {
  std::vector<int> fds;
  Levels() = default;
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  ~Levels() {
    for (const int fd : fds) ::close(fd);
  }
  int last() const { return fds.back(); }
};

// Opens FOLDER, then each of PARTS but the last without following a link, into LEVELS; false when
// a level cannot be opened, is a link or is no folder. The entry itself is not looked at.
bool openLevels(const QString& folder, const QStringList& parts, Levels* levels) {
  const int root = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return false;
  levels->fds.push_back(root);
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    const int fd = ::openat(levels->last(), QFile::encodeName(parts[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    levels->fds.push_back(fd);
  }
  return true;
}

// The parts of PATH below PLACE's folder when it is written plainly and has PLACE's form.
std::optional<QStringList> partsOf(const QString& path, const Place& place) {
  if (place.folder.isEmpty() || !place.name.isValid()) return std::nullopt;
  std::optional<QStringList> parts = plainPartsBelow(path, place.folder);
  if (!parts || !place.name.match(parts->join(QLatin1Char('/'))).hasMatch()) return std::nullopt;
  return parts;
}

// Whether the entry NAME of the folder open at DIRFD, itself no link, is of the kind ENTRY.
bool entryIs(int dirfd, const QString& name, Entry entry) {
  struct stat st {};
  if (::fstatat(dirfd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return entry == Entry::file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

}  // namespace

Place::Place(QString folder_, const QString& pattern)
    : folder(QDir::cleanPath(folder_)), name(QRegularExpression::anchoredPattern(pattern)) {
  if (folder_.isEmpty()) folder.clear();  // cleanPath makes "." of nothing
}

QString uuidPattern() {
  return QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
}

std::optional<QStringList> plainPartsBelow(const QString& path, const QString& folder) {
  if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || path.contains(QChar(0))) return std::nullopt;
  const QString base = QDir::cleanPath(folder);
  if (!base.startsWith(QLatin1Char('/'))) return std::nullopt;
  const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
  if (path.size() <= prefix.size() || !path.startsWith(prefix)) return std::nullopt;
  // Written plainly, the rest holds no ".", ".." or empty part.
  return path.mid(prefix.size()).split(QLatin1Char('/'));
}

bool isOwn(const QString& path, const Place& place, Entry entry) {
  const std::optional<QStringList> parts = partsOf(path, place);
  if (!parts) return false;
  Levels levels;
  return openLevels(place.folder, *parts, &levels) && entryIs(levels.last(), parts->back(), entry);
}

bool removeOwnFile(const QString& path, const Place& place) {
  const std::optional<QStringList> parts = partsOf(path, place);
  if (!parts) return false;
  Levels levels;
  if (!openLevels(place.folder, *parts, &levels) || !entryIs(levels.last(), parts->back(), Entry::file)) return false;
  // By its name in the folder checked: a link put there meanwhile would go itself, never what it
  // points to.
  if (::unlinkat(levels.last(), QFile::encodeName(parts->back()).constData(), 0) != 0) return false;
  // The folders it leaves empty, up to the program's own folder (which stays); one that holds
  // anything else stops it.
  for (qsizetype i = parts->size() - 2; i >= 0; --i) {
    if (::unlinkat(levels.fds[size_t(i)], QFile::encodeName(parts->at(i)).constData(), AT_REMOVEDIR) != 0) break;
  }
  return true;
}

bool removeOwnFolder(const QString& path, const Place& place) {
  // QDir removes what it finds inside without following links; the folder itself was checked to
  // be no link.
  return isOwn(path, place, Entry::folder) && QDir(path).removeRecursively();
}

}  // namespace tovalen::OwnFiles
