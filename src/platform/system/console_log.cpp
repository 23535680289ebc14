/*
 * Sends each line to a replaceable sink or, when none is set, to stderr as UTF-8. line() does no
 * escaping, so callers pass outside values through outside() while they build the text.
 */
#include "platform/system/console_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tovalen::ConsoleLog {
namespace {
std::mutex gMutex;
std::atomic<Sink> gSink{nullptr};
}  // namespace

void line(const QString& text) {
  if (Sink sink = gSink.load()) {
    sink(text);
    return;
  }
  const QByteArray bytes = text.toUtf8() + '\n';
  // Held over the write and the flush, so lines from several threads do not mix; a sink is called
  // without it.
  std::lock_guard<std::mutex> lock(gMutex);
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

QString outside(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '\n') {
      out += QStringLiteral("\\n");
    } else if (u == '\r') {
      out += QStringLiteral("\\r");
    } else if (u == '\t') {
      out += QStringLiteral("\\t");
    } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
      out += QStringLiteral("\\u{%1}").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

void setSink(Sink sink) { gSink.store(sink); }

}  // namespace tovalen::ConsoleLog
