/*
 * Keeps a table of named commands and runs script lines against it. Command objects fill the table
 * as they are constructed; runLine then splits a line into words, looks up the first, checks the
 * argument count and calls the handler with the rest. Handlers report bad input or failure by
 * throwing CommandError, which runLine turns into a message and an exit code. Asynchronous work
 * finishes only while an event loop runs, so the wait functions run one until a flag is set, the
 * busy probes all say no, or time runs out.
 */
#include "driver.h"

#include "platform/system/number_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace tovalen::driver {
namespace {

struct Entry {
  int minArgs;
  int maxArgs;
  Handler handler;
  QString arguments;
};

// "ARG1 ARG2 [ARG3]" for a command registered without its argument names.
QString genericArguments(int minArgs, int maxArgs) {
  // A negative maxArgs skips the last loop, so (1, -1) gives "ARG1 [ARG...]" and (1, 3) gives
  // "ARG1 [ARG2] [ARG3]".
  QStringList words;
  for (int i = 1; i <= minArgs; ++i) words.append(QStringLiteral("ARG%1").arg(i));
  if (maxArgs < 0) words.append(QStringLiteral("[ARG...]"));
  for (int i = minArgs + 1; i <= maxArgs; ++i) words.append(QStringLiteral("[ARG%1]").arg(i));
  return words.join(QLatin1Char(' '));
}

// The map is built on first use because static Command objects in other source files register
// during static initialization, whose order across files is not fixed.
std::map<QString, Entry>& registry() {
  static std::map<QString, Entry> commands;
  return commands;
}

std::vector<std::function<bool()>>& busyProbes() {
  static std::vector<std::function<bool()>> probes;
  return probes;
}

QString gScriptFolder = QDir::currentPath();

}  // namespace

Command::Command(const char* name, int minArgs, int maxArgs, Handler handler)
    : Command(name, nullptr, minArgs, maxArgs, std::move(handler)) {}

Command::Command(const char* name, const char* arguments, int minArgs, int maxArgs, Handler handler) {
  const QString shown = arguments ? QString::fromUtf8(arguments) : genericArguments(minArgs, maxArgs);
  // emplace leaves an existing entry in place and reports added as false, which is how a duplicate
  // name shows up.
  const auto [it, added] = registry().emplace(QString::fromUtf8(name), Entry{minArgs, maxArgs, std::move(handler), shown});
  if (!added) {
    // Two files registering one name is a build mistake; fail loudly rather than pick one.
    std::fprintf(stderr, "❌ Driver: command registered twice: %s\n", name);
    std::abort();
  }
}

std::vector<std::pair<QString, QString>> commandUsages() {
  std::vector<std::pair<QString, QString>> usages;
  for (const auto& [name, entry] : registry()) usages.emplace_back(name, entry.arguments);
  return usages;
}

QUuid parseTrackID(const QString& text) {
  const QUuid id = QUuid::fromString(text);
  if (id.isNull()) throw CommandError{QStringLiteral("expected a track id, got ") + text};
  return id;
}

double parseNumber(const QString& text) {
  const std::optional<double> value = parseDouble(text);
  if (!value) throw CommandError{QStringLiteral("expected a number, got ") + text};
  return *value;
}

MediaTime parseTime(const QString& text) { return MediaTime::fromSeconds(parseNumber(text), kCommandTimescale); }

bool parseFlag(const QString& text) {
  if (text == QStringLiteral("true")) return true;
  if (text == QStringLiteral("false")) return false;
  throw CommandError{QStringLiteral("expected true or false, got ") + text};
}

void printJson(const nlohmann::ordered_json& value) {
  // Indent -1 keeps the value on one line, and the replace handler substitutes invalid UTF-8 where
  // dump would otherwise throw.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Without the flush, a reader on a pipe would see the line only once the buffer filled or the
  // process ended.
  std::fflush(stdout);
}

void addBusyProbe(std::function<bool()> busy) { busyProbes().push_back(std::move(busy)); }

void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void waitFor(const bool& done, const char* what) {
  QEventLoop loop;
  QTimer poll;
  // The flag is a plain bool that signals nothing, so a 1 ms timer polls it. The 60 s timer quits
  // the same loop, and the check after exec tells the two endings apart.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (done) loop.quit(); });
  poll.start(1);
  QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
  // Work that completed before the call needs no loop at all.
  if (!done) loop.exec();
  if (!done) throw CommandError{QStringLiteral("%1 did not finish within 60 s").arg(QLatin1String(what))};
}

void waitLong(const bool& done, const char* what) {
  QElapsedTimer waited;
  waited.start();
  while (!done) {
    if (waited.elapsed() > 60LL * 60 * 1000)
      throw CommandError{QStringLiteral("%1 did not finish within an hour").arg(QString::fromUtf8(what))};
    runEventLoopFor(5);
  }
}

bool runEventLoopUntilIdle(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    bool busy = false;
    // Once one probe reports work, the short circuit skips the remaining probes in this round.
    for (const auto& probe : busyProbes()) busy = busy || probe();
    if (!busy) {
      // One more pass so that work queued by the last event is seen too.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      bool stillBusy = false;
      for (const auto& probe : busyProbes()) stillBusy = stillBusy || probe();
      if (!stillBusy) return true;
    }
    runEventLoopFor(5);
  }
  return false;
}

QString scriptFolder() { return gScriptFolder; }

QString resolvePath(const QString& path) {
  // An empty path stays empty; resolving it would yield the script folder itself.
  if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
  return QDir(gScriptFolder).absoluteFilePath(path);
}

double shortestNumber(float f) {
  char buf[32];
  // The float overload writes the fewest digits that identify the float, here "29.97"; reading
  // them as a double avoids the extra digits of a direct conversion.
  const auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

void setScriptFolder(const QString& folder) { gScriptFolder = folder; }

// The words of LINE: separated by white space, where double quotes group a word that may hold
// spaces or be empty ("" is an empty argument), and three quotes in a row stand for one quote.
QStringList splitWords(const QString& line) {
  QStringList words;
  QString word;
  bool started = false, quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (c == u'"') {
      // Tested before the single quote and also inside a quoted word, so """"a b"""" becomes one
      // word, "a b" with its quotes.
      if (line.mid(i, 3) == QLatin1String("\"\"\"")) {
        word += u'"';
        i += 2;
      } else {
        quoted = !quoted;
      }
      // Set even when no character was added, so that "" still yields an empty argument.
      started = true;
    } else if (!quoted && c.isSpace()) {
      if (started) words.append(word);
      word.clear();
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.append(word);
  return words;
}

// Runs one parsed line. Returns 0, or the exit code the driver must stop with.
int runLine(int number, const QString& line) {
  const QStringList words = splitWords(line);
  if (words.isEmpty()) return 0;
  const QString name = words.first();
  const QStringList args = words.mid(1);
  const auto it = registry().find(name);
  if (it == registry().end()) {
    std::fprintf(stderr, "❌ Driver: line %d: unknown command: %s\n", number, qPrintable(line));
    // Code 2 means the command never started; code 1 below means its handler failed.
    return 2;
  }
  const Entry& entry = it->second;
  if (args.size() < entry.minArgs || (entry.maxArgs >= 0 && args.size() > entry.maxArgs)) {
    std::fprintf(stderr, "❌ Driver: line %d: wrong number of arguments: %s\n", number, qPrintable(line));
    return 2;
  }
  try {
    entry.handler(args);
  } catch (const CommandError& e) {
    std::fprintf(stderr, "❌ Driver: line %d: %s: %s\n", number, qPrintable(name), qPrintable(e.text));
    return 1;
  }
  return 0;
}

}  // namespace tovalen::driver
