// The YouTube commands, as the export sheet's "Publish to YouTube" runs them. The driver keeps
// its secrets in memory (main.cpp), so nothing reaches the desktop's keyring; the hosts and the
// OAuth client come from the settings as in the program. A browser sign-in is handed over as
// {"openUrl": ADDRESS}: whoever runs the script opens it (or follows its redirect) while the
// command waits, at most the sign-in's time limit.
//
//   authenticate                                  signs in (stored refresh token, else browser)
//   refresh-access-token                          a new access token from the stored one
//   upload-video PATH TITLE DESCRIPTION PRIVACY   uploads PATH (after authenticate)
//   start-publish START DURATION TITLE DESCRIPTION PRIVACY
//                                                 renders the range and publishes it
//   set-secret KEY VALUE / has-secret KEY         the in-memory secret store
//
// Each prints every change of the fields it drives as a JSON line ({"uploadStatus": TEXT},
// {"isUploading": B}, {"uploadProgress": F}, {"hasAccessToken": B}, {"isSigningIn": B},
// {"isExporting": B}, {"exportProgress": F}, {"errorMessage": TEXT}), then {"result": ...} or
// {"error": {"domain", "code", "description"[, "statusCode"]}}. An error is an answer, not a
// failure of the script. Tokens are never printed: the result of a sign-in is true.
#include "driver.h"

#include "engine/nolt_editor_engine.h"
#include "export/publish_run.h"
#include "export/youtube_uploader.h"
#include "platform/system/number_format.h"
#include "platform/system/secret_store.h"

#include <QCoreApplication>

namespace {

using namespace tovalen;
using namespace tovalen::driver;

nlohmann::ordered_json errorJson(const MediaError& error, std::optional<int> statusCode = std::nullopt) {
  nlohmann::ordered_json e;
  e["domain"] = error.domain.toStdString();
  e["code"] = error.code;
  e["description"] = error.description.toStdString();
  if (statusCode) e["statusCode"] = *statusCode;
  return {{"error", e}};
}

YouTubeUploader::Services uploaderServices() {
  YouTubeUploader::Services s;
  s.openUrl = [](const QUrl& url) {
    printJson({{"openUrl", url.toString(QUrl::FullyEncoded).toStdString()}});
    return true;
  };
  return s;
}

// Prints every change of UPLOADER's fields.
void follow(YouTubeUploader* uploader) {
  QObject::connect(uploader, &YouTubeUploader::uploadStatusChanged, uploader,
                   [uploader] { printJson({{"uploadStatus", uploader->uploadStatus().toStdString()}}); });
  QObject::connect(uploader, &YouTubeUploader::isUploadingChanged, uploader,
                   [uploader] { printJson({{"isUploading", uploader->isUploading()}}); });
  QObject::connect(uploader, &YouTubeUploader::uploadProgressChanged, uploader,
                   [uploader] { printJson({{"uploadProgress", uploader->uploadProgress()}}); });
  QObject::connect(uploader, &YouTubeUploader::accessTokenChanged, uploader,
                   [uploader] { printJson({{"hasAccessToken", uploader->accessToken().has_value()}}); });
  QObject::connect(uploader, &YouTubeUploader::isSigningInChanged, uploader,
                   [uploader] { printJson({{"isSigningIn", uploader->isSigningIn()}}); });
}

// The script's uploader: its access token lasts from authenticate to the uploads after it.
YouTubeUploader& sharedUploader() {
  static YouTubeUploader* uploader = [] {
    auto* u = new YouTubeUploader(uploaderServices(), QCoreApplication::instance());
    follow(u);
    return u;
  }();
  return *uploader;
}

// Runs the event loop until DONE is set; a sign-in or an upload takes as long as it takes.
void waitUntil(const bool& done) {
  while (!done) runEventLoopFor(5);
}

void tokenCommand(bool refreshOnly) {
  YouTubeUploader& uploader = sharedUploader();
  bool done = false;
  std::optional<MediaError> error;
  const auto answer = [&](MediaResult<QString> token) {
    if (!token) error = token.error();
    done = true;
  };
  if (refreshOnly) uploader.refreshAccessToken(answer);
  else uploader.authenticate(answer);
  waitUntil(done);
  printJson(error ? errorJson(*error) : nlohmann::ordered_json{{"result", true}});
}

Command authenticate("authenticate", "", 0, 0, [](const QStringList&) { tokenCommand(false); });
Command refreshAccessToken("refresh-access-token", "", 0, 0, [](const QStringList&) { tokenCommand(true); });

Command uploadVideo("upload-video", "PATH TITLE DESCRIPTION PRIVACY", 4, 4, [](const QStringList& args) {
  YouTubeUploader& uploader = sharedUploader();
  bool done = false;
  std::optional<YouTubeUploader::Failure> failure;
  uploader.uploadVideo(resolvePath(args[0]), args[1], args[2], args[3], [&](std::optional<YouTubeUploader::Failure> f) {
    failure = std::move(f);
    done = true;
  });
  waitUntil(done);
  printJson(failure ? errorJson(failure->error, failure->statusCode) : nlohmann::ordered_json{{"result", true}});
});

double parseSeconds(const QString& text) {
  const std::optional<double> value = parseDouble(text);
  if (!value) throw CommandError{QStringLiteral("expected a number of seconds, got ") + text};
  return *value;
}

Command startPublish("start-publish", "START DURATION TITLE DESCRIPTION PRIVACY", 5, 5, [](const QStringList& args) {
  NoltEditorEngine& engine = sharedEngine();
  PublishRun::Services services;
  services.uploader = uploaderServices();
  PublishRun run(engine, services);
  bool ended = false;
  bool exporting = false;
  QObject::connect(&run, &PublishRun::phaseChanged, &run, [&] {
    if (run.isExporting() == exporting) return;
    exporting = run.isExporting();
    printJson({{"isExporting", exporting}});
  });
  QObject::connect(&run, &PublishRun::exportProgressChanged, &run,
                   [&] { printJson({{"exportProgress", run.exportProgress()}}); });
  QObject::connect(&run, &PublishRun::errorMessageChanged, &run, [&] {
    if (run.errorMessage()) printJson({{"errorMessage", run.errorMessage()->toStdString()}});
  });
  QObject::connect(&run, &PublishRun::uploaderChanged, &run, [&] { follow(run.uploader()); });
  QObject::connect(&run, &PublishRun::ended, &run, [&] { ended = true; });
  // The sheet's first settings: the project's size and frame rate, 20 Mbps, an MP4.
  if (!run.start(ExportSettings(), parseSeconds(args[0]), parseSeconds(args[1]), args[2], args[3], args[4]))
    throw CommandError{QStringLiteral("a publish is under way")};
  waitUntil(ended);
  if (run.outcome() == PublishRun::Outcome::complete || !run.lastError()) {
    printJson({{"result", run.errorMessage().value_or(QString()).toStdString()}});
  } else {
    printJson(errorJson(*run.lastError()));
  }
});

Command setSecret("set-secret", "KEY VALUE", 2, 2, [](const QStringList& args) {
  QString why;
  if (!SecretStore::shared()->write(args[0], args[1], &why))
    printJson(errorJson(MediaError::make(QStringLiteral("Tovalen.Secrets"), 1, why)));
  else printJson({{"result", true}});
});

Command hasSecret("has-secret", "KEY", 1, 1, [](const QStringList& args) {
  printJson({{"result", SecretStore::shared()->read(args[0]).found()}});
});

}  // namespace
