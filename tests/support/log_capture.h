// Log lines captured instead of written to standard error, for as long as a LogCapture lives.
#pragma once

#include "platform/system/console_log.h"

#include <QString>
#include <QStringList>

namespace tovalen::test {

/// Every log line written while a LogCapture lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    ConsoleLog::setSink(&LogCapture::sink);
  }
  ~LogCapture() { ConsoleLog::setSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  static QStringList& lines() {
    static QStringList captured;
    return captured;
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
  static void sink(const QString& line) { lines().append(line); }
};

}  // namespace tovalen::test
