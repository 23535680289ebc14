/*
 * Adapts the shared transcoder and the cache manager to the engine's interfaces: work starts
 * through the engine's hooks, and analysis results and transcoding outcomes come back through
 * callbacks.
 */
#include "app/engine_cache_services.h"

#include "engine/media_optimizer.h"
#include "media/cache_manager.h"
#include "media/vfr_transcoder.h"
#include "platform/system/console_log.h"

namespace tovalen {

namespace {

class TranscoderMediaOptimizer : public MediaOptimizer {
 public:
  void analyze(std::shared_ptr<Asset> asset, QObject* context, std::function<void(Profile)> done) override {
    // Only two fields of the found profile go on to the engine, so its interface needs no
    // transcoder type.
    VFRTranscoder::shared().analyzeVFRProfileAsync(std::move(asset), context, [done = std::move(done)](VFRProfile found) {
      done(Profile{found.requiresOptimization, found.projectedSizeBytes});
    });
  }
  QUrl newCopyURL() override { return QUrl::fromLocalFile(CacheManager::newOptimizedCopyPath()); }
  void transcode(QUrl source, QUrl destination, QObject* context,
                 std::function<void(std::optional<MediaError>)> done) override {
    VFRTranscoder::shared().transcodeToCFRAsync(std::move(source), std::move(destination), context, std::move(done));
  }
};

}  // namespace

void installCacheServices(EngineServices& services) {
  services.registerProjectMedia = [](const QString& project, const QStringList& files) {
    QString error;
    // The hook returns nothing: a failure is written to the log and the caller is not told.
    if (!CacheManager::registerProjectMedia(project, files, &error)) {
      ConsoleLog::line(QStringLiteral("⚠️ Engine: Could not record the cache files of the project: ") +
                       ConsoleLog::outside(error));
    }
  };
  services.mediaOptimizer = std::make_shared<TranscoderMediaOptimizer>();
}

}  // namespace tovalen
