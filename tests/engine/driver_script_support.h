// Running the headless driver from a test: a script written to a folder of the test's own, its
// log lines and state lines collected.
#pragma once

#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tovalen::test {

using Json = nlohmann::ordered_json;

struct ScriptRun {
  int exitCode = -1;
  QStringList log;           // standard error, line by line
  std::vector<Json> states;  // every line of standard output
};

/// A test that runs scripts through the driver in a folder of its own, which is also the driver's
/// data and cache folder.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString path(const QString& name) const { return dir.filePath(name); }

  void write(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path(name)).absolutePath());
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  ScriptRun run(const QByteArray& script) {
    write(QStringLiteral("script.txt"), script);
    const ProgramRun p = runProgram(
        QStringLiteral(TOVALEN_DRIVER_PATH), {path(QStringLiteral("script.txt"))}, ErrorOutput::apart, 120'000,
        {QStringLiteral("XDG_DATA_HOME=") + path(QStringLiteral("data")),
         QStringLiteral("XDG_CACHE_HOME=") + path(QStringLiteral("cache")), QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    ScriptRun r;
    if (!p.exited) return r;
    r.exitCode = p.exitCode;
    for (const QString& line : QString::fromUtf8(p.errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (!line.startsWith(QStringLiteral("QStandardPaths:"))) r.log.append(line);
    }
    for (const QByteArray& line : p.output.split('\n')) {
      if (!line.isEmpty()) r.states.push_back(Json::parse(line.toStdString()));
    }
    return r;
  }

  QTemporaryDir dir;
};

}  // namespace tovalen::test
