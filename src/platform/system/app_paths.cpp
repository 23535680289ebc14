/*
 * Works out the data, cache and temporary folders and creates them on request. The data and cache
 * paths are returned even when creation fails, while tempFolder returns a path only after its
 * checks pass, and otherwise an empty string. Those checks work on an open descriptor, so they and
 * the mode change concern the same folder.
 */
#include "platform/system/app_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovalen {

namespace {

QString osText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

QString AppPaths::dataFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString folder = QDir::cleanPath(base + QStringLiteral("/Tovalen"));
  QDir().mkpath(folder);
  return folder;
}

QString AppPaths::cacheFolder() {
  const QString folder = dataFolder() + QStringLiteral("/TovalenCache");
  QDir().mkpath(folder);
  return folder;
}

QString AppPaths::tempFolder(QString* error) {
  const auto fail = [error](const QString& text) {
    if (error) *error = text;
    return QString();
  };
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  const QString parent = QDir::cleanPath(base + QStringLiteral("/Tovalen"));
  const QString folder = parent + QStringLiteral("/tmp");
  if (!QDir().mkpath(parent)) return fail(parent + QStringLiteral(": could not create the folder"));

  const QByteArray native = QFile::encodeName(folder);
  // EEXIST is accepted because the checks below judge whatever is already there. Passing 0700 here
  // means a new folder is never wider, even briefly.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return fail(folder + QStringLiteral(": ") + osText(errno));

  // Open without following a link, then check and fix what was opened, so that nothing can be
  // swapped in between the check and the chmod.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since lstat may overwrite errno.
    const int err = errno;
    struct stat st {};
    // Only selects the message: open has already refused the path.
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(folder + QStringLiteral(": is a symbolic link, refusing to use it"));
    }
    return fail(folder + QStringLiteral(": ") + osText(err));
  }
  struct stat st {};
  // Problems are collected instead of returned so that the descriptor is closed on every path.
  QString problem;
  if (::fstat(fd, &st) != 0) {
    problem = folder + QStringLiteral(": ") + osText(errno);
  } else if (st.st_uid != ::geteuid()) {
    problem = folder + QStringLiteral(": is owned by another user, refusing to use it");
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    // Reached only when the mode differs and fchmod fails. The 07777 mask includes the special
    // bits, so 01700 is reset as well.
    problem = folder + QStringLiteral(": ") + osText(errno);
  }
  ::close(fd);
  if (!problem.isEmpty()) return fail(problem);
  return folder;
}

}  // namespace tovalen
