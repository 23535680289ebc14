/*
 * Checks where the application keeps its data, cache and temporary files, and that the temporary
 * folder stays private to its user. The tests of the temporary folder point XDG_CACHE_HOME at a
 * fresh folder, so they can plant a link, a file or a wrong mode at the expected path before
 * asking for it. A refusal shows as an empty path, with the reason in the error string.
 */
#include "platform/system/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tovalen::AppPaths;

namespace {

// lstat does not follow a link, so a link shows its own mode and not its target's. A path that
// cannot be examined gives 0, which matches no mode expected here.
mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Points $XDG_CACHE_HOME at a fresh folder for one test.
class ScopedCacheHome {
 public:
  ScopedCacheHome() : saved_(qgetenv("XDG_CACHE_HOME")) { qputenv("XDG_CACHE_HOME", dir_.path().toUtf8()); }
  // This body runs before dir_ removes its folder, so the variable is put back first.
  ~ScopedCacheHome() { qputenv("XDG_CACHE_HOME", saved_); }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray saved_;
};

}  // namespace

TEST(AppPaths, DataAndCacheFoldersAreCreated) {
  const QString data = QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/Tovalen";
  EXPECT_EQ(AppPaths::dataFolder(), QDir::cleanPath(data));
  // The cache lies inside the data folder, not under XDG_CACHE_HOME.
  EXPECT_EQ(AppPaths::cacheFolder(), QDir::cleanPath(data) + "/TovalenCache");
  EXPECT_TRUE(QFileInfo(AppPaths::cacheFolder()).isDir());
}

TEST(AppPaths, TempFolderIsPrivate) {
  ScopedCacheHome home;
  const QString expected = home.path() + "/Tovalen/tmp";
  QString error;
  EXPECT_EQ(AppPaths::tempFolder(&error), expected) << error.toStdString();
  EXPECT_EQ(modeOf(expected), 0700u);

  // A folder opened up by someone is closed again.
  ASSERT_EQ(::chmod(QFile::encodeName(expected).constData(), 0777), 0);
  EXPECT_EQ(AppPaths::tempFolder(), expected);
  EXPECT_EQ(modeOf(expected), 0700u);
}

TEST(AppPaths, TempFolderRefusesLinksFilesAndStrangers) {
  ScopedCacheHome home;
  const QString folder = home.path() + "/Tovalen/tmp";
  ASSERT_TRUE(QDir().mkpath(home.path() + "/Tovalen"));
  ASSERT_TRUE(QDir().mkpath(home.path() + "/elsewhere"));
  const QByteArray native = QFile::encodeName(folder);

  // A link to another folder, even a private one of ours.
  ASSERT_EQ(::symlink(QFile::encodeName(home.path() + "/elsewhere").constData(), native.constData()), 0);
  QString error;
  EXPECT_TRUE(AppPaths::tempFolder(&error).isEmpty());
  EXPECT_TRUE(error.contains("symbolic link")) << error.toStdString();
  ::unlink(native.constData());

  // A plain file in its place.
  QFile file(folder);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Cleared so that the message about the link cannot pass for this one.
  error.clear();
  EXPECT_TRUE(AppPaths::tempFolder(&error).isEmpty());
  EXPECT_TRUE(error.startsWith(folder + ": ")) << error.toStdString();
  ASSERT_TRUE(QFile::remove(folder));

  // Someone else's folder (needs the rights to hand one over).
  if (::geteuid() != 0) GTEST_SKIP() << "cannot give a folder to another user without root";
  // The mode is already the private 0700, which leaves the owner as the ground for refusal.
  ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
  ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
  error.clear();
  EXPECT_TRUE(AppPaths::tempFolder(&error).isEmpty());
  EXPECT_TRUE(error.contains("another user")) << error.toStdString();
}
