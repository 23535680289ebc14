// `cleanup`: runs the start-up clean-up of the temporary and cache folders now, on this thread,
// and prints how many entries it removed: {"removed":N}.
#include "driver.h"

#include "media/cache_manager.h"

namespace {
using namespace tovalen::driver;

Command cleanupCommand("cleanup", "", 0, 0, [](const QStringList&) {
  const int removed = tovalen::CacheManager::cleanUpOrphanedFiles();
  printJson(nlohmann::ordered_json{{"removed", removed}});
});

}  // namespace
