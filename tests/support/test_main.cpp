// Shared main() of every test program.
//
// Tests must never touch the user's real settings, caches or projects: before Qt starts, the XDG
// folders point into a private temporary folder that lives as long as the process. The offscreen
// platform is used when nothing else was asked for, so test discovery works without a display.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QTemporaryDir home(QDir::tempPath() + "/tovalen-test-XXXXXX");
  if (!home.isValid()) return 3;
  const QString root = home.path();
  for (const char* sub : {"data", "cache", "config", "runtime"}) QDir(root).mkpath(sub);
  QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
  QStandardPaths::setTestModeEnabled(false);

  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Tovalen");
  QCoreApplication::setApplicationName("Tovalen");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
