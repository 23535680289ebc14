// The driver's image generator commands against the local HTTP stub: every state change a JSON
// line, then an answer; a failed download or load shown as the generator's error.
#include "ai_test_support.h"
#include "image_generator_support.h"

#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace tovalen::test {
namespace {

std::vector<nlohmann::json> runScript(HttpStub& stub, const QString& script, const QTemporaryDir& home, int* exitCode) {
  {
    QSettings settings(home.filePath(QStringLiteral("config/Tovalen/Tovalen.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("hosts/modelHub"), stub.url().toString());
  }
  AiScriptRun s = runAiScript(home, script);
  *exitCode = s.run.exitCode;
  std::erase_if(s.lines, [](const nlohmann::json& line) { return line.is_discarded(); });
  return s.lines;
}

nlohmann::json stateLine(const char* name) { return {{"state", {{"case", name}}}}; }

TEST(ImageGeneratorDriverTest, CommandsPrintEveryStateAndAnAnswer) {
  HttpStub stub;
  serveSd21(stub);
  QTemporaryDir home;
  int exitCode = -1;
  // The files served are no model this program can run: the load fails twice.
  const std::vector<nlohmann::json> lines =
      runScript(stub,
                QStringLiteral("download-model sd21Base\n"
                               "download-model \"SD 2.1 Base (512×512, ~2.5 GB)\"\n"
                               "load-model sd21Base\n"
                               "generate \"a lighthouse\" \"\" 4 7.5 42 out.png\n"
                               "cancel-generation\n"
                               "unload-model\n"),
                home, &exitCode);
  EXPECT_EQ(exitCode, 0);
  ASSERT_EQ(lines.size(), 20u) << nlohmann::json(lines).dump();
  for (int i = 0; i <= 6; ++i) {
    EXPECT_EQ(lines[i]["state"]["case"], "downloadingModel");
    EXPECT_DOUBLE_EQ(lines[i]["state"]["progress"].get<double>(), i / 6.0);
  }
  EXPECT_EQ(lines[7], (nlohmann::json{{"result", true}}));
  EXPECT_EQ(lines[8], (nlohmann::json{{"result", true}}));  // downloaded: nothing more
  EXPECT_EQ(lines[9], stateLine("loadingModel"));
  EXPECT_EQ(lines[10], stateLine("loadingModel"));
  EXPECT_EQ(lines[11]["state"]["case"], "error");
  EXPECT_EQ(lines[11]["state"]["message"].get<std::string>().rfind("Failed to load model after clearing cache: ", 0), 0u);
  EXPECT_EQ(lines[12]["state"]["case"], "error");  // the window's own report of the failure
  EXPECT_TRUE(lines[13].contains("error"));
  EXPECT_EQ(lines[14], (nlohmann::json{{"state", {{"case", "error"}, {"message", "Pipeline not loaded. Download and load a model first."}}}}));
  EXPECT_TRUE(lines[15].contains("error"));
  EXPECT_EQ(lines[16], stateLine("idle"));
  EXPECT_EQ(lines[17], (nlohmann::json{{"result", true}}));
  EXPECT_EQ(lines[18], stateLine("idle"));
  EXPECT_EQ(lines[19], (nlohmann::json{{"result", true}}));
  EXPECT_TRUE(QFileInfo(home.filePath("data/Tovalen/SDModels/sd21-base-compiled/Unet.mlmodelc/weights/weight.bin")).isFile());
}

}  // namespace
}  // namespace tovalen::test
