// The application's configuration file.
//
// The property list "AppConfig" is compiled into the program (by the app library) as the resource
// ":/AppConfig.plist", so switches and limits of the media pipeline can change for a build
// without touching code; the engine and the media code read them here, below the app.
// AppConfigManager reads it once, at the first access to shared(), and keeps the values for the
// life of the process. Every failure (no resource, unreadable or malformed file, a root that is
// not a dictionary) silently gives the defaults for everything; a value of the wrong type gives
// the default for that key. Nothing is logged.
//
// The two size limits take an integer that fits in 64 signed bits, or else any finite real,
// truncated toward zero. A real or unsigned integer outside the signed 64-bit range, NaN and the
// infinities are not accepted: converting them would be undefined or wrap to a negative limit.
// Booleans count as booleans only, never as numbers, and numbers never as booleans.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace tovalen {

class AppConfigManager {
 public:
  static constexpr bool kDefaultEnableMediaOptimization = true;
  static constexpr std::int64_t kDefaultMaxAutoTranscodeSizeBytes = 2'147'483'648;  // 2 GiB
  static constexpr std::int64_t kDefaultMaxProxySizeBytes = 5'368'709'120;          // 5 GiB
  /// Where the compiled-in configuration lives.
  static constexpr const char* kResourcePath = ":/AppConfig.plist";

  /// The process-wide instance, read from the resource on first access (thread-safe).
  static const AppConfigManager& shared();

  /// Reads the compiled-in resource.
  AppConfigManager();
  /// Reads the property list at PATH (a missing file gives the defaults).
  explicit AppConfigManager(const QString& path);
  /// Reads the property list held in DATA.
  static AppConfigManager fromData(const QByteArray& data);

  /// The file's root dictionary as read; empty when the file gave nothing.
  const QVariantMap& config() const { return config_; }
  /// Whether a newly imported video clip gets the constant-frame-rate analysis.
  bool enableMediaOptimization() const { return enableMediaOptimization_; }
  /// The largest projected output size, in bytes, for which that re-encoding is done.
  std::int64_t maxAutoTranscodeSizeBytes() const { return maxAutoTranscodeSizeBytes_; }
  /// The largest estimated size, in bytes, for which an editing proxy is made.
  std::int64_t maxProxySizeBytes() const { return maxProxySizeBytes_; }

 private:
  struct FromRoot {};
  AppConfigManager(FromRoot, const QVariant* root);

  QVariantMap config_;
  bool enableMediaOptimization_ = kDefaultEnableMediaOptimization;
  std::int64_t maxAutoTranscodeSizeBytes_ = kDefaultMaxAutoTranscodeSizeBytes;
  std::int64_t maxProxySizeBytes_ = kDefaultMaxProxySizeBytes;
};

}  // namespace tovalen
