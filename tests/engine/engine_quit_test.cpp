// Quitting while an import's proxy and constant-frame-rate copy are being written (or one of them
// waits for its turn): the waiting
// auto-save is written, both are cancelled before anything waits for them (the player, made
// first, waits for the thread pool), and neither leaves a file in the temporary or cache folder.
#include "engine_test_support.h"

#include "app/desktop_engine_services.h"
#include "app/engine_cache_services.h"
#include "platform/av/media_pump.h"
#include "platform/system/app_paths.h"
#include "platform/system/background_jobs.h"
#include "support/media_fixtures.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace tovalen::test {
namespace {

// Every file and folder under FOLDER, hidden ones included.
QStringList entriesUnder(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();
  return out;
}

class QuitTest : public EngineTest {
 protected:
  void customize(EngineServices& services) override {
    installCacheServices(services);
    // The program's player: it waits for the thread pool when the program quits.
    services.makePlayer = realPlayerMaker(clock);
    const QString plist = QStringLiteral(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>MaxProxySizeBytes</key><integer>100000000000</integer>"
        "<key>MaxAutoTranscodeSizeBytes</key><integer>100000000000</integer></dict></plist>");
    services.appConfig = std::make_shared<const AppConfigManager>(AppConfigManager::fromData(plist.toUtf8()));
  }
  void TearDown() override {
    MediaPump::setHooks({});
    EngineTest::TearDown();
  }
};

TEST_F(QuitTest, QuittingWritesTheAutoSaveAndCancelsTheProxyAndTheCopyAtOnce) {
  TOVALEN_REQUIRE_FFMPEG();
  // A minute at 12 frames per second (no standard rate: it gets a copy at 60) with its sound.
  const QString clip =
      makeMedia(workDir.filePath(QStringLiteral("minute.mov")),
                {"-f", "lavfi", "-i", "testsrc2=size=960x540:rate=12:duration=60", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset", "ultrafast",
                 "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(clip.isEmpty());
  const QString temp = AppPaths::tempFolder();
  const QString cache = AppPaths::cacheFolder();
  const QStringList tempBefore = entriesUnder(temp);
  const QStringList cacheBefore = entriesUnder(cache);

  std::mutex mutex;
  std::set<MediaPump*> writing;  // the pumps that have written something
  MediaPump::Hooks hooks;
  hooks.appended = [&](MediaPump& pump, int, int64_t) {
    std::lock_guard lock(mutex);
    writing.insert(&pump);
  };
  MediaPump::setHooks(hooks);
  const auto pumpsWriting = [&] {
    std::lock_guard lock(mutex);
    return writing.size();
  };

  bool imported = false;
  engine->loadMedia(QUrl::fromLocalFile(clip), std::nullopt, [&] { imported = true; });
  // Waited for without moving the clock, so the auto-save stays waiting.
  ASSERT_TRUE(processEventsUntil([&] { return imported; }));
  advance(std::chrono::seconds(2));  // the proxy's delay
  // Both asked for (the proxy's folder made, the copy announced), and writing as many as the
  // machine runs at once (a two-core machine runs one heavy job at a time, the other waits).
  const auto asked = [&] {
    return entriesUnder(temp).size() > tempBefore.size() &&
           !log.startingWith(QStringLiteral("⚠️ Engine: Problematic media detected (VFR/Drift/NanoTimescale)")).isEmpty();
  };
  const size_t atOnce = std::min<size_t>(2, BackgroundJobs::defaultLimits().heavyJobs);
  ASSERT_TRUE(processEventsUntil([&] { return asked() && pumpsWriting() >= atOnce; }))
      << "the proxy and the copy are not under way";
  ASSERT_TRUE(engine->hasUnsavedChanges());
  ASSERT_FALSE(QFile::exists(recoveryPath()));

  QElapsedTimer quitting;
  quitting.start();
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  const qint64 ms = quitting.elapsed();
  std::printf("[ quit    ] with a proxy and a copy under way: %lld ms\n", static_cast<long long>(ms));
  // Only against a quit that waited for the work to finish (about as long as the clip).
  EXPECT_LT(ms, 20'000);

  EXPECT_TRUE(QFile::exists(recoveryPath()));
  // Both ended cancelled: nothing was attached or swapped, no file stays behind.
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0; }));
  EXPECT_TRUE(engine->activeProxyURLs().isEmpty());
  for (const EditorTrack& t : engine->tracks()) {
    EXPECT_EQ(t.assetURL.value_or(QUrl()).toLocalFile(), clip);
    EXPECT_FALSE(t.proxyURL.has_value());
  }
  EXPECT_EQ(log.startingWith(QStringLiteral("❌ Proxy Generator: Export failed. Error: ")).size(), 1);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Optimization failed for ")).size(), 1);
  EXPECT_EQ(entriesUnder(temp).join('\n'), tempBefore.join('\n'));
  EXPECT_EQ(entriesUnder(cache).join('\n'), cacheBefore.join('\n'));
}

}  // namespace
}  // namespace tovalen::test
