#include "platform/system/atomic_file.h"

#include <QSaveFile>

namespace tovalen {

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
  // Unbuffered: a buffered write that the disk cuts short when the buffer is flushed at commit
  // goes unreported, and the short file would replace the old one.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
  if (file.write(data) != data.size()) return fail(file.errorString());
  if (!file.commit()) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  return true;
}

}  // namespace tovalen
