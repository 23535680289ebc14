// The driver's command registry.
//
// Each command lives in its own .cpp file of this folder and registers itself with a static
// `Command` object:
//
//   static tovalen::driver::Command probe("probe", 1, 1, [](const QStringList& args) { ... });
//
// A handler throws CommandError for a failure; the driver prints it and exits 1. Results go to
// standard output as one JSON line each (printJson); log lines go to standard error.
#pragma once

#include "core/media_time.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

namespace tovalen {
class EditorViewState;
class NoltEditorEngine;
}

namespace tovalen::driver {

/// The one headless engine of the script, made on first use (engine_commands.cpp).
NoltEditorEngine& sharedEngine();
/// The engine the commands act on (sharedEngine(), under the name the command files use).
inline NoltEditorEngine& engine() { return sharedEngine(); }

/// Makes the editor window's view state beside ENGINE, so that it follows the engine from the
/// start, as the window does (view_commands.cpp).
void attachViewState(NoltEditorEngine& engine);
/// The plain fields of the editor window's view state beside the engine.
nlohmann::ordered_json viewStateJson();
/// The editor window's view state beside the engine (view_commands.cpp).
EditorViewState& sharedViewState();

/// The path the engine's next save panel answers with (nothing: the next one is cancelled).
void answerNextSavePanel(std::optional<QString> path);

/// The alerts the engine has shown since the last call, oldest first, each as "TITLE: TEXT"; they
/// are forgotten (engine_commands.cpp).
QStringList takeAlerts();

/// A failed command; the driver prints "❌ Driver: <text>" and stops with exit code 1.
struct CommandError {
  QString text;
};

using Handler = std::function<void(const QStringList& args)>;

/// Registers a command NAME taking MINARGS..MAXARGS arguments (-1: no upper bound).
class Command {
 public:
  Command(const char* name, int minArgs, int maxArgs, Handler handler);
  /// The same, with the ARGUMENTS that `help` shows for it ("ID SECONDS [FLAG]").
  Command(const char* name, const char* arguments, int minArgs, int maxArgs, Handler handler);
};

/// Every registered command's name and the arguments `help` shows for it, by name.
std::vector<std::pair<QString, QString>> commandUsages();

/// TEXT as a track id (any form QUuid reads); throws CommandError otherwise.
QUuid parseTrackID(const QString& text);

/// TEXT as a number (read independently of the locale); throws CommandError otherwise.
double parseNumber(const QString& text);

/// The timescale of the times commands make, as the editor's own controls make them.
inline constexpr int32_t kCommandTimescale = 600;

/// TEXT as a number of seconds at kCommandTimescale; throws CommandError otherwise.
MediaTime parseTime(const QString& text);

/// "true" or "false"; throws CommandError otherwise.
bool parseFlag(const QString& text);

/// Prints VALUE as one compact JSON line on standard output.
void printJson(const nlohmann::ordered_json& value);

/// F as the double of the shortest decimal that reads back to the same float, so JSON shows
/// 29.97 rather than 29.970029830932617.
double shortestNumber(float f);

/// Registers a check that says whether work is still pending (a rebuild, an auto-save, a
/// background task); the `idle` command runs the event loop until every check says no.
void addBusyProbe(std::function<bool()> busy);

/// Runs the event loop for MS milliseconds.
void runEventLoopFor(int ms);

/// Runs the event loop until DONE is set, at most 60 s; throws CommandError naming WHAT after that.
void waitFor(const bool& done, const char* what);

/// As waitFor, for analyses of long media: at most an hour.
void waitLong(const bool& done, const char* what);

/// Runs the event loop until no busy probe reports work, at most TIMEOUTMS; false on time-out.
bool runEventLoopUntilIdle(int timeoutMs);

/// The script's folder, for commands that resolve relative paths.
QString scriptFolder();

/// Resolves PATH against the script's folder when it is relative.
QString resolvePath(const QString& path);

}  // namespace tovalen::driver
