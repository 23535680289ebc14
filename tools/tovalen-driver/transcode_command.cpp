// `transcode PATH`: makes the constant-frame-rate copy of PATH in the cache folder, as the media
// optimisation does, and prints where it is: {"path":"..."}. A failure prints the error.
#include "driver.h"

#include "media/cache_manager.h"
#include "media/vfr_transcoder.h"

namespace {
using namespace tovalen;
using namespace tovalen::driver;

Command transcodeCommand("transcode", "PATH", 1, 1, [](const QStringList& args) {
  const QString source = resolvePath(args[0]);
  const QString destination = CacheManager::newOptimizedCopyPath();
  const auto error =
      VFRTranscoder::shared().transcodeToCFR(QUrl::fromLocalFile(source), QUrl::fromLocalFile(destination));
  if (error) throw CommandError{error->description};
  printJson(nlohmann::ordered_json{{"path", destination.toStdString()}});
});

}  // namespace
