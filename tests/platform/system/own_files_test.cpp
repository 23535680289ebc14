// The program's own files: a path from outside (a document's proxy entry) is taken for one of them
// only when it is plainly one, and removing it never reaches anything else: the user's files, a
// folder, a link out of the program's folder or what it points to, a path that climbs out of the
// folder or into it with "..".
#include "platform/system/own_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tovalen;

namespace own_files_test {

// Upper case here; the tests call toLower() for the other spelling, which has to be accepted too.
constexpr char kUuid[] = "0F6A8C1E-5B7D-4E2A-9C3B-1D2E3F4A5B6C";
constexpr char kOtherUuid[] = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";

// lstat() looks at a link itself instead of following it, so a link counts as present whatever has
// become of its target.
bool present(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Opening a file for writing does not create its folders, so they are made first.
void makeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

void makeLink(const QString& target, const QString& link) {
  QDir().mkpath(QFileInfo(link).path());
  ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// A program's folder "own" holding proxies as "<UUID>/<name>_proxy.mov", beside a user's folder.
struct OwnFilesTest : ::testing::Test {
  QTemporaryDir root;
  QString own() const { return root.path() + "/own"; }
  QString user() const { return root.path() + "/user"; }
  // A Place joins a folder with a pattern for the path below it. "[^/]*" keeps the file name
  // within one path part, so a proxy lies exactly one UUID folder deep.
  OwnFiles::Place place() const { return OwnFiles::Place(own(), OwnFiles::uuidPattern() + "/[^/]*_proxy\\.mov"); }
  // The user's folder gets a file with a proxy's name as well, so a check of the name alone would
  // fail these tests.
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    QDir().mkpath(own());
    makeFile(user() + "/Wedding/ceremony.mp4", "the user's footage");
    makeFile(user() + "/Wedding/ceremony_proxy.mov", "the user's file of that name");
  }
};


TEST_F(OwnFilesTest, OnlyAPlainFileOfTheProgramsFormInItsFolderIsItsOwnAndRemovedWithItsEmptyFolder) {
  const QString proxy = own() + "/" + kUuid + "/clip_proxy.mov";
  const QString footage = user() + "/Wedding/ceremony.mp4";
  struct Case {
    const char* name;
    QString path;
    bool own;
  };
  // The path of each refused case really exists in the fixture built below. A refusal therefore
  // comes from the form of the path or the kind of file, and the file still being there afterwards
  // shows that nothing was removed.
  const std::vector<Case> cases = {
      {"a proxy as made", proxy, true},
      {"lower-case UUID", own() + "/" + QString(kUuid).toLower() + "/clip_proxy.mov", true},
      {"the user's file", footage, false},
      {"the user's file of a proxy's name", user() + "/Wedding/ceremony_proxy.mov", false},
      {"out of the folder by ..", own() + "/" + kUuid + "/../../user/Wedding/ceremony.mp4", false},
      {"into the folder by ..", user() + "/Wedding/../../own/" + kUuid + "/clip_proxy.mov", false},
      {"a . part", own() + "/./" + kUuid + "/clip_proxy.mov", false},
      {"an empty part", own() + "//" + kUuid + "/clip_proxy.mov", false},
      {"not a UUID folder", own() + "/holiday/clip_proxy.mov", false},
      {"not a proxy's name", own() + "/" + kUuid + "/clip.mov", false},
      {"too deep", own() + "/" + kUuid + "/" + kUuid + "/clip_proxy.mov", false},
      {"a folder of a proxy's name", own() + "/" + kOtherUuid + "/folder_proxy.mov", false},
      {"a link out of the folder", own() + "/" + kOtherUuid + "/link_proxy.mov", false},
      {"through a linked UUID folder", own() + "/" + QString(kUuid).left(35) + "0/ceremony_proxy.mov", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on the same fixture, made anew.
    QDir(own()).removeRecursively();
    makeFile(proxy);
    makeFile(own() + "/" + QString(kUuid).toLower() + "/clip_proxy.mov");
    QDir().mkpath(own() + "/" + kOtherUuid + "/folder_proxy.mov");
    makeLink(footage, own() + "/" + kOtherUuid + "/link_proxy.mov");
    // Swapping the last of the 36 characters for 0 turns the ending 5B6C into 5B60, still a
    // well-formed UUID. The name passes the pattern, so the case can be refused only because the
    // folder is a link.
    makeLink(user() + "/Wedding", own() + "/" + QString(kUuid).left(35) + "0");
    makeFile(own() + "/holiday/clip_proxy.mov");
    makeFile(own() + "/" + kUuid + "/clip.mov");
    makeFile(own() + "/" + kUuid + "/" + kUuid + "/clip_proxy.mov");

    EXPECT_EQ(OwnFiles::isOwn(c.path, place()), c.own);
    // Asked after isOwn(), since a successful removal takes the file away; both must give the same
    // answer.
    EXPECT_EQ(OwnFiles::removeOwnFile(c.path, place()), c.own);
    EXPECT_EQ(present(c.path), !c.own);
    // The user's files never go, whatever the path said.
    EXPECT_TRUE(present(footage));
    EXPECT_TRUE(present(user() + "/Wedding/ceremony_proxy.mov"));
  }
}

TEST_F(OwnFilesTest, TheFoldersAFileLeavesEmptyGoUpToTheProgramsFolderAndNoFurther) {
  const QString lone = own() + "/" + kUuid + "/a_proxy.mov";
  const QString shared = own() + "/" + kOtherUuid + "/b_proxy.mov";
  makeFile(lone);
  makeFile(shared);
  // This file does not fit the pattern, yet it keeps its folder from being empty, so the folder
  // must stay when b_proxy.mov goes, while the folder of the lone proxy disappears with it.
  makeFile(own() + "/" + kOtherUuid + "/notes.txt");
  EXPECT_TRUE(OwnFiles::removeOwnFile(lone, place()));
  EXPECT_FALSE(present(own() + "/" + kUuid));
  EXPECT_TRUE(OwnFiles::removeOwnFile(shared, place()));
  EXPECT_TRUE(present(own() + "/" + kOtherUuid + "/notes.txt"));
  EXPECT_TRUE(present(own()));
  // A path relative to nothing, or a folder of no place, is nobody's.
  makeFile(lone);
  // The relative path names the same existing file, "own/<UUID>/a_proxy.mov" seen from the root,
  // but is refused for not being absolute.
  EXPECT_FALSE(OwnFiles::isOwn(QDir(root.path()).relativeFilePath(lone), place()));
  EXPECT_FALSE(OwnFiles::isOwn(lone, OwnFiles::Place(QString(), OwnFiles::uuidPattern() + "/[^/]*_proxy\\.mov")));
  // The same file with its full path and a real place is accepted, so the two refusals above are
  // due to their arguments.
  EXPECT_TRUE(OwnFiles::isOwn(lone, place()));
}

TEST_F(OwnFilesTest, AFolderGoesWholeOnlyWhenItIsTheProgramsOwnAndNoLink) {
  // The prefix is escaped because its leading dot would otherwise match any character. The pattern
  // holds no slash, so it describes folders directly inside the program's folder.
  const OwnFiles::Place work(own(), QRegularExpression::escape(".download-x-") + OwnFiles::uuidPattern());
  const QString folder = own() + "/.download-x-" + QString(kUuid).toLower();
  makeFile(folder + "/extracted/model.pt");
  // Removing the tree has to delete this link and not go through it; the checks of the user's
  // files at the end would show the difference.
  makeLink(user() + "/Wedding", folder + "/extracted/link");
  // The name fits the pattern, so only its being a link can keep it from being removed.
  const QString linked = own() + "/.download-x-" + QString(kOtherUuid).toLower();
  makeLink(user() + "/Wedding", linked);
  // "0b0e" is too short for a UUID, so the right prefix alone is not enough.
  const QString misnamed = own() + "/.download-x-0b0e";
  makeFile(misnamed + "/kept");

  EXPECT_TRUE(OwnFiles::removeOwnFolder(folder, work));
  EXPECT_FALSE(present(folder));
  EXPECT_FALSE(OwnFiles::removeOwnFolder(linked, work));
  EXPECT_TRUE(present(linked));
  EXPECT_FALSE(OwnFiles::removeOwnFolder(misnamed, work));
  EXPECT_TRUE(present(misnamed + "/kept"));
  EXPECT_FALSE(OwnFiles::removeOwnFolder(user() + "/Wedding", work));
  EXPECT_TRUE(present(user() + "/Wedding/ceremony.mp4"));
  EXPECT_TRUE(present(user() + "/Wedding/ceremony_proxy.mov"));
}

}  // namespace own_files_test
