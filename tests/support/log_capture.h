// Log lines captured instead of written to standard error, for as long as a LogCapture lives.
// Lines may come from any thread (workers log too); readers get a copy taken under the lock.
#pragma once

#include "platform/system/console_log.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace tovalen::test {

/// Every log line written while a LogCapture lives.
class LogCapture {
 public:
  LogCapture() {
    clear();
    ConsoleLog::setSink(&LogCapture::sink);
  }
  ~LogCapture() { ConsoleLog::setSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  /// The lines captured so far.
  static QStringList lines() {
    std::lock_guard lock(mutex());
    return captured();
  }
  /// Forgets the lines captured so far.
  static void clear() {
    std::lock_guard lock(mutex());
    captured().clear();
  }
  /// The captured lines that start with PREFIX.
  QStringList startingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines()) {
      if (l.startsWith(prefix)) out.append(l);
    }
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& captured() {
    static QStringList list;
    return list;
  }
  static void sink(const QString& line) {
    std::lock_guard lock(mutex());
    captured().append(line);
  }
};

}  // namespace tovalen::test
