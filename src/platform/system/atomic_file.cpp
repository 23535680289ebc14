#include "platform/system/atomic_file.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tovalen {

int writeFully(int fd, const char* data, int64_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= n;
  }
  return 0;
}

bool AtomicFile::write(const QString& path, const QByteArray& data, QString* error) {
  QSaveFile file(path);
  // Never fall back to writing the target in place: that is exactly the half-written file this
  // class exists to prevent.
  file.setDirectWriteFallback(false);
  const auto fail = [&](const QString& text) {
    if (error) *error = path + QStringLiteral(": ") + text;
    file.cancelWriting();
    return false;
  };
  // Unbuffered, and written straight to the descriptor: Qt reports a write that the disk cuts
  // short part-way as a short count without a reason ("Unknown error"), and a buffered write cut
  // short when the buffer is flushed at commit goes unreported.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
  if (file.handle() < 0) return fail(QString::fromLocal8Bit(std::strerror(EBADF)));
  if (const int e = writeFully(file.handle(), data.constData(), data.size())) return fail(QString::fromLocal8Bit(std::strerror(e)));
  if (!file.commit()) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  return true;
}

}  // namespace tovalen
