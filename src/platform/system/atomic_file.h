// Whole-file writes that never leave a half-written file behind.
//
// The data goes to a temporary sibling file first, which is flushed and then renamed over the
// target, so a reader (or a crash) sees either the old file whole or the new one whole.
#pragma once

#include <QByteArray>
#include <QString>

namespace tovalen {

class AtomicFile {
 public:
  /// Replaces the file at PATH with DATA. On failure the old file is left as it was and ERROR (if
  /// given) holds the system's text with the path ("<path>: Permission denied").
  static bool write(const QString& path, const QByteArray& data, QString* error = nullptr);
};

}  // namespace tovalen
