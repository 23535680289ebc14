// Exports killed outright: each driver run is killed with SIGKILL while its hidden partial lies
// beside its destination, in folders of its own; the next start's clean-up (the driver's
// `cleanup`, run as the program runs it at start) removes every one of them.
#include "support/media_fixtures.h"
#include "support/program_run.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

QStringList partialsIn(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
}

TEST(ExportKilledTest, PartialsOfKilledExportsGoAtTheNextStartWhereverTheyAre) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  // Long enough that an export is far from done when it is killed.
  const QString clip = makeMedia(QDir(work.path()).filePath(QStringLiteral("clip.mp4")),
                                 {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=20", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(clip.isEmpty());
  QStringList folders;
  for (const QString& name : {QStringLiteral("films"), QStringLiteral("elsewhere/deeper"), QStringLiteral("third")}) {
    const QString folder = QDir(work.path()).filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile script(folder + QStringLiteral("/export.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("import %1\nexport %2/movie.mp4\n").arg(clip, folder).toUtf8());
    folders << folder;
  }

  // Each export runs until its partial holds something, then is killed: nothing of it runs on.
  const QString shell = QStringLiteral(
      "driver=\"$1\"; shift\n"
      "for d in \"$@\"; do\n"
      "  \"$driver\" \"$d/export.txt\" >/dev/null 2>&1 &\n"
      "  pid=$!\n"
      "  until find \"$d\" -maxdepth 1 -name '.*.part' -size +0c | grep -q .; do\n"
      "    kill -0 \"$pid\" 2>/dev/null || { echo \"ended-early=$d\"; break; }\n"
      "    sleep 0.02\n"
      "  done\n"
      "  kill -KILL \"$pid\"; wait \"$pid\"\n"
      "  echo \"killed=$?\"\n"
      "done\n");
  const ProgramRun kills = runProgram(QStringLiteral("sh"),
                                      QStringList{QStringLiteral("-c"), shell, QStringLiteral("sh"),
                                                  QStringLiteral(TOVALEN_DRIVER_PATH)} + folders,
                                      ErrorOutput::merged, 240000);
  ASSERT_TRUE(kills.succeeded()) << kills.output.toStdString();
  EXPECT_EQ(kills.output.count("killed=137"), 3) << kills.output.toStdString();
  EXPECT_FALSE(kills.output.contains("ended-early")) << kills.output.toStdString();
  for (const QString& folder : folders) {
    EXPECT_EQ(partialsIn(folder).size(), 1) << folder.toStdString();
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/movie.mp4")));
  }

  // The next start.
  QFile script(work.path() + QStringLiteral("/cleanup.txt"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("cleanup\n");
  script.close();
  const ProgramRun start = runProgram(QStringLiteral(TOVALEN_DRIVER_PATH), {script.fileName()}, ErrorOutput::dropped, 120000);
  ASSERT_TRUE(start.succeeded()) << start.output.toStdString();
  // Besides the three, the runs may have left other work behind in the temporary folder.
  const QRegularExpressionMatch removed = QRegularExpression(QStringLiteral("\\{\"removed\":(\\d+)\\}")).match(QString::fromUtf8(start.output));
  ASSERT_TRUE(removed.hasMatch()) << start.output.toStdString();
  EXPECT_GE(removed.captured(1).toInt(), 3);
  for (const QString& folder : folders) {
    EXPECT_EQ(partialsIn(folder), QStringList{}) << folder.toStdString();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/export.txt")));
  }
}

}  // namespace
}  // namespace tovalen::test
