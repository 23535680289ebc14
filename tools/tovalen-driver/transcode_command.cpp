// `transcode PATH`: makes the constant-frame-rate copy of PATH in the cache folder, as the media
// optimisation does, and prints where it is: {"path":"..."}. A failure prints the error.
#include "driver.h"

#include "media/vfr_transcoder.h"
#include "platform/system/app_paths.h"

#include <QDir>
#include <QUuid>

namespace {
using namespace tovalen;
using namespace tovalen::driver;

Command transcodeCommand("transcode", "PATH", 1, 1, [](const QStringList& args) {
  const QString source = resolvePath(args[0]);
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("_optimized.mp4");
  const QString destination = QDir(AppPaths::cacheFolder()).filePath(name);
  const auto error =
      VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination));
  if (error) throw CommandError{error->description};
  printJson(nlohmann::ordered_json{{"path", destination.toStdString()}});
});

}  // namespace
