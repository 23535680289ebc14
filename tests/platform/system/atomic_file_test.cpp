#include "platform/system/atomic_file.h"

#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tovalen::AtomicFile;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

TEST(AtomicFile, WritesAndReplacesWithoutLeftovers) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/Project.nolt";
  QString error;
  ASSERT_TRUE(AtomicFile::write(path, "first", &error)) << error.toStdString();
  EXPECT_EQ(readAll(path), "first");
  ASSERT_TRUE(AtomicFile::write(path, "second, longer", &error)) << error.toStdString();
  EXPECT_EQ(readAll(path), "second, longer");
  ASSERT_TRUE(AtomicFile::write(path, QByteArray(), &error));
  EXPECT_EQ(readAll(path), QByteArray());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Project.nolt"});
}

TEST(AtomicFile, FailuresNameThePathAndKeepTheOldFile) {
  QTemporaryDir dir;
  const QString missing = dir.path() + "/no/such/folder/file.json";
  QString error;
  EXPECT_FALSE(AtomicFile::write(missing, "x", &error));
  EXPECT_TRUE(error.startsWith(missing + ": ")) << error.toStdString();
  EXPECT_GT(error.size(), missing.size() + 2);

  // Run out of room half way through: the file size limit makes the write fail like a full disk,
  // for data larger than any write buffer and for data that a buffer would hold whole.
  const QString path = dir.path() + "/Recovery.nolt";
  for (const qsizetype size : {qsizetype(1) << 20, qsizetype(1000)}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(AtomicFile::write(path, "old contents", &error));
    error.clear();
    bool written = true;
    ASSERT_TRUE(tovalen::test::withFileSizeLimit(64, [&] { written = AtomicFile::write(path, QByteArray(size, 'n'), &error); }));
    EXPECT_FALSE(written);
    // The reason is the failed write's own (a full disk would say "No space left on device").
    EXPECT_EQ(error, path + ": File too large");
    EXPECT_EQ(readAll(path), "old contents");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Recovery.nolt"});
  }
}
