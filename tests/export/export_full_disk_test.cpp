// A destination whose disk fills up: the driver exports into a 192 KiB tmpfs, mounted in a user
// and mount namespace of its own (no root needed). The export ends with the writer's error, the
// old file there is left as it was and no partial file remains.
#include "support/media_fixtures.h"
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

TEST(ExportFullDiskTest, AFullDiskEndsTheExportWithItsErrorAndLeavesNoPartial) {
  TOVALEN_REQUIRE_FFMPEG();
  if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) GTEST_SKIP() << "no unshare";
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString clip = makeMedia(QDir(work.path()).filePath(QStringLiteral("clip.mp4")),
                                 {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(clip.isEmpty());
  const QString disk = QDir(work.path()).filePath(QStringLiteral("disk"));
  ASSERT_TRUE(QDir().mkpath(disk));
  const QString script = QDir(work.path()).filePath(QStringLiteral("export.txt"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral("import %1\nidle\nexport %2/movie.mp4\n").arg(clip, disk).toUtf8());
  file.close();

  // The namespace ends with the shell, so the shell reports what the small disk holds then.
  const QString shell = QStringLiteral(
      "mount -t tmpfs -o size=192k tmpfs \"$1\" || exit 77\n"
      "printf 'the old export' > \"$1/movie.mp4\"\n"
      "\"$2\" \"$3\"\n"
      "echo \"driver-exit=$?\"\n"
      "ls -A \"$1\" | sed 's/^/entry=/'\n"
      "echo \"content=$(cat \"$1/movie.mp4\")\"\n");
  const ProgramRun run = runProgram(QStringLiteral("unshare"),
                                    {"-rm", "sh", "-c", shell, "sh", disk, QStringLiteral(TOVALEN_DRIVER_PATH), script},
                                    ErrorOutput::merged, 240000, {QStringLiteral("HOME=") + work.path()});
  ASSERT_TRUE(run.exited);
  if (run.exitCode == 77) GTEST_SKIP() << "no tmpfs can be mounted here: " << run.output.toStdString();
  const QString out = QString::fromUtf8(run.output);
  EXPECT_TRUE(out.contains(QStringLiteral("driver-exit=1"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("{\"outcome\":\"❌ Local Export Failed: "))) << out.toStdString();
  const QStringList entries = out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^entry=")));
  EXPECT_EQ(entries, QStringList{QStringLiteral("entry=movie.mp4")}) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("content=the old export"))) << out.toStdString();
}

}  // namespace
}  // namespace tovalen::test
