/*
 * Loads the configuration property list over built-in defaults. The path constructor and fromData
 * both parse first and hand the root, or null on failure, to the FromRoot constructor, which
 * replaces a default only when the key holds an accepted type. shared() builds one const instance
 * on first use.
 */
#include "platform/system/app_config_manager.h"

#include "platform/system/plist_reader.h"

#include <cmath>
#include <optional>

namespace tovalen {
namespace {

// The value under KEY as a size limit, or FALLBACK when it is missing or not accepted.
std::int64_t sizeLimit(const QVariantMap& map, const QString& key, std::int64_t fallback) {
  const auto it = map.constFind(key);
  if (it == map.constEnd()) return fallback;
  // Switches on the stored type because QVariant's own conversion would also turn strings and
  // booleans into numbers.
  switch (it->typeId()) {
    case QMetaType::LongLong:
      return it->toLongLong();
    case QMetaType::Double: {
      const double number = it->toDouble();
      if (!std::isfinite(number)) return fallback;
      // Truncated values in [-2^63, 2^63) fit; 2^63 itself does not.
      constexpr double kLimit = 9223372036854775808.0;
      // Truncation comes before the range test, and the test before the cast, which is undefined
      // for values out of range. 1500.9 gives 1500 and -0.5 gives 0.
      const double truncated = std::trunc(number);
      if (truncated < -kLimit || truncated >= kLimit) return fallback;
      return static_cast<std::int64_t>(truncated);
    }
    default:  // ULongLong above the signed range, strings, booleans, containers...
      return fallback;
  }
}

}  // namespace

const AppConfigManager& AppConfigManager::shared() {
  static const AppConfigManager instance;  // one-time, thread-safe initialisation
  return instance;
}

AppConfigManager::AppConfigManager() : AppConfigManager(QString::fromLatin1(kResourcePath)) {}

AppConfigManager::AppConfigManager(const QString& path) {
  // Must outlive the next statement, which borrows a pointer to the value inside it.
  const std::optional<QVariant> root = PlistReader::readFile(path);
  *this = AppConfigManager(FromRoot{}, root ? &*root : nullptr);
}

AppConfigManager AppConfigManager::fromData(const QByteArray& data) {
  const std::optional<QVariant> root = PlistReader::parse(data);
  return AppConfigManager(FromRoot{}, root ? &*root : nullptr);
}

AppConfigManager::AppConfigManager(FromRoot, const QVariant* root) {
  // Returning here leaves config_ empty and the members at their in-class defaults.
  if (!root || root->typeId() != QMetaType::QVariantMap) return;
  config_ = root->toMap();
  const auto flag = config_.constFind(QStringLiteral("EnableMediaOptimization"));
  if (flag != config_.constEnd() && flag->typeId() == QMetaType::Bool) enableMediaOptimization_ = flag->toBool();
  maxAutoTranscodeSizeBytes_ =
      sizeLimit(config_, QStringLiteral("MaxAutoTranscodeSizeBytes"), kDefaultMaxAutoTranscodeSizeBytes);
  maxProxySizeBytes_ = sizeLimit(config_, QStringLiteral("MaxProxySizeBytes"), kDefaultMaxProxySizeBytes);
}

}  // namespace tovalen
