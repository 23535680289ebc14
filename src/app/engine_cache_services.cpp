#include "app/engine_cache_services.h"

#include "media/cache_manager.h"
#include "platform/system/console_log.h"

namespace tovalen {

void installCacheServices(EngineServices& services) {
  services.registerProjectMedia = [](const QString& project, const QStringList& files) {
    QString error;
    if (!CacheManager::registerProjectMedia(project, files, &error)) {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Could not record the cache files of the project: ") +
                       ConsoleLog::outside(error));
    }
  };
}

}  // namespace tovalen
