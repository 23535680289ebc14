// The driver's YouTube commands against the local HTTP stub: the browser hand-off as an
// {"openUrl"} line that the test follows, the field changes as JSON lines, results and errors as
// answers, secrets in memory, and no token ever printed.
#include "youtube_support.h"

#include "support/media_fixtures.h"

#include <QProcess>
#include <QSettings>

#include <nlohmann/json.hpp>

namespace tovalen::test {
namespace {

// Runs the driver executable on a script in a process of its own and checks what it prints and
// what reaches the stub. A test queues the stub's replies first, since the driver uses them up
// while it runs, then hands its script to the runner, which keeps settings, cache and data under a
// temporary home. The runner splits standard output into JSON lines, plays the browser whenever a
// line asks for one, and returns when the process ends or time runs out. The raw output is kept
// beside the parsed lines, so that text which is not JSON can be checked too.
struct DriverRun {
  std::vector<nlohmann::json> lines;
  QByteArray output;
  int exitCode = -1;
};

// Runs SCRIPT in the driver with its settings pointing at STUB; follows every sign-in it opens.
DriverRun runDriver(HttpStub& stub, const QString& script, const QTemporaryDir& home) {
  const QString config = home.filePath(QStringLiteral("config"));
  {
    // The block ends the life of the settings object before the driver starts, which writes the
    // values to disk. The path has to lie under the folder given as XDG_CONFIG_HOME below, or the
    // driver would not find the stub's address.
    QSettings settings(config + QStringLiteral("/Tovalen/Tovalen.conf"), QSettings::IniFormat);
    for (const char* key : {"youtubeAuth", "youtubeToken", "youtubeUpload", "youtubeApi"})
      settings.setValue(QStringLiteral("hosts/") + key, stub.url().toString());
    settings.setValue(QStringLiteral("youtube/clientId"), QStringLiteral("driver-client"));
  }
  QFile file(home.filePath(QStringLiteral("script.txt")));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(script.toUtf8());
  file.close();

  QProcess driver;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  // Lets Qt start on a machine without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  driver.setProcessEnvironment(env);
  QNetworkAccessManager browser;
  DriverRun run;
  // A read may end in the middle of a line, so the unfinished tail waits here for the next chunk:
  // {"result":tr followed by ue} and a newline gives one line, not two broken ones.
  QByteArray pending;
  QObject::connect(&driver, &QProcess::readyReadStandardOutput, [&] {
    const QByteArray chunk = driver.readAllStandardOutput();
    run.output += chunk;
    pending += chunk;
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      // With exceptions turned off, text that is not JSON comes back as a discarded value and is
      // skipped; it stays in the raw output.
      nlohmann::json json = nlohmann::json::parse(line.toStdString(), nullptr, false);
      if (json.is_discarded()) continue;
      if (json.contains("openUrl")) {
        // Only starts the request: the reply arrives while the wait below runs the event loop. The
        // line itself is still recorded afterwards, so tests can count on its position.
        browseBack(browser, QUrl(QString::fromStdString(json["openUrl"].get<std::string>())),
                   QStringLiteral("code=C&state={state}"));
      }
      run.lines.push_back(std::move(json));
    }
  });
  bool finished = false;
  QObject::connect(&driver, &QProcess::finished, [&](int code) {
    run.exitCode = code;
    finished = true;
  });
  // Both handlers are connected before the start, so no output is missed. A program that cannot be
  // started never emits finished, so that case ends at the 120 s limit with the exit code still
  // -1.
  driver.start(QStringLiteral(TOVALEN_DRIVER_PATH), {file.fileName()});
  EXPECT_TRUE(waitUntil([&] { return finished; }, 120'000));
  if (!finished) driver.kill();
  return run;
}

TEST(YouTubeDriverTest, CommandsPrintTheirFieldsAndEndWithAnAnswer) {
  HttpStub stub;
  // Replies are taken per path in the order queued: the sign-in gets the first token and the
  // refresh the second, the upload after the sign-in gets 200 and the last one 500. The upload
  // tried before the sign-in fails inside the driver and takes none.
  stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT-secret","refresh_token":"RT-secret"})"));
  stub.enqueue(kUploadPath, jsonReply(200, "{}"));
  stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT-second"})"));
  stub.enqueue(kUploadPath, jsonReply(500, "busy"));
  QTemporaryDir home;
  QFile video(home.filePath(QStringLiteral("v.mp4")));
  ASSERT_TRUE(video.open(QIODevice::WriteOnly));
  // The stub does not decode video, so any bytes will do.
  video.write(QByteArray(1000, 'v'));
  video.close();
  const DriverRun run = runDriver(stub,
                                  QStringLiteral("has-secret com.tovalen.youtube.refreshToken\n"
                                                 "upload-video v.mp4 T D private\n"
                                                 "authenticate\n"
                                                 "has-secret com.tovalen.youtube.refreshToken\n"
                                                 "upload-video v.mp4 \"A title\" \"About it\" unlisted\n"
                                                 "refresh-access-token\n"
                                                 "upload-video v.mp4 T D public\n"),
                                  home);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  const std::vector<nlohmann::json> expected = {
      {{"result", false}},
      {{"error", {{"domain", "YouTubeUploader"}, {"code", 2}, {"description", "User not authenticated"}}}},
      {{"uploadStatus", "Authenticating..."}},
      {{"isSigningIn", true}},
  };
  ASSERT_GE(run.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i], expected[i]) << i;
  EXPECT_TRUE(run.lines[4].contains("openUrl"));
  // The rest, without the progress lines of the uploads.
  std::vector<nlohmann::json> rest;
  for (size_t i = 5; i < run.lines.size(); ++i)
    if (!run.lines[i].contains("uploadProgress")) rest.push_back(run.lines[i]);
  std::vector<nlohmann::json> after;
  // Searching backwards from position 0 makes this a "starts with" test. It drops "Uploading: "
  // lines but keeps "Preparing upload..." and "Upload Complete!", whose number and order are
  // fixed.
  for (const nlohmann::json& j : rest)
    if (!(j.contains("uploadStatus") && j["uploadStatus"].get<std::string>().rfind("Uploading: ", 0) == 0)) after.push_back(j);
  const std::vector<nlohmann::json> tail = {
      {{"hasAccessToken", true}},
      {{"uploadStatus", "Authenticated"}},
      {{"isSigningIn", false}},
      {{"result", true}},
      {{"result", true}},  // has-secret: stored by the sign-in
      {{"isUploading", true}},
      {{"uploadStatus", "Preparing upload..."}},
      {{"uploadStatus", "Upload Complete!"}},
      {{"isUploading", false}},
      {{"result", true}},
      {{"result", true}},  // refresh-access-token
      {{"isUploading", true}},
      {{"uploadStatus", "Preparing upload..."}},
      {{"isUploading", false}},
      {{"error", {{"domain", "YouTubeUploader"}, {"code", 3}, {"description", "Upload failed: busy"}, {"statusCode", 500}}}},
  };
  // Compared as whole arrays, so a missing, extra or misplaced line fails as well as a wrong one.
  EXPECT_EQ(nlohmann::json(after), nlohmann::json(tail)) << nlohmann::json(after).dump();
  // Tokens are answers of the stub, never lines of the driver.
  EXPECT_FALSE(run.output.contains("secret"));
  // Catches the refreshed token too: "AT-second" does not contain "secret", so the check above
  // would miss it.
  EXPECT_FALSE(run.output.contains("AT-"));
  const auto uploads = stub.requests(kUploadPath);
  // Three upload commands but two requests: the one before the sign-in never reached the network.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_TRUE(uploads[0].body.contains(R"("title":"A title","description":"About it")"));
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer AT-secret");
  EXPECT_EQ(uploads[1].header("Authorization"), "Bearer AT-secret");  // a refresh alone changes no field
}

TEST(YouTubeDriverTest, StartPublishRendersSignsInAndUploads) {
  TOVALEN_REQUIRE_FFMPEG();
  HttpStub stub;
  // This reply has no refresh token; an access token alone is enough for the publish to finish.
  stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT"})"));
  stub.enqueue(kUploadPath, jsonReply(200, "{}"));
  QTemporaryDir home;
  makeMedia(home.filePath(QStringLiteral("clip.mp4")),
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const DriverRun run = runDriver(stub, QStringLiteral("import clip.mp4\nstart-publish 1 1 Title Words private\n"), home);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), nlohmann::json({{"result", "✅ YouTube Publish Complete!"}}));
  // The export's line being first also shows that the import prints no JSON line of its own.
  EXPECT_EQ(run.lines.front(), nlohmann::json({{"isExporting", true}}));
  // Looks anywhere in the output, because progress lines come in between; the order of these lines
  // is not checked.
  const auto has = [&](const nlohmann::json& j) { return std::find(run.lines.begin(), run.lines.end(), j) != run.lines.end(); };
  EXPECT_TRUE(has({{"isExporting", false}}));
  EXPECT_TRUE(has({{"uploadStatus", "Upload Complete!"}}));
  EXPECT_TRUE(has({{"errorMessage", "✅ YouTube Publish Complete!"}}));
  EXPECT_EQ(stub.requests(kUploadPath).size(), 1u);
  // The rendered movie and the request body are temporary files and must be gone once the driver
  // has exited. The folder is under the test's home because XDG_CACHE_HOME points there.
  EXPECT_TRUE(QDir(home.filePath(QStringLiteral("cache/Tovalen/tmp"))).entryList({"Tovalen_Upload_*", "yt_body_*"}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace tovalen::test
