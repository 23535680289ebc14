// Whole-file writes that never leave a half-written file behind.
//
// The data goes to a temporary sibling file first, which is flushed and then renamed over the
// target, so a reader (or a crash) sees either the old file whole or the new one whole.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tovalen {

class AtomicFile {
 public:
  /// Replaces the file at PATH with DATA. On failure the old file is left as it was and ERROR (if
  /// given) holds the system's text with the path ("<path>: Permission denied").
  static bool write(const QString& path, const QByteArray& data, QString* error = nullptr);
};

/// Writes SIZE bytes at DATA to the descriptor FD, going on after short and interrupted writes:
/// 0, or the errno of the write that failed (EIO for one that wrote nothing). A write the disk
/// cuts short is tried again for the rest, so the error that stopped it is the one reported.
int writeFully(int fd, const char* data, int64_t size);

}  // namespace tovalen
