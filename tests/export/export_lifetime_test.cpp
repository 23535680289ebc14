// An export that loses its owner while it runs (the job dropped, the window's run destroyed) or
// runs when the program quits stops there: its thread is joined from the owner's, and neither a
// partial file nor a changed old one stays at the destination.
#include "export_support.h"

#include "export/local_export_run.h"
#include "platform/system/display_sleep.h"

#include <QCoreApplication>
#include <QTimer>

namespace tovalen::test {
namespace {

class ExportLifetimeTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    movie = outPath(QStringLiteral("movie.mp4"));
    QFile old(movie);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("the old export") > 0);
  }
  // The destination holds the old file and nothing else lies beside it.
  void expectOnlyTheOldFile(const char* what) {
    EXPECT_EQ(exportFolderEntries().join(QStringLiteral(", ")), QStringLiteral("movie.mp4")) << what;
    QFile old(movie);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly)) << what;
    EXPECT_EQ(old.readAll(), QByteArray("the old export")) << what;
  }
  static ExportSettings settings() {
    ExportSettings s;
    s.resolution = ExportSettings::Resolution::r720;
    return s;
  }
  QString movie;
};

TEST_F(ExportLifetimeTest, AJobOrRunDestroyedWhileItRendersStopsAndLeavesNoFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(3);
  ASSERT_TRUE(build(clipWithSound(clip, 3)));

  {
    SCOPED_TRACE("the job dropped");
    auto job = exportTimeline(*engine, settings(), 0, 3, movie);
    bool running = false;
    QObject::connect(job.get(), &ExportJob::progress, job.get(), [&running] { running = true; });
    ASSERT_TRUE(runUntil([&] { return running; }));
    ASSERT_EQ(job->state(), ExportJob::State::running);
    job.reset();  // stops the pump and joins its thread here
    expectOnlyTheOldFile("job dropped");
  }
  {
    SCOPED_TRACE("the window's run destroyed");
    LocalExportRun::Services services;
    services.preventSleep = [] { return std::unique_ptr<DisplaySleepInhibition>(); };
    services.reveal = [](const QString&) {};
    auto run = std::make_unique<LocalExportRun>(*engine, services);
    int reports = 0;  // the first is the run's own reset to 0, the next the job's
    QObject::connect(run.get(), &LocalExportRun::exportProgressChanged, run.get(), [&reports] { ++reports; });
    ASSERT_TRUE(run->start(movie, settings(), 0, 3));
    ASSERT_TRUE(runUntil([&] { return reports >= 2; }));
    ASSERT_TRUE(run->isExporting()) << run->errorMessage().value_or(QString()).toStdString();
    run.reset();
    expectOnlyTheOldFile("run destroyed");
  }
  // Nothing the threads left behind reaches anyone later.
  drainEvents();
  expectOnlyTheOldFile("afterwards");
}

TEST_F(ExportLifetimeTest, QuittingDuringAnExportCancelsItAndLeavesNoFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(3);
  ASSERT_TRUE(build(clipWithSound(clip, 3)));
  auto job = exportTimeline(*engine, settings(), 0, 3, movie);
  bool running = false;
  QObject::connect(job.get(), &ExportJob::progress, job.get(), [&running] { running = true; });
  ASSERT_TRUE(runUntil([&] { return running; }));

  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  // The quit has waited for the export's thread: the partial file is gone already.
  expectOnlyTheOldFile("at quit");
  // A loop that runs again hears how it ended.
  bool failed = false;
  QObject::connect(job.get(), &ExportJob::failed, job.get(), [&failed] { failed = true; });
  ASSERT_TRUE(runUntil([&] { return failed; }));
  EXPECT_EQ(job->state(), ExportJob::State::cancelled);
  ASSERT_TRUE(job->error());
  EXPECT_EQ(job->error()->code, MediaError::Cancelled);
}

}  // namespace
}  // namespace tovalen::test
