// The driver's image-generation commands against the local HTTP stub: the image written to the
// file named, errors as answers, waits shortened by time-scale, and no key in anything printed.
#include "support/http_stub.h"
#include "support/program_run.h"
#include "png_fixture.h"

#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalen::test {
namespace {

using Json = nlohmann::json;

// Builds a stub reply with a status and an optional body and leaves the other fields at their
// defaults. The 429 below relies on the empty body.
HttpStub::Reply answer(int status, QByteArray body = {}) {
  HttpStub::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Runs the driver as a separate process in a throwaway home: the replies are queued first, then
// the settings and the script are written, and one run yields the output lines, the image files
// and the recorded requests that are checked at the end.
TEST(ImageClientsDriver, GeneratesIntoFilesAndAnswersErrors) {
  HttpStub stub;
  const QByteArray png = pngFixture(6, 4);
  const QByteArray base = stub.url().toString().toUtf8();
  stub.enqueue("/v1/openai/images/generations",
               answer(200, QByteArray::fromStdString(Json{{"data", {{{"b64_json", png.toBase64().toStdString()}}}}}.dump())));
  // Two replies on one path are handed out in order, so the first attempt meets the 429 and the
  // retry gets the finished prediction.
  stub.enqueue("/v1/models/black-forest-labs/flux-dev/predictions", answer(429));
  // The prediction comes back already succeeded and has no poll address, so the client goes
  // straight to downloading /out.png.
  stub.enqueue("/v1/models/black-forest-labs/flux-dev/predictions",
               answer(201, R"({"id":"p","status":"succeeded","output":[")" + base + R"(/out.png"]})"));
  stub.enqueue("/out.png", answer(200, png));
  // The /intl prefix comes from the siliconFlowIntl host set below, so this reply is reached only
  // through the international address.
  stub.enqueue("/intl/v1/images/generations", answer(200, R"({"images":[{"url":")" + base + R"(/kontext.png"}]})"));
  stub.enqueue("/kontext.png", answer(200, png));

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  {
    // The path must match XDG_CONFIG_HOME as passed to the driver below. The inner block destroys
    // the QSettings object, which writes the hosts to disk before the driver starts and reads
    // them.
    QSettings settings(home.filePath(QStringLiteral("config/Tovalen/Tovalen.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("hosts/replicate"), stub.url().toString());
    settings.setValue(QStringLiteral("hosts/deepInfra"), stub.url().toString());
    settings.setValue(QStringLiteral("hosts/siliconFlowIntl"), stub.url().toString() + QStringLiteral("/intl"));
    settings.setValue(QStringLiteral("hosts/siliconFlowChina"), stub.url().toString() + QStringLiteral("/cn"));
  }
  QFile ref(home.filePath(QStringLiteral("ref.png")));
  ASSERT_TRUE(ref.open(QIODevice::WriteOnly));
  ref.write(pngFixture(3, 3));
  // Closing flushes the picture to disk, where the driver opens it by name.
  ref.close();
  QFile script(home.filePath(QStringLiteral("script.txt")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The first command runs before a key exists and the last one uses kolors, which needs the China
  // key that is never set. Both must answer with an error, and the commands between them must
  // still work.
  script.write("deepinfra-generate-image " + home.filePath("none.png").toUtf8() + " \"a fox\" true 16:9\n"
               "set-api-key DeepInfraAPIKey \"SECRETKEY-7\"\n"
               "deepinfra-generate-image " + home.filePath("di.png").toUtf8() + " \"a fox\" true 16:9\n"
               "set-api-key ReplicateAPIKey \"SECRETKEY-7\"\n"
               // The scale shortens the 20 s wait after the 429 to 1 s; the time-outs shrink with it,
               // so it stays large enough for a loaded machine to answer a local request in time.
               "time-scale 0.05\n"
               "replicate-generate-image " + home.filePath("rep.png").toUtf8() + " \"a fox\" false none\n"
               "set-api-key SiliconFlowIntlAPIKey \"SECRETKEY-7\"\n"
               "siliconflow-generate-image " + home.filePath("sf.png").toUtf8() + " \"a fox\" kontextDev none " +
               ref.fileName().toUtf8() + "\n"
               "siliconflow-generate-image " + home.filePath("sf2.png").toUtf8() + " \"a fox\" kolors 16:9\n");
  script.close();

  // Standard error is kept apart so that log lines do not mix with the JSON answers on standard
  // output. The XDG folders point into the temporary home, which keeps the user's own settings out
  // of the run.
  const ProgramRun run = runProgram(QStringLiteral(TOVALEN_DRIVER_PATH), {script.fileName()}, ErrorOutput::apart, 120'000,
                                    {QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                                     QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                                     QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral("cache"))});
  ASSERT_TRUE(run.succeeded()) << run.errors.toStdString();
  std::vector<Json> lines;
  // Parsing without exceptions turns a line that is not JSON into a discarded value. That equals
  // nothing, so the comparison below fails instead of the test being aborted.
  for (const QByteArray& line : run.output.split('\n'))
    if (!line.trimmed().isEmpty()) lines.push_back(Json::parse(line.toStdString(), nullptr, false));
  // One size serves the three files because the stub hands out the same picture for each of them.
  const auto written = [&](const char* name) {
    return Json{{"result", {{"path", home.filePath(QString::fromLatin1(name)).toStdString()}, {"bytes", png.size()}}}};
  };
  const Json keySet = {{"hasAPIKey", true}};
  const Json ok = {{"result", true}};
  // Setting a key prints two lines, the key state and then the result, so the nine commands give
  // twelve lines: three keys at two lines each and six other answers.
  const std::vector<Json> expected = {
      {{"error", {{"domain", "DeepInfraService.DeepInfraError"}, {"code", 1},
                  {"description", "DeepInfra API key not set. Enter your key in Settings (Ctrl+,)."}}}},
      keySet, ok, written("di.png"),
      keySet, ok, {{"result", 0.05}}, written("rep.png"),
      keySet, ok, written("sf.png"),
      {{"error", {{"domain", "SiliconFlowService.SiliconFlowError"}, {"code", 1},
                  {"description", "SiliconFlow API key not set. Enter your key in Settings (Ctrl+,)."}}}},
  };
  EXPECT_EQ(lines, expected);
  for (const char* name : {"di.png", "rep.png", "sf.png"}) {
    QFile file(home.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(file.readAll(), png) << name;
  }
  // A command that fails for want of a key must not leave an empty file behind.
  EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("none.png"))));
  EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("sf2.png"))));
  // The message names the unscaled wait of 20 s, although at a scale of 0.05 the driver really
  // waits 1 s.
  EXPECT_TRUE(run.errors.contains("⏳ Replicate: Rate limited, retrying in 20s…")) << run.errors.toStdString();
  EXPECT_TRUE(run.errors.contains("🔗 SiliconFlow: Kontext Dev → " + base + "/intl/v1/images/generations (key: set)"));
  EXPECT_FALSE(run.errors.contains("SECRET"));
  EXPECT_FALSE(run.output.contains("SECRET"));
  for (const HttpStub::Request& r : stub.requests()) EXPECT_FALSE(r.target.contains("SECRET"));
  const std::vector<HttpStub::Request> kontext = stub.requests("/intl/v1/images/generations");
  ASSERT_EQ(kontext.size(), 1u);
  // The key did travel in the header, so its absence from the output and the addresses above is
  // not due to the key having been lost on the way.
  EXPECT_EQ(kontext[0].header("Authorization"), "Bearer SECRETKEY-7");
}

}  // namespace
}  // namespace tovalen::test
