// Partial files: the name pattern, the writer's lock, and a clean-up that removes only what
// nobody writes any more (a real second process holds the lock in one case).
#include "platform/system/partial_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
  ::close(lock);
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
