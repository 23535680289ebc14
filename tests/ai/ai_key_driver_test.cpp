// The driver's key and time-scale commands: a key set by name as typed, unknown names and bad
// scales refused, and no key character in anything the driver prints.
#include "ai_test_support.h"

namespace tovalen::test {
namespace {

TEST(AiKeyDriver, SetsKeysByNameWithoutPrintingThem) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const AiScriptRun s = runAiScript(home,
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
    const AiScriptRun s = runAiScript(home, QString::fromUtf8(script));
    EXPECT_TRUE(s.run.exited) << script;
    EXPECT_EQ(s.run.exitCode, 1) << script;
    EXPECT_TRUE(s.lines.empty()) << script;
  }
}

}  // namespace
}  // namespace tovalen::test
