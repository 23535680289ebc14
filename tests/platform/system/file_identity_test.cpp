#include "platform/system/file_identity.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using tovalen::FileIdentity;

namespace file_identity_test {

constexpr qsizetype kMiB = 1 << 20;

// BYTES of numbered blocks, SEED changing every one of them.
QByteArray content(qsizetype bytes, char seed) {
  QByteArray out(bytes, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes; ++i) out[i] = char((i / 7) * 31 + seed);
  return out;
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Writes BYTES at OFFSET of the file at PATH in place.
void patch(const QString& path, qsizetype offset, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(offset));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

struct timespec modified(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  return st.st_mtim;
}

// Gives the file at PATH the modification time WHEN, as `cp -p` or `touch -r` do.
void setModified(const QString& path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Puts a new file holding BYTES where PATH is, with PATH's modification time, as a program that
// saves through a temporary file and keeps the times does.
void replaceKeepingTime(const QString& path, const QByteArray& bytes) {
  const struct timespec when = modified(path);
  write(path + QStringLiteral(".new"), bytes);
  setModified(path + QStringLiteral(".new"), when);
  ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
}

// Whatever happens to a file after its identity was taken, the identity matches it again only
// while it holds the same bytes: an untouched file by its stat alone, one whose inode or status
// changed by the digest of its ends, and any write of it by its size and modification time.
TEST(FileIdentity, MatchesTheFileOnlyWhileItHoldsTheBytesItWasTakenOf) {
  const QByteArray original = content(3 * kMiB, 1);
  const struct Case {
    const char* what;
    qsizetype size;
    std::function<void(const QString& path)> change;
    bool matches;
  } cases[] = {
      {"untouched", 3 * kMiB, [](const QString&) {}, true},
      {"its permissions changed", 3 * kMiB, [](const QString& p) { ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0600), 0); }, true},
      {"copied over itself with its time kept (a new inode)", 3 * kMiB,
       [&](const QString& p) { replaceKeepingTime(p, original); }, true},
      {"written again in place, one byte different", 3 * kMiB, [](const QString& p) { patch(p, 2 * kMiB + 5, "x"); }, false},
      {"written again in place with its time put back", 3 * kMiB,
       [](const QString& p) {
         const struct timespec when = modified(p);
         patch(p, 10, "x");
         setModified(p, when);
       },
       false},
      {"the last MiB written again with its time put back", 3 * kMiB,
       [](const QString& p) {
         const struct timespec when = modified(p);
         patch(p, 3 * kMiB - 3, "x");
         setModified(p, when);
       },
       false},
      {"another file of its size and time put in its place", 3 * kMiB,
       [](const QString& p) { replaceKeepingTime(p, content(3 * kMiB, 2)); }, false},
      {"a small file: another of its size and time in its place", 1000,
       [](const QString& p) { replaceKeepingTime(p, content(1000, 2)); }, false},
      {"a shorter file in its place", 3 * kMiB, [&](const QString& p) { replaceKeepingTime(p, original.left(kMiB)); }, false},
      {"deleted", 3 * kMiB, [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    write(path, c.size == original.size() ? original : content(c.size, 1));
    const std::optional<FileIdentity> taken = FileIdentity::of(path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size, c.size);
    EXPECT_EQ(taken->digest.size(), 16);
    c.change(path);
    EXPECT_EQ(taken->matches(path), c.matches);
    // Taken anew, the identity always matches the file as it is.
    if (const std::optional<FileIdentity> now = FileIdentity::of(path)) {
      EXPECT_TRUE(now->matches(path));
    }
  }
}

TEST(FileIdentity, NothingIsTheIdentityOfAFolderOrOfNoFile) {
  QTemporaryDir dir;
  EXPECT_FALSE(FileIdentity::of(dir.path()));
  EXPECT_FALSE(FileIdentity::of(dir.filePath(QStringLiteral("gone"))));
  EXPECT_FALSE(FileIdentity::statOf(QString()));
}

// The record a copy keeps of its file reads back as the same identity; anything else is no
// record, and a record without the status time or digest (a bookmark's) matches by its stat alone.
TEST(FileIdentity, RecordsReadBackAndAnythingElseIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.wav"));
  write(path, content(5000, 3));
  const std::optional<FileIdentity> taken = FileIdentity::of(path);
  ASSERT_TRUE(taken);
  const std::optional<FileIdentity> read = FileIdentity::fromText(taken->toText());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->sameStat(*taken));
  EXPECT_EQ(read->digest, taken->digest);
  EXPECT_TRUE(read->matches(path));

  const std::optional<FileIdentity> statOnly = FileIdentity::fromText(
      QStringLiteral(R"({"dev":%1,"ino":%2,"size":%3,"mtimeNs":%4})")
          .arg(taken->device).arg(taken->inode).arg(taken->size).arg(taken->modifiedNs).toUtf8());
  ASSERT_TRUE(statOnly);
  EXPECT_TRUE(statOnly->digest.isEmpty());
  EXPECT_FALSE(statOnly->matches(path)) << "without its status time it cannot tell the file is untouched";

  for (const char* bad : {"", "[]", "{}", "not json", R"({"dev":1,"ino":2,"size":3})",
                          R"({"dev":-1,"ino":2,"size":3,"mtimeNs":4})", R"({"dev":1,"ino":2,"size":"3","mtimeNs":4})",
                          R"({"dev":1,"ino":2,"size":3,"mtimeNs":4,"digest":"abc"})",
                          R"({"dev":1,"ino":2,"size":3,"mtimeNs":4,"digest":"ZZ000000000000000000000000000000"})",
                          R"({"dev":1,"ino":2,"size":3,"mtimeNs":4,"ctimeNs":1.5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(FileIdentity::fromText(QByteArray(bad)));
  }
  EXPECT_FALSE(FileIdentity::fromText(QByteArray(70 * 1024, ' ') + taken->toText()));
}

}  // namespace file_identity_test
