// Partial files: the name pattern, the writer's lock, and a clean-up that removes only what
// nobody writes any more (a real second process holds the lock in one case); the record of
// partials being written and the start-up clean-up it leads, which removes only what it owns.
#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tovalen;

namespace {

QStringList entries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

void makeFile(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write("x");
}

}  // namespace

TEST(PartialFile, NamesFollowOnePattern) {
  const QString made = PartialFile::nameFor(QStringLiteral("My Film.mp4"));
  std::string destination;
  EXPECT_TRUE(PartialFile::isPartialName(QFile::encodeName(made).toStdString(), &destination)) << made.toStdString();
  EXPECT_EQ(destination, "My Film.mp4");
  EXPECT_NE(PartialFile::nameFor(QStringLiteral("a")), PartialFile::nameFor(QStringLiteral("a")));

  const struct {
    const char* name;
    const char* destination;  // nullptr: not a partial
  } cases[] = {
      {".a.mp4.0123456789ab.part", "a.mp4"},
      {"..0123456789ab.part.0123456789ab.part", ".0123456789ab.part"},
      {".a.mp4.0123456789AB.part", nullptr},  // the id is lower-case
      {"a.mp4.0123456789ab.part", nullptr},   // not hidden
      {".a.mp4.0123456789a.part", nullptr},   // too short an id
      {".a.mp4-0123456789ab.part", nullptr},
      {".a.mp4.0123456789ab.partial", nullptr},
      {"..0123456789ab.part", nullptr},  // no destination name
      {".part", nullptr},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(PartialFile::isPartialName(c.name, &got), c.destination != nullptr) << c.name;
    if (c.destination) {
      EXPECT_EQ(got, c.destination) << c.name;
    }
  }
}

TEST(PartialFile, OnlyPartialsNobodyHoldsAreRemoved) {
  QTemporaryDir dir;
  const QString held = dir.filePath(QStringLiteral(".out.mp4.aaaaaaaaaaaa.part"));
  const int lock = PartialFile::createLocked(held);
  ASSERT_GE(lock, 0);
  EXPECT_LT(PartialFile::createLocked(held), 0);  // never over an existing file
  makeFile(dir.filePath(QStringLiteral(".out.mp4.0123456789ab.part")));  // left by a killed run
  makeFile(dir.filePath(QStringLiteral(".other.mp4.0123456789ab.part")));
  makeFile(dir.filePath(QStringLiteral("out.mp4")));
  ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral(".dir.mp4.0123456789ab.part"))));
  // A link with the pattern is not followed, and what it names stays.
  makeFile(dir.filePath(QStringLiteral("precious")));
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("precious")), dir.filePath(QStringLiteral(".p.mp4.0123456789ab.part"))));

  // One destination's partials only, then every one.
  EXPECT_EQ(PartialFile::removeAbandoned(dir.path(), QStringLiteral("out.mp4")), 1);
  EXPECT_EQ(entries(dir.path()), (QStringList{".dir.mp4.0123456789ab.part", ".other.mp4.0123456789ab.part",
                                              ".out.mp4.aaaaaaaaaaaa.part", ".p.mp4.0123456789ab.part", "out.mp4",
                                              "precious"}));
  EXPECT_EQ(PartialFile::removeAbandoned(dir.path()), 1);
  EXPECT_EQ(entries(dir.path()), (QStringList{".dir.mp4.0123456789ab.part", ".out.mp4.aaaaaaaaaaaa.part",
                                              ".p.mp4.0123456789ab.part", "out.mp4", "precious"}));

  // Its writer gone, the held one goes too.
  PartialFile::release(lock);
  EXPECT_EQ(PartialFile::removeAbandoned(dir.path()), 1);
  EXPECT_FALSE(QFile::exists(held));
}

TEST(PartialFile, ALockHeldByAnotherProcessKeepsThePartialUntilThatProcessIsKilled) {
  QTemporaryDir dir;
  const QString name = QStringLiteral(".film.mp4.0123456789ab.part");
  makeFile(dir.filePath(name));
  // A process of its own opens the partial, takes the same advisory lock a writer takes (flock(1)
  // on its descriptor), says so and sleeps on as the same process, the descriptor still open.
  QProcess holder;
  holder.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                      QStringLiteral("exec 9>>\"$0\" && flock --exclusive 9 && echo held && exec sleep 600"),
                                      dir.filePath(name)});
  ASSERT_TRUE(holder.waitForStarted());
  if (!holder.waitForReadyRead(60'000)) GTEST_SKIP() << "flock(1) is not available";
  ASSERT_EQ(holder.readAllStandardOutput(), "held\n");

  EXPECT_EQ(PartialFile::removeAbandoned(dir.path()), 0);
  EXPECT_TRUE(QFile::exists(dir.filePath(name)));

  holder.kill();
  ASSERT_TRUE(holder.waitForFinished(60'000));
  EXPECT_EQ(PartialFile::removeAbandoned(dir.path()), 1);
  EXPECT_EQ(entries(dir.path()), QStringList{});
}

namespace {

// The record's entries as (name, content), sorted by name.
QList<QPair<QString, QByteArray>> recordEntries() {
  QList<QPair<QString, QByteArray>> out;
  const QString folder = PartialFile::recordFolder();
  for (const QString& name : entries(folder)) {
    QFile f(folder + QLatin1Char('/') + name);
    out.append({name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>")});
  }
  return out;
}

// "<device>-<inode>" of PATH (not following a link).
QString identityName(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("missing");
  return QStringLiteral("%1-%2").arg(static_cast<qulonglong>(st.st_dev)).arg(static_cast<qulonglong>(st.st_ino));
}

void writeEntry(const QString& name, const QByteArray& content) {
  QDir().mkpath(PartialFile::recordFolder());
  QFile f(PartialFile::recordFolder() + QLatin1Char('/') + name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

class PartialRecord : public ::testing::Test {
 protected:
  void SetUp() override { QDir(PartialFile::recordFolder()).removeRecursively(); }
  void TearDown() override { QDir(PartialFile::recordFolder()).removeRecursively(); }
};

}  // namespace

// Each partial is in the record while its writer holds it; a writer that was killed leaves its
// entry, and the clean-up at the next start removes its partial wherever it lies.
TEST_F(PartialRecord, KilledWritersPartialsGoAtTheNextStartWhereverTheyAre) {
  QTemporaryDir a;
  QTemporaryDir b;
  const QString done = a.filePath(PartialFile::nameFor(QStringLiteral("done.mp4")));
  const QString killed1 = a.filePath(PartialFile::nameFor(QStringLiteral("film.mp4")));
  const QString killed2 = b.filePath(PartialFile::nameFor(QStringLiteral("film.mp4")));
  const QString live = b.filePath(PartialFile::nameFor(QStringLiteral("live.mp4")));
  int fds[4];
  const QString paths[4] = {done, killed1, killed2, live};
  for (int i = 0; i < 4; ++i) {
    fds[i] = PartialFile::createLocked(paths[i]);
    ASSERT_GE(fds[i], 0) << paths[i].toStdString();
  }
  QList<QPair<QString, QByteArray>> expected;
  for (const QString& p : paths) expected.append({identityName(p), QFile::encodeName(p) + '\n'});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recordEntries(), expected);

  // One finishes: renamed into place and let go, its entry goes.
  ASSERT_TRUE(QFile::rename(done, a.filePath(QStringLiteral("done.mp4"))));
  PartialFile::release(fds[0]);
  EXPECT_EQ(recordEntries().size(), 3);
  // Two are killed: the system closes their descriptors, their entries stay.
  ::close(fds[1]);
  ::close(fds[2]);

  EXPECT_EQ(PartialFile::removeAbandonedRecorded(), 2);
  EXPECT_EQ(entries(a.path()), QStringList{"done.mp4"});
  EXPECT_EQ(entries(b.path()), QStringList{QFileInfo(live).fileName()});
  EXPECT_EQ(recordEntries(), (QList<QPair<QString, QByteArray>>{{identityName(live), QFile::encodeName(live) + '\n'}}));

  PartialFile::release(fds[3]);
  EXPECT_TRUE(recordEntries().isEmpty());
  EXPECT_EQ(PartialFile::removeAbandonedRecorded(), 0);
  EXPECT_TRUE(QFile::exists(live));  // released but not removed: no longer the clean-up's business
}

// The record is outside input after a crash: it removes only a regular file with the partial
// pattern at the path it names, with the device and inode its entry's name gives, and a torn or
// malformed entry leaves nothing that stops the next start.
TEST_F(PartialRecord, RemovesOnlyWhatItOwns) {
  QTemporaryDir dir;
  const QString precious = dir.filePath(QStringLiteral("precious.mp4"));
  makeFile(precious);
  const QString kept = dir.filePath(QStringLiteral("kept.mp4"));
  makeFile(kept);
  const QString link = dir.filePath(QStringLiteral(".kept.mp4.0123456789ab.part"));
  ASSERT_TRUE(QFile::link(kept, link));
  const QString other = dir.filePath(QStringLiteral(".other.mp4.0123456789ab.part"));  // a partial, not this one
  makeFile(other);
  const QString folderPartial = dir.filePath(QStringLiteral(".f.mp4.0123456789ab.part"));
  ASSERT_TRUE(QDir().mkdir(folderPartial));
  const QString abandoned = dir.filePath(QStringLiteral(".film.mp4.0123456789ab.part"));
  makeFile(abandoned);

  writeEntry(identityName(precious), QFile::encodeName(precious) + '\n');  // not a partial's name
  writeEntry(identityName(kept), QFile::encodeName(link) + '\n');          // a link, by its target's inode
  writeEntry(identityName(abandoned), QFile::encodeName(other) + '\n');    // another inode than the file's
  writeEntry(identityName(folderPartial), QFile::encodeName(folderPartial) + '\n');
  writeEntry(QStringLiteral("1-1"), QByteArray());                          // torn: empty
  writeEntry(QStringLiteral("1-2"), QFile::encodeName(other));              // torn: no newline
  writeEntry(QStringLiteral("1-3"), ".other.mp4.0123456789ab.part\n");      // not absolute
  writeEntry(QStringLiteral("1-4"), QByteArray(8000, '/') + '\n');          // longer than any path
  writeEntry(QStringLiteral("1-5"), QFile::encodeName(other) + "\n" + QFile::encodeName(other) + '\n');
  writeEntry(QStringLiteral("notes.txt"), QFile::encodeName(other) + '\n');  // not an entry: left alone
  writeEntry(QStringLiteral(".1-6.0123456789ab.part"), "/x");               // an entry a killed writer was writing
  ASSERT_TRUE(QDir().mkdir(PartialFile::recordFolder() + QStringLiteral("/1-7")));

  EXPECT_EQ(PartialFile::removeAbandonedRecorded(), 0);
  EXPECT_EQ(entries(dir.path()), (QStringList{".f.mp4.0123456789ab.part", ".film.mp4.0123456789ab.part",
                                              ".kept.mp4.0123456789ab.part", ".other.mp4.0123456789ab.part", "kept.mp4",
                                              "precious.mp4"}));
  EXPECT_EQ(entries(PartialFile::recordFolder()), (QStringList{"1-7", "notes.txt"}));

  // The entry that does name it, by its own inode, removes it.
  writeEntry(identityName(abandoned), QFile::encodeName(abandoned) + '\n');
  EXPECT_EQ(PartialFile::removeAbandonedRecorded(), 1);
  EXPECT_FALSE(QFile::exists(abandoned));
  EXPECT_EQ(entries(dir.path()).size(), 5);
}

TEST_F(PartialRecord, OneCleanUpReadsABoundedNumberOfEntries) {
  QDir().mkpath(PartialFile::recordFolder());
  const int count = PartialFile::kMaxRecordEntries + 10;
  for (int i = 0; i < count; ++i) writeEntry(QStringLiteral("1-%1").arg(i + 1), "junk");
  EXPECT_EQ(PartialFile::removeAbandonedRecorded(), 0);
  EXPECT_EQ(entries(PartialFile::recordFolder()).size(), 10);
  EXPECT_EQ(PartialFile::removeAbandonedRecorded(), 0);
  EXPECT_TRUE(entries(PartialFile::recordFolder()).isEmpty());
}
