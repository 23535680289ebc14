// The driver's key and time-scale commands: a key set by name as typed, unknown names and bad
// scales refused, and no key character in anything the driver prints.
#include "support/program_run.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalen::test {
namespace {

struct ScriptRun {
  ProgramRun run;
  std::vector<nlohmann::json> lines;
};

ScriptRun runScript(const QTemporaryDir& home, const QString& script) {
  QFile file(home.filePath(QStringLiteral("script.txt")));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(script.toUtf8());
  file.close();
  ScriptRun s;
  s.run = runProgram(QStringLiteral(TOVALEN_DRIVER_PATH), {file.fileName()}, ErrorOutput::apart, 60'000,
                     {QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                      QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                      QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral("cache"))});
  for (const QByteArray& line : s.run.output.split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    s.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
  }
  return s;
}

TEST(AiKeyDriver, SetsKeysByNameWithoutPrintingThem) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const ScriptRun s = runScript(home,
                                "set-api-key GeminiAPIKey \"  SECRETKEY1\t\"\n"
                                "set-api-key SiliconFlowIntlAPIKey \"   \"\n"
                                "time-scale 0.001\n");
  ASSERT_TRUE(s.run.succeeded()) << s.run.errors.toStdString();
  const std::vector<nlohmann::json> expected = {
      {{"hasAPIKey", true}}, {{"result", true}}, {{"hasAPIKey", false}}, {{"result", true}}, {{"result", 0.001}}};
  EXPECT_EQ(s.lines, expected);
  EXPECT_FALSE(s.run.output.contains("SECRETKEY1"));
  EXPECT_FALSE(s.run.errors.contains("SECRETKEY1"));
  QFile settings(home.filePath(QStringLiteral("config/Tovalen/Tovalen.conf")));
  if (settings.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(settings.readAll().contains("SECRETKEY1"));
  }
}

TEST(AiKeyDriver, RefusesUnknownNamesAndBadScales) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const char* script : {"set-api-key OpenAIKey x\n", "time-scale 0\n", "time-scale -2\n", "time-scale fast\n"}) {
    const ScriptRun s = runScript(home, QString::fromUtf8(script));
    EXPECT_TRUE(s.run.exited) << script;
    EXPECT_EQ(s.run.exitCode, 1) << script;
    EXPECT_TRUE(s.lines.empty()) << script;
  }
}

}  // namespace
}  // namespace tovalen::test
