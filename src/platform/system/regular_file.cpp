/*
 * Turns a path into an open descriptor, an open QFile or a byte array, and refuses whatever is not
 * a regular file. openRegular does the opening and the type check for the public functions, which
 * differ in what they then do with the descriptor: close it, return it, hand it to a QFile or read
 * it to its end. Failures come back as text that begins with the path.
 */
#include "platform/system/regular_file.h"

#include "platform/system/process_memory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovalen::RegularFile {
namespace {

QString systemError(const QString& path, int error) {
  return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

QString tooLargeText(const QString& path, qint64 maxBytes) {
  return path + QStringLiteral(" is larger than ") + QString::number(maxBytes) + QStringLiteral(" bytes");
}

// Opens PATH for reading and checks it is a regular file; the descriptor, or -1 with *ERROR set.
int openRegular(const QString& path, QString* error, struct stat* info) {
  // O_NONBLOCK: opening a FIFO with no writer must not wait.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = systemError(path, errno);
    return -1;
  }
  if (::fstat(fd, info) != 0) {
    *error = systemError(path, errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
    *error = path + QStringLiteral(" is not a regular file");
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<QString> checkReadable(const QString& path) {
  QString error;
  struct stat info {};
  const int fd = openRegular(path, &error, &info);
  if (fd < 0) return error;
  ::close(fd);
  return std::nullopt;
}

int openDescriptor(const QString& path, QString* error) {
  struct stat info {};
  return openRegular(path, error, &info);
}

std::optional<QString> open(const QString& path, QFile* file, std::optional<qint64> maxBytes) {
  QString error;
  struct stat info {};
  const int fd = openRegular(path, &error, &info);
  if (fd < 0) return error;
  if (maxBytes && info.st_size > *maxBytes) {
    ::close(fd);
    return tooLargeText(path, *maxBytes);
  }
  // AutoCloseHandle gives the descriptor to FILE once this succeeds; until then it belongs to this
  // function, so the failure branch closes it.
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return path + QStringLiteral(": ") + file->errorString();
  }
  return std::nullopt;
}

std::optional<QString> read(const QString& path, qint64 maxBytes, QByteArray* bytes) {
  bytes->clear();
  QString error;
  struct stat info {};
  const int fd = openRegular(path, &error, &info);
  if (fd < 0) return error;
  const QString tooLarge = tooLargeText(path, maxBytes);
  if (info.st_size > maxBytes) {
    ::close(fd);
    return tooLarge;
  }
  // The file may grow after the size was read: read at most one byte past the cap to notice.
  QByteArray out;
  // The spare byte lets the end be seen without growing the buffer: for 100 bytes it holds 101, so
  // after 100 are read there is still room for the read that returns 0.
  out.resize(static_cast<qsizetype>(info.st_size) + 1);
  adviseHugePages(out.data(), static_cast<size_t>(out.size()));  // a large project reads into few pages
  qsizetype filled = 0;
  for (;;) {
    // A full buffer means the file outgrew its stated size. With a cap of 1000 and a stated size
    // of 600, the buffer goes from 601 to 1001; once 1001 bytes are in, the loop ends and the file
    // is refused.
    if (filled == out.size()) {
      if (out.size() > maxBytes) break;
      out.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes + 1, qint64(out.size()) * 2)));
    }
    const ssize_t n = ::read(fd, out.data() + filled, static_cast<size_t>(out.size() - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close() may change errno.
      const int e = errno;
      ::close(fd);
      return systemError(path, e);
    }
    if (n == 0) break;
    filled += n;
  }
  ::close(fd);
  if (filled > maxBytes) return tooLarge;
  out.resize(filled);
  *bytes = std::move(out);
  return std::nullopt;
}

}  // namespace tovalen::RegularFile
