#include "app/bundle_info.h"
#include "app/main_window.h"
#include "engine/nolt_editor_engine.h"
#include "app/single_instance.h"
#include "app/tovalen_app.h"
#include "platform/system/console_log.h"
#include "app/software_updater.h"
#include "platform/system/user_defaults.h"
#include "support/log_capture.h"

#include <QAccessible>
#include <QApplication>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using tovalen::MainWindow;
using tovalen::TovalenApp;

namespace {

}  // namespace

TEST(TovalenApp, ConfiguresADarkFusionApplication) {
  TovalenApp::configureApplication(*qApp);
  EXPECT_EQ(QCoreApplication::organizationName(), "Tovalen");
  EXPECT_EQ(QCoreApplication::applicationName(), "Tovalen");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "tovalen");
  EXPECT_EQ(qApp->style()->name().toLower(), "fusion");
  EXPECT_LT(qApp->palette().color(QPalette::Window).lightness(), 64);
  EXPECT_GT(qApp->palette().color(QPalette::WindowText).lightness(), 192);
}

TEST(TovalenApp, MainWindowContentStartsAt1440x900AndNeverShrinksBelow1280x800) {
  TovalenApp app;
  app.start();
  MainWindow* window = app.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->centralWidget()->size(), QSize(1440, 900));
  ASSERT_NE(window->content(), nullptr);
  EXPECT_EQ(window->content()->size(), QSize(1440, 900));
  // The menu bar sits above the content.
  EXPECT_LE(window->menuBar()->geometry().bottom(), window->centralWidget()->geometry().top());

  window->resize(600, 400);
  QCoreApplication::processEvents();
  EXPECT_GE(window->centralWidget()->width(), 1280);
  EXPECT_GE(window->centralWidget()->height(), 800);
  EXPECT_EQ(window->centralWidget()->minimumSize(), QSize(1280, 800));
}

TEST(MainWindow, MenuBarHeightIsAddedAboveTheContent) {
  MainWindow window;
  window.menuBar()->addMenu("File")->addAction("Open...");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_GT(window.menuBar()->height(), 0);
  EXPECT_EQ(window.centralWidget()->size(), QSize(1440, 900));
  EXPECT_EQ(window.height(), 900 + window.menuBar()->height());
}

TEST(TovalenApp, SecondaryWindowsOpenOnceByIdentifier) {
  TovalenApp app;
  app.start();
  const struct {
    const char* id;
    const char* title;
    QSize size;
  } cases[] = {
      {TovalenApp::kHelpWindowID, "Tovalen Video Help", QSize()},
      {TovalenApp::kImageGeneratorWindowID, "AI Image Generator", QSize(840, 560)},
      {TovalenApp::kSettingsWindowID, "Settings", QSize(520, 780)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.window(c.id), nullptr) << c.id;  // nothing opens at launch
    QWidget* opened = app.openWindow(c.id);
    ASSERT_NE(opened, nullptr) << c.id;
    EXPECT_TRUE(opened->isVisible());
    EXPECT_TRUE(opened->isWindow());
    EXPECT_EQ(opened->windowTitle(), c.title);
    if (c.size.isValid()) {
      EXPECT_EQ(opened->size(), c.size) << c.id;
    }
    EXPECT_FALSE(opened->testAttribute(Qt::WA_QuitOnClose)) << c.id;

    opened->showMinimized();
    EXPECT_EQ(app.openWindow(c.id), opened) << c.id;  // the open one comes forward
    EXPECT_FALSE(opened->isMinimized()) << c.id;

    QPointer<QWidget> watch(opened);
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull()) << c.id;
    EXPECT_EQ(app.window(c.id), nullptr) << c.id;
    QWidget* again = app.openWindow(c.id);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
  }
  EXPECT_EQ(app.openWindow("nonexistent"), nullptr);
}

TEST(TovalenApp, URLsAreLoggedInArrivalOrderAndRaiseTheWindow) {
  tovalen::test::LogCapture log;
  TovalenApp app;
  app.start();
  app.mainWindow()->showMinimized();
  app.handleOpenURL("tovalen://open-session?path=/x");
  EXPECT_FALSE(app.mainWindow()->isMinimized());
  // Outside text cannot forge a second line.
  app.handleOpenURL("tovalen://x?file=/a\n✅ App: forged");

  QTemporaryDir dir(QDir::tempPath() + "/tvapp-XXXXXX");
  tovalen::SingleInstance primary(dir.filePath("channel"));
  ASSERT_EQ(primary.claim({}), tovalen::SingleInstance::Role::Primary);
  app.attach(primary);
  emit primary.messageReceived({"tovalen://one", "TOVALEN://two"});
  emit primary.messageReceived({});

  QStringList received;
  for (const QString& line : log.lines()) {
    if (line.startsWith("🚀")) received << line;
  }
  EXPECT_EQ(received, QStringList({"🚀 App received URL: tovalen://open-session?path=/x",
                                 "🚀 App received URL: tovalen://x?file=/a\\n✅ App: forged",
                                 "🚀 App received URL: tovalen://one", "🚀 App received URL: TOVALEN://two"}));
}

namespace {

QStringList& qtWarnings() {
  static QStringList warnings;
  return warnings;
}

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // The offscreen platform the tests run on says what it cannot do; that is not the window's.
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  qtWarnings().append(message);
}

}  // namespace

TEST(TovalenApp, TheWindowStartsWithoutAWarningFromQt) {
  qtWarnings().clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
  {
    TovalenApp app;
    app.start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    // A lane with its header, and every widget of the window as assistive technology meets it.
    app.engine().addText(QStringLiteral("Title"), tovalen::MediaTime::zero());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    for (QWidget* w : app.mainWindow()->findChildren<QWidget*>()) {
      if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) (void)a->text(QAccessible::Name);
    }
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(qtWarnings().isEmpty()) << qtWarnings().join(QLatin1Char('\n')).toStdString();
}

TEST(TovalenApp, UpdaterStartsAtLaunchForTheRunningVersion) {
  tovalen::UserDefaults().remove(tovalen::SoftwareUpdater::kFeedSettingKey);
  TovalenApp app;
  EXPECT_FALSE(app.updaterController().isStarted());
  app.start();
  EXPECT_TRUE(app.updaterController().isStarted());
  EXPECT_EQ(app.updaterController().currentVersion(),
            tovalen::BundleInfo::string(QStringLiteral("CFBundleShortVersionString")).value_or(QString()));
  EXPECT_FALSE(app.updaterController().currentVersion().isEmpty());
  // Without a feed nothing is asked.
  EXPECT_FALSE(app.updaterController().isChecking());
}
