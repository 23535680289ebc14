// Choosing where an export goes: the panel's filter and name, the extension fix-up with its
// question before replacing another file, and the free-space check with its alert.
#include "export/export_destination.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace tovalen {
namespace {

using FileType = ExportSettings::FileType;

// The window's side, answering with preset values and recording what it was asked.
struct FakeWindow {
  // Left empty, this is what the panel hands back when the user cancels.
  std::optional<QString> chosen;
  bool replaceAnswer = false;
  bool exportAnyway = false;
  // An empty value means the free space is unknown, and the export is then expected to start
  // without an alert.
  std::optional<int64_t> free;
  // Questions in the order they came. The panel is first, so a second question sits at index 1,
  // and value(1) gives an empty string when there was none.
  QStringList asked;
  QStringList started;

  // The callbacks hold a pointer to this object, so it must outlive the services. Each question is
  // answered before its callback returns, which lets a test read asked and started right after
  // choose().
  ExportDestinationServices services() {
    ExportDestinationServices s;
    s.savePanel = [this](const QString& filter, const QStringList& patterns, const QString& name,
                         ExportDestinationServices::PathAnswer answer) {
      asked.append(QStringLiteral("panel|") + filter + QLatin1Char('|') + patterns.join(QLatin1Char(',')) +
                   QLatin1Char('|') + name);
      answer(chosen);
    };
    s.confirmReplace = [this](const QString& path, ExportDestinationServices::Answer answer) {
      asked.append(QStringLiteral("replace|") + QFileInfo(path).fileName());
      answer(replaceAnswer);
    };
    s.lowDiskSpace = [this](const QString& title, const QString& message, ExportDestinationServices::Answer answer) {
      asked.append(title + QLatin1Char('|') + message);
      answer(exportAnyway);
    };
    s.availableBytes = [this](const QString&) { return free; };
    return s;
  }
  void choose(FileType type, int64_t estimate) {
    chooseExportDestination(services(), type, estimate, [this](const QString& path) { started.append(path); });
  }
};

class ExportDestinationTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
  QTemporaryDir dir;
};

TEST_F(ExportDestinationTest, ThePanelOffersTheFileTypeAndACancelChangesNothing) {
  FakeWindow w;
  w.choose(FileType::video, 1000);
  w.choose(FileType::audio, 1000);
  EXPECT_EQ(w.asked, (QStringList{QStringLiteral("panel|MPEG-4 Movie|*.mp4|Tovalen_Export.mp4"),
                                  QStringLiteral("panel|MPEG-4 Audio|*.m4a|Tovalen_Export.m4a")}));
  EXPECT_TRUE(w.started.isEmpty());
}

TEST_F(ExportDestinationTest, AFixedUpNameThatExistsIsReplacedOnlyWhenTheUserSaysSo) {
  QFile existing(path(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  for (bool replace : {false, true}) {
    FakeWindow w;
    // No clip.mov exists, so the panel had nothing to confirm; the fix-up to clip.mp4 is what
    // lands on the existing file.
    w.chosen = path(QStringLiteral("clip.mov"));
    w.replaceAnswer = replace;
    w.choose(FileType::video, 1000);
    EXPECT_EQ(w.asked.value(1), QStringLiteral("replace|clip.mp4"));
    EXPECT_EQ(w.started, replace ? QStringList{path(QStringLiteral("clip.mp4"))} : QStringList{});
  }
  // The panel itself confirmed a name that needed no fix-up; a new name needs no question.
  for (const QString& name : {QStringLiteral("clip.mp4"), QStringLiteral("other.mov")}) {
    // replaceAnswer stays false, so a needless question would show up in asked and also keep the
    // export from starting.
    FakeWindow w;
    w.chosen = path(name);
    w.choose(FileType::video, 1000);
    EXPECT_EQ(w.asked.size(), 1);
    EXPECT_EQ(w.started.size(), 1);
  }
}

TEST_F(ExportDestinationTest, TooLittleSpaceAsksFirst) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The check wants one and a half times the estimate: 750 MB needs 1,125 MB, so 900 MB free
  // raises the alert while exactly 1,125,000,000 bytes passes. The message names the plain
  // estimate, not the larger need. In the last row the need saturates at the int64_t maximum, and
  // half of that is still too little.
  const struct { int64_t estimate; std::optional<int64_t> free; bool exportAnyway; const char* alert; bool starts; } cases[] = {
      {750'000'000, 900'000'000, false, "Low Disk Space|Not enough disk space — need ~750 MB but only 0.9 GB free.", false},
      {750'000'000, 900'000'000, true, "Low Disk Space|Not enough disk space — need ~750 MB but only 0.9 GB free.", true},
      {750'000'000, 1'125'000'000, false, nullptr, true},
      {750'000'000, std::nullopt, false, nullptr, true},
      {0, 0, false, nullptr, true},
      {max, max / 2, false, "Low Disk Space|Not enough disk space — need ~9223372036.9 GB but only 4611686018.4 GB free.", false},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    // This name already has the right extension and no such file exists, so a second question can
    // only be the space alert.
    w.chosen = path(QStringLiteral("movie.mp4"));
    w.free = c.free;
    w.exportAnyway = c.exportAnyway;
    w.choose(FileType::video, c.estimate);
    EXPECT_EQ(w.asked.value(1), c.alert ? QString::fromUtf8(c.alert) : QString()) << c.estimate;
    EXPECT_EQ(w.started, c.starts ? QStringList{path(QStringLiteral("movie.mp4"))} : QStringList{}) << c.estimate;
  }
}

}  // namespace
}  // namespace tovalen
