#include "media/cache_manager.h"

#include "platform/system/app_paths.h"
#include "platform/system/console_log.h"
#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tovalen::AppPaths;
using tovalen::CacheManager;

namespace {

QStringList logLines;
void captureLine(const QString& line) { logLines.append(line); }

// Fresh data and cache homes for one test, and the log captured.
class CacheManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedData_ = qgetenv("XDG_DATA_HOME");
    savedCache_ = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_DATA_HOME", (root_.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root_.path() + "/cache").toUtf8());
    logLines.clear();
    tovalen::ConsoleLog::setSink(&captureLine);
    temp_ = AppPaths::tempFolder();
    ASSERT_FALSE(temp_.isEmpty());
  }
  void TearDown() override {
    tovalen::ConsoleLog::setSink(nullptr);
    qputenv("XDG_DATA_HOME", savedData_);
    qputenv("XDG_CACHE_HOME", savedCache_);
  }

  QString cache() const { return root_.path() + "/data/Tovalen/TovalenCache"; }
  QString outside() const { return root_.path() + "/outside"; }

  static void makeFile(const QString& path, int ageDays = 0) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
    f.close();
    if (ageDays > 0) {
      const timespec when {std::time(nullptr) - ageDays * 86400L, 0};
      const timespec times[2] = {when, when};
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  static void makeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  }
  static QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
  }

  QTemporaryDir root_;
  QByteArray savedData_, savedCache_;
  QString temp_;
};

}  // namespace

TEST_F(CacheManagerTest, RemovesExactlyTheLeftovers) {
  // Temporary folder.
  makeFile(temp_ + "/FreezeFrame_1.png");
  makeFile(temp_ + "/CFNetworkDownload_a.tmp");
  makeFile(temp_ + "/Tovalen_Upload_1.mp4");
  makeFile(temp_ + "/clip_proxy.mp4");
  makeFile(temp_ + "/.hidden_proxy.mp4");
  makeFile(temp_ + "/clip_proxy.mov");       // only inside a proxy folder does it count
  makeFile(temp_ + "/freezeframe_1.png");    // names are case-sensitive
  makeFile(temp_ + "/Clip_Proxy.mp4");
  makeFile(temp_ + "/voice.m4a");
  makeFile(temp_ + "/A1B2/clip_proxy.mov");  // a proxy folder goes with all its contents
  makeFile(temp_ + "/A1B2/notes.txt");
  makeFile(temp_ + "/C3D4/deeper/clip_proxy.mov");  // one level deeper does not count
  makeFile(temp_ + "/Tovalen_renders/a.mp4");       // folder names are not tested
  // Cache folder.
  makeFile(cache() + "/Recovery.nolt", 400);
  makeFile(cache() + "/FreezeFrame_1.png", 400);
  makeFile(cache() + "/a_proxy.mp4");
  makeFile(cache() + "/new_optimized.mp4", 29);
  makeFile(cache() + "/old_optimized.mp4", 31);
  makeFile(cache() + "/old.mp4", 31);

  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 8);
  EXPECT_EQ(entries(temp_), (QStringList{"C3D4", "Clip_Proxy.mp4", "Tovalen_renders", "clip_proxy.mov",
                                         "freezeframe_1.png", "voice.m4a"}));
  EXPECT_EQ(entries(cache()), (QStringList{"FreezeFrame_1.png", "Recovery.nolt", "new_optimized.mp4", "old.mp4"}));
  EXPECT_EQ(logLines, QStringList{"🧹 CacheManager: Cleaned up 8 orphaned files across all caches."});

  // A second pass finds nothing and says nothing.
  logLines.clear();
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 0);
  EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(CacheManagerTest, RemovesPartialFilesNobodyWrites) {
  // Partials that killed writers left: a copy in the cache folder, a proxy in its folder, one at
  // the top of the temporary folder.
  const QString abandonedCopy = cache() + "/.A1_optimized.mp4.0123456789ab.part";
  const QString abandonedProxy = temp_ + "/B2/.clip_proxy.mov.0123456789ab.part";
  const QString abandonedTop = temp_ + "/.x.mp4.0123456789ab.part";
  for (const QString& path : {abandonedCopy, abandonedProxy, abandonedTop}) makeFile(path);
  // Partials still being written (their writers hold the lock): in the cache and a proxy folder.
  ASSERT_TRUE(QDir().mkpath(temp_ + "/C3"));
  ASSERT_TRUE(QDir().mkpath(cache()));
  const QString writtenCopy = cache() + "/.B2_optimized.mp4.aaaaaaaaaaaa.part";
  const QString writtenProxy = temp_ + "/C3/.clip_proxy.mov.aaaaaaaaaaaa.part";
  const int copyLock = tovalen::PartialFile::createLocked(writtenCopy);
  const int proxyLock = tovalen::PartialFile::createLocked(writtenProxy);
  ASSERT_GE(copyLock, 0);
  ASSERT_GE(proxyLock, 0);
  // Names outside the pattern stay.
  makeFile(cache() + "/.A1_optimized.mp4.0123456789AB.part");
  makeFile(cache() + "/notes.part");

  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 3);
  EXPECT_EQ(entries(cache()), (QStringList{".A1_optimized.mp4.0123456789AB.part", ".B2_optimized.mp4.aaaaaaaaaaaa.part",
                                           "notes.part"}));
  // The killed proxy's folder went with its partial; the busy one stays whole.
  EXPECT_EQ(entries(temp_), QStringList{"C3"});
  EXPECT_EQ(entries(temp_ + "/C3"), QStringList{".clip_proxy.mov.aaaaaaaaaaaa.part"});

  // Once their writers are gone, a later pass takes them too.
  ::close(copyLock);
  ::close(proxyLock);
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 2);
  EXPECT_EQ(entries(temp_), QStringList{});
}

TEST_F(CacheManagerTest, NeverReachesThroughLinks) {
  makeFile(outside() + "/Tovalen_keep.mp4");
  makeFile(outside() + "/folder/clip_proxy.mov");
  makeFile(outside() + "/folder/precious.mov");
  makeFile(outside() + "/old_optimized.mp4", 60);
  // A matching link goes as the link itself; its target stays.
  makeLink(outside() + "/Tovalen_keep.mp4", temp_ + "/Tovalen_link.mp4");
  // A link to a folder with a proxy in it is not a folder here.
  makeLink(outside() + "/folder", temp_ + "/linked_folder");
  // Inside a proxy folder that goes, a link to a folder goes as the link only.
  makeFile(temp_ + "/E5F6/clip_proxy.mov");
  makeLink(outside() + "/folder", temp_ + "/E5F6/inner_link");
  ASSERT_TRUE(QDir().mkpath(cache()));
  makeLink(outside() + "/old_optimized.mp4", cache() + "/linked_optimized.mp4");

  // The link itself has the current date and stays; nothing outside is touched.
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 2);
  EXPECT_EQ(entries(temp_), QStringList{"linked_folder"});
  EXPECT_EQ(entries(outside()), (QStringList{"Tovalen_keep.mp4", "folder", "old_optimized.mp4"}));
  EXPECT_EQ(entries(outside() + "/folder"), (QStringList{"clip_proxy.mov", "precious.mov"}));
  EXPECT_TRUE(QFileInfo(cache() + "/linked_optimized.mp4").isSymLink());

  // A temporary folder that is itself a link is not cleaned at all.
  ASSERT_TRUE(QDir(temp_).removeRecursively());
  makeFile(outside() + "/other/Tovalen_x.mp4");
  makeLink(outside() + "/other", temp_);
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 0);
  EXPECT_TRUE(QFile::exists(outside() + "/other/Tovalen_x.mp4"));
}

TEST_F(CacheManagerTest, CountsOnlyRemovalsThatWorked) {
  makeFile(temp_ + "/Tovalen_a.mp4");
  makeFile(temp_ + "/FreezeFrame_b.png");
  // A proxy folder whose removal fails part way: nested far deeper than any folder of ours.
  QString deep = temp_ + "/F7/clip_proxy.mov";
  makeFile(deep);
  QString chain = temp_ + "/F7";
  for (int i = 0; i < 80; ++i) chain += "/d";
  ASSERT_TRUE(QDir().mkpath(chain));

  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 2);
  EXPECT_TRUE(QFileInfo(temp_ + "/F7").isDir());
  EXPECT_EQ(logLines, QStringList{"🧹 CacheManager: Cleaned up 2 orphaned files across all caches."});
}

TEST_F(CacheManagerTest, KeepsCopiesThatSavedProjectsUse) {
  const QString project = root_.path() + "/Film.nolt";
  const QString gone = root_.path() + "/Deleted.nolt";
  makeFile(project);
  makeFile(gone);
  makeFile(cache() + "/AAAA_optimized.mp4", 90);
  makeFile(cache() + "/BBBB_optimized.mp4", 90);
  makeFile(cache() + "/CCCC_optimized.mp4", 90);
  QString error;
  ASSERT_TRUE(CacheManager::registerProjectMedia(project, {cache() + "/AAAA_optimized.mp4"}, &error))
      << error.toStdString();
  ASSERT_TRUE(CacheManager::registerProjectMedia(gone, {cache() + "/BBBB_optimized.mp4"}, &error));
  ASSERT_TRUE(QFile::remove(gone));  // its copies are no longer needed

  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 2);
  EXPECT_EQ(entries(cache()), (QStringList{"AAAA_optimized.mp4", "ProjectMediaRegistry.json"}));

  // Re-saving the project without the copy lets it go.
  ASSERT_TRUE(CacheManager::registerProjectMedia(project, {}, &error));
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 1);

  // When the registry cannot be read, every copy counts as used.
  makeFile(cache() + "/DDDD_optimized.mp4", 90);
  QFile registry(CacheManager::registryPath());
  ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
  registry.write("{\"/x\": \"not a list\"");
  registry.close();
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 0);
  EXPECT_TRUE(QFile::exists(cache() + "/DDDD_optimized.mp4"));
}

TEST_F(CacheManagerTest, AProjectCountsAsDeletedOnlyWhenItsFolderIsThereWithoutIt) {
  // A project on a volume that is not mounted now: its folder is missing, not its file.
  const QString unmounted = root_.path() + "/media/usb/Projects/Trip.nolt";
  // A project deleted from a folder that is still there.
  const QString deleted = root_.path() + "/Projects/Old.nolt";
  makeFile(unmounted);
  makeFile(deleted);
  makeFile(cache() + "/AAAA_optimized.mp4", 90);
  makeFile(cache() + "/BBBB_optimized.mp4", 90);
  QString error;
  ASSERT_TRUE(CacheManager::registerProjectMedia(unmounted, {cache() + "/AAAA_optimized.mp4"}, &error));
  ASSERT_TRUE(CacheManager::registerProjectMedia(deleted, {cache() + "/BBBB_optimized.mp4"}, &error));
  ASSERT_TRUE(QDir(root_.path() + "/media/usb").removeRecursively());
  ASSERT_TRUE(QFile::remove(deleted));

  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 1);
  EXPECT_EQ(entries(cache()), (QStringList{"AAAA_optimized.mp4", "ProjectMediaRegistry.json"}));
}

TEST_F(CacheManagerTest, SkipsWhileAnotherInstanceRuns) {
  makeFile(temp_ + "/Tovalen_busy.mp4");
  QLockFile other(CacheManager::instanceLockPath());  // stands in for a second running program
  other.setStaleLockTime(0);
  ASSERT_TRUE(other.tryLock(0));
  EXPECT_FALSE(CacheManager::holdInstanceLock());
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 0);
  EXPECT_TRUE(QFile::exists(temp_ + "/Tovalen_busy.mp4"));
  other.unlock();

  // Our own lock does not hold our own clean-up back.
  ASSERT_TRUE(CacheManager::holdInstanceLock());
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 1);
  CacheManager::releaseInstanceLock();
  EXPECT_TRUE(other.tryLock(0));
}

TEST_F(CacheManagerTest, CreatesAMissingCacheFolder) {
  ASSERT_FALSE(QFileInfo::exists(cache()));
  EXPECT_EQ(CacheManager::cleanUpOrphanedFiles(), 0);
  EXPECT_TRUE(QFileInfo(cache()).isDir());
  EXPECT_EQ(CacheManager::cacheDirectory(), cache());
  EXPECT_TRUE(logLines.isEmpty());
}
