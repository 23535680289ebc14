// The local run: its outcome texts, and the display kept awake through a stub screen saver on a
// private session bus that the test starts: one cookie per run, given back on success, failure and
// cancel; without a bus the run goes on and says so.
#include "export_support.h"

#include "export/local_export_run.h"
#include "platform/system/display_sleep.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <mutex>

namespace tovalen::test {

// org.freedesktop.ScreenSaver as a desktop offers it, recording each call.
class StubScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  QStringList calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    std::lock_guard lock(mutex_);
    calls_.append(QStringLiteral("Inhibit|") + application + QLatin1Char('|') + reason);
    return ++nextCookie_;
  }
  void UnInhibit(uint cookie) {
    std::lock_guard lock(mutex_);
    calls_.append(QStringLiteral("UnInhibit|") + QString::number(cookie));
  }

 private:
  mutable std::mutex mutex_;
  QStringList calls_;
  uint nextCookie_ = 41;
};

namespace {

class LocalExportRunTest : public ExportTest {
 protected:
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("stub-screen-saver"));
    if (stubThread_.isRunning()) {
      stubThread_.quit();
      stubThread_.wait();
    }
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.kill();
      daemon_.waitForFinished();
    }
    ExportTest::TearDown();
  }

  // Starts a private bus with the stub screen saver on it; its address, or "" when that failed.
  QString startBusWithStub() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return {};
    daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000)) return {};
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("stub-screen-saver"));
    stub_.moveToThread(&stubThread_);
    stubThread_.start();
    if (!bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &stub_, QDBusConnection::ExportAllSlots))
      return {};
    return address;
  }

  LocalExportRun::Services servicesOn(const QString& busAddress) {
    LocalExportRun::Services services;
    services.preventSleep = [busAddress] {
      return DisplaySleepInhibition::inhibit(QStringLiteral("Tovalen"), QStringLiteral("Tovalen Exporting Video"),
                                             busAddress);
    };
    services.reveal = [this](const QString& path) { revealed.append(path); };
    return services;
  }

  // Runs RUN from START for DURATION into PATH to its end; CANCEL cancels it at its first report.
  void runToEnd(LocalExportRun& run, const QString& path, double start, double duration, bool cancel = false) {
    bool ended = false;
    QObject::connect(&run, &LocalExportRun::ended, &run, [&] { ended = true; });
    // The first report comes from the job once it runs (the reset at the start finds no job yet).
    QObject::connect(&run, &LocalExportRun::exportProgressChanged, &run, [&] {
      if (cancel) run.cancel();
    });
    ExportSettings settings;
    settings.resolution = ExportSettings::Resolution::r720;
    ASSERT_TRUE(run.start(path, settings, start, duration));
    EXPECT_TRUE(run.isExporting());
    EXPECT_FALSE(run.start(path, settings, start, duration));  // one run at a time
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_FALSE(run.isExporting());
  }

  QStringList sleepLines() const { return log.startingWith(QStringLiteral("🛡️ Mac Sleep Prevention: ")); }

  QProcess daemon_;
  QThread stubThread_;
  StubScreenSaver stub_;
  QStringList revealed;
};

TEST_F(LocalExportRunTest, EveryEndGivesTheDisplayCookieBack) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString address = startBusWithStub();
  if (address.isEmpty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
  EditorTrack title = makeText(0, 3, QStringLiteral("Kept awake"));

  // In this order: the failure comes before anything has been built.
  const struct { const char* name; bool built; bool cancel; QString text; } cases[] = {
      {"failure", false, false, LocalExportRun::failedPrefix + QStringLiteral("Timeline is empty.")},
      {"success", true, false, LocalExportRun::completeText},
      {"cancel", true, true, LocalExportRun::cancelledText},
  };
  uint cookie = 41;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.built) {
      ASSERT_TRUE(build({title}));
    }
    log.clear();
    revealed.clear();
    const QStringList before = stub_.calls();
    const QString path = outPath(QString::fromUtf8(c.name) + QStringLiteral(".mp4"));
    LocalExportRun run(*engine, servicesOn(address));
    runToEnd(run, path, 0, c.cancel ? 3.0 : 0.5, c.cancel);

    EXPECT_EQ(run.errorMessage(), c.text);
    ++cookie;
    EXPECT_EQ(stub_.calls().mid(before.size()),
              (QStringList{QStringLiteral("Inhibit|Tovalen|Tovalen Exporting Video"),
                           QStringLiteral("UnInhibit|") + QString::number(cookie)}));
    EXPECT_EQ(sleepLines(), (QStringList{QStringLiteral("🛡️ Mac Sleep Prevention: ENABLED"),
                                         QStringLiteral("🛡️ Mac Sleep Prevention: DISABLED")}));
    EXPECT_EQ(revealed, c.text == LocalExportRun::completeText ? QStringList{path} : QStringList{});
    EXPECT_EQ(QFileInfo::exists(path), c.text == LocalExportRun::completeText);
  }
}

TEST_F(LocalExportRunTest, WithoutABusTheExportRunsAwakeOrNot) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(build({makeText(0, 1)}));
  LocalExportRun run(*engine, servicesOn(QStringLiteral("unix:path=") + workDir.filePath(QStringLiteral("no-bus"))));
  const QString path = outPath(QStringLiteral("nobus.mp4"));
  runToEnd(run, path, 0, 0.5);
  EXPECT_EQ(run.errorMessage(), LocalExportRun::completeText);
  EXPECT_TRUE(sleepLines().isEmpty());
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Display Sleep: no session bus")).size(), 1);
  EXPECT_EQ(revealed, QStringList{path});
}

}  // namespace
}  // namespace tovalen::test

#include "local_export_run_test.moc"
