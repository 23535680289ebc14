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
  ASSERT_EQ(lines.size(), 22u) << nlohmann::json(lines).dump();
  constexpr int kFiles = 8;
  for (int i = 0; i <= kFiles; ++i) {
    EXPECT_EQ(lines[i]["state"]["case"], "downloadingModel");
    EXPECT_DOUBLE_EQ(lines[i]["state"]["progress"].get<double>(), i / double(kFiles));
  }
  const auto line = [&lines](int n) { return lines[kFiles + 1 + n]; };
  EXPECT_EQ(line(0), (nlohmann::json{{"result", true}}));
  EXPECT_EQ(line(1), (nlohmann::json{{"result", true}}));  // downloaded: nothing more
  EXPECT_EQ(line(2), stateLine("loadingModel"));
  EXPECT_EQ(line(3), stateLine("loadingModel"));
  EXPECT_EQ(line(4)["state"]["case"], "error");
  EXPECT_EQ(line(4)["state"]["message"].get<std::string>().rfind("Failed to load model after clearing cache: ", 0), 0u);
  EXPECT_EQ(line(5)["state"]["case"], "error");  // the window's own report of the failure
  EXPECT_TRUE(line(6).contains("error"));
  EXPECT_EQ(line(7), (nlohmann::json{{"state", {{"case", "error"}, {"message", "Pipeline not loaded. Download and load a model first."}}}}));
  EXPECT_TRUE(line(8).contains("error"));
  EXPECT_EQ(line(9), stateLine("idle"));
  EXPECT_EQ(line(10), (nlohmann::json{{"result", true}}));
  EXPECT_EQ(line(11), stateLine("idle"));
  EXPECT_EQ(line(12), (nlohmann::json{{"result", true}}));
  EXPECT_TRUE(QFileInfo(home.filePath("data/Tovalen/SDModels/sd21-base-compiled/Unet.mlmodelc/weights/weight.bin")).isFile());
}

}  // namespace
}  // namespace tovalen::test
