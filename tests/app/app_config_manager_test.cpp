/*
 * Checks how AppConfigManager turns property-list input into three settings, and how BundleInfo
 * answers for version keys. The input arrives in three ways: bytes through fromData, a path
 * through the constructor, and the program's own resource through shared(). Small helpers build
 * the XML, and a table pairs each input with the three values expected from the getters. A setting
 * that is absent or of an unsuitable type falls back to its default without disturbing the others.
 * The raw dictionary stays readable beside the typed getters.
 */
#include "platform/system/app_config_manager.h"
#include "app/bundle_info.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tovalen::AppConfigManager;

namespace {

// Expected fallbacks are taken from the class, so the tables below follow a changed default; the
// numbers themselves are pinned in the first test alone.
constexpr std::int64_t kTranscode = AppConfigManager::kDefaultMaxAutoTranscodeSizeBytes;
constexpr std::int64_t kProxy = AppConfigManager::kDefaultMaxProxySizeBytes;

// Takes a root of any type, so a test can also build a well-formed file whose root is no
// dictionary. The fragment is inserted unescaped and must already be valid XML.
QByteArray plist(const QByteArray& root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + root + "</plist>";
}

QByteArray dict(const QByteArray& entries) { return plist("<dict>" + entries + "</dict>"); }

}  // namespace

TEST(AppConfigManager, DefaultsAreTheDocumentedValues) {
  EXPECT_TRUE(AppConfigManager::kDefaultEnableMediaOptimization);
  // 2 GiB is 2^31, one more than a 32-bit signed integer holds, hence the explicit 64-bit type on
  // the expected side.
  EXPECT_EQ(kTranscode, std::int64_t{2147483648});
  EXPECT_EQ(kProxy, std::int64_t{5368709120});
}

TEST(AppConfigManager, ReadsKeysAndFallsBackPerKey) {
  // Each row states all three results, so a rejected entry must also leave its neighbours alone.
  // The numeric rows mark the edges: -3.7 gives -3 rather than the floor -4, and
  // 9223372036854775807 is accepted while one more falls back to the default.
  const struct {
    const char* what;
    QByteArray data;
    bool optimise;
    std::int64_t transcode;
    std::int64_t proxy;
  } cases[] = {
      {"all three set",
       dict("<key>EnableMediaOptimization</key><false/><key>MaxAutoTranscodeSizeBytes</key><integer>100</integer>"
            "<key>MaxProxySizeBytes</key><integer>200</integer>"),
       false, 100, 200},
      {"empty dictionary", dict(""), true, kTranscode, kProxy},
      {"root is an array", plist("<array><true/></array>"), true, kTranscode, kProxy},
      {"root is a string", plist("<string>x</string>"), true, kTranscode, kProxy},
      {"malformed file", "<plist><dict><key>EnableMediaOptimization</key><false/>", true, kTranscode, kProxy},
      {"empty file", "", true, kTranscode, kProxy},
      {"flag as a string", dict("<key>EnableMediaOptimization</key><string>false</string>"), true, kTranscode, kProxy},
      {"flag as an integer", dict("<key>EnableMediaOptimization</key><integer>0</integer>"), true, kTranscode, kProxy},
      {"real is truncated", dict("<key>MaxProxySizeBytes</key><real>10.9</real>"), true, kTranscode, 10},
      {"negative real toward zero", dict("<key>MaxProxySizeBytes</key><real>-3.7</real>"), true, kTranscode, -3},
      {"whole real", dict("<key>MaxAutoTranscodeSizeBytes</key><real>4096.0</real>"), true, 4096, kProxy},
      {"string of digits", dict("<key>MaxAutoTranscodeSizeBytes</key><string>1024</string>"), true, kTranscode, kProxy},
      {"boolean is no number", dict("<key>MaxProxySizeBytes</key><true/>"), true, kTranscode, kProxy},
      {"negative integer", dict("<key>MaxProxySizeBytes</key><integer>-1</integer>"), true, kTranscode, -1},
      {"largest integer",
       dict("<key>MaxProxySizeBytes</key><integer>9223372036854775807</integer>"), true, kTranscode,
       std::numeric_limits<std::int64_t>::max()},
      // Values that would wrap or be undefined in a 64-bit integer keep the default.
      {"unsigned above signed range",
       dict("<key>MaxProxySizeBytes</key><integer>9223372036854775808</integer>"), true, kTranscode, kProxy},
      {"real at 2^63", dict("<key>MaxProxySizeBytes</key><real>9223372036854775808</real>"), true, kTranscode, kProxy},
      {"huge real", dict("<key>MaxAutoTranscodeSizeBytes</key><real>1e30</real>"), true, kTranscode, kProxy},
      {"nan", dict("<key>MaxAutoTranscodeSizeBytes</key><real>nan</real>"), true, kTranscode, kProxy},
      {"infinity", dict("<key>MaxProxySizeBytes</key><real>inf</real>"), true, kTranscode, kProxy},
      {"container value", dict("<key>MaxProxySizeBytes</key><array/>"), true, kTranscode, kProxy},
      {"key case matters", dict("<key>maxproxysizebytes</key><integer>5</integer>"), true, kTranscode, kProxy},
  };
  for (const auto& c : cases) {
    const AppConfigManager config = AppConfigManager::fromData(c.data);
    EXPECT_EQ(config.enableMediaOptimization(), c.optimise) << c.what;
    EXPECT_EQ(config.maxAutoTranscodeSizeBytes(), c.transcode) << c.what;
    EXPECT_EQ(config.maxProxySizeBytes(), c.proxy) << c.what;
  }
}

TEST(AppConfigManager, KeepsTheWholeDictionaryButOnlyWhenItIsOne) {
  const AppConfigManager config = AppConfigManager::fromData(
      dict("<key>Other</key><string>kept</string><key>EnableMediaOptimization</key><false/>"));
  EXPECT_EQ(config.config().value("Other").toString(), QStringLiteral("kept"));
  // Two entries went in and two come out: the fallbacks for the absent size keys are not written
  // into the map.
  EXPECT_EQ(config.config().size(), 2);
  EXPECT_TRUE(AppConfigManager::fromData(plist("<array/>")).config().isEmpty());
}

TEST(AppConfigManager, MissingOrUnreadableFileGivesDefaults) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The first path names nothing yet and the second is a directory, which exists but cannot be
  // read as a file. The loop has to run before the file is created below under that same first
  // name.
  for (const QString& path : {dir.filePath("AppConfig.plist"), dir.path()}) {
    const AppConfigManager config(path);
    EXPECT_TRUE(config.enableMediaOptimization()) << path.toStdString();
    EXPECT_EQ(config.maxAutoTranscodeSizeBytes(), kTranscode);
    EXPECT_EQ(config.maxProxySizeBytes(), kProxy);
    EXPECT_TRUE(config.config().isEmpty());
  }
  QFile file(dir.filePath("AppConfig.plist"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(dict("<key>MaxProxySizeBytes</key><integer>77</integer>"));
  // QFile buffers writes, so the file is closed before the manager reads it; otherwise it could
  // still look empty and yield the default instead of 77.
  file.close();
  EXPECT_EQ(AppConfigManager(file.fileName()).maxProxySizeBytes(), 77);
}

TEST(AppConfigManager, ShippedResourceHoldsTheDefaultsWithTheirTypes) {
  const AppConfigManager& shared = AppConfigManager::shared();
  const QVariantMap& map = shared.config();
  // Requiring the three entries keeps the getters below from passing on fallbacks alone, which
  // would hide a resource that failed to load.
  ASSERT_EQ(map.size(), 3);
  EXPECT_EQ(map.value("EnableMediaOptimization").typeId(), QMetaType::Bool);
  EXPECT_EQ(map.value("MaxAutoTranscodeSizeBytes").typeId(), QMetaType::LongLong);
  EXPECT_EQ(map.value("MaxProxySizeBytes").typeId(), QMetaType::LongLong);
  EXPECT_TRUE(shared.enableMediaOptimization());
  EXPECT_EQ(shared.maxAutoTranscodeSizeBytes(), kTranscode);
  EXPECT_EQ(shared.maxProxySizeBytes(), kProxy);
}

TEST(AppConfigManager, SharedInstanceIsOneAcrossThreads) {
  // One slot per thread, sized before any thread starts: each writes its own element, so no lock
  // is needed and the vector never reallocates under them.
  std::vector<const AppConfigManager*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &AppConfigManager::shared(); });
  }
  // Joining makes the writes visible to the loop below, and a std::thread destroyed while still
  // joinable would end the process.
  for (std::thread& t : threads) t.join();
  for (const AppConfigManager* p : seen) EXPECT_EQ(p, &AppConfigManager::shared());
}

TEST(BundleInfo, VersionTextsComeFromTheBuild) {
  const std::optional<QString> version = tovalen::BundleInfo::string("CFBundleShortVersionString");
  ASSERT_TRUE(version.has_value());
  // Three numeric parts are required: 1.2.3 matches, 1.2 does not.
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(*version).hasMatch()) << version->toStdString();
  EXPECT_TRUE(tovalen::BundleInfo::string("CFBundleVersion").has_value());
  EXPECT_TRUE(tovalen::BundleInfo::string("NSHumanReadableCopyright").has_value());
  EXPECT_FALSE(tovalen::BundleInfo::string("NoSuchKey").has_value());
}
