// Running a helper program from a test (ffmpeg, ffprobe, our own driver) and collecting what it
// printed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovalen::test {

/// What a program run left.
struct ProgramRun {
  bool exited = false;  ///< started, and exited by itself before the deadline
  int exitCode = -1;    ///< its exit status (-1 unless it exited)
  QByteArray output;    ///< its standard output (and standard error, when merged)
  QByteArray errors;    ///< its standard error, when kept apart
  /// Exited by itself with status 0.
  bool succeeded() const { return exited && exitCode == 0; }
};

/// Where a program's standard error goes.
enum class ErrorOutput {
  dropped,  ///< to /dev/null
  merged,   ///< into ProgramRun::output
  apart,    ///< into ProgramRun::errors
};

/// Runs PROGRAM (a path, or a name found on the PATH) with ARGS, an empty standard input and the
/// environment plus ENVIRONMENT ("NAME=value" entries, replacing a variable of the same name);
/// kills it when it has not ended after TIMEOUTMS.
ProgramRun runProgram(const QString& program, const QStringList& args, ErrorOutput errors, int timeoutMs,
                      const QStringList& environment = {});

}  // namespace tovalen::test
