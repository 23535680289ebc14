// Shared main() of every test program.
//
// Tests must never touch the user's real settings, caches or projects: before Qt starts, the XDG
// folders point into a private temporary folder that lives as long as the process. The offscreen
// platform is used when nothing else was asked for, so test discovery works without a display.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>

namespace {

// Gives each test data and cache folders of its own, empty, as when it runs in a process of its
// own: what one test's code leaves there must not change how the next one starts (an editor whose
// auto-save came due leaves a recovery file, and the next editor opens asking about it). The
// folders of earlier tests stay until the process ends, for objects that outlive their test. The
// settings folder stays: QSettings reads its place once; tests remove the settings they write.
class FolderPerTest : public ::testing::EmptyTestEventListener {
 public:
  explicit FolderPerTest(QString root) : root_(std::move(root)) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    const QString folder = root_ + QStringLiteral("/test-%1").arg(++tests_);
    for (const auto& [variable, sub] :
         {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
      const QString path = folder + QLatin1Char('/') + QLatin1String(sub);
      QDir().mkpath(path);
      qputenv(variable, path.toUtf8());
    }
  }

 private:
  QString root_;
  int tests_ = 0;
};

}  // namespace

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
  // A report asked for in a folder (GTEST_OUTPUT=json:folder/) gets a name of this process's own:
  // GoogleTest names it after the program when it starts and writes it when it ends, so shards of
  // one program that run side by side would write over each other's.
  const std::string output = GTEST_FLAG_GET(output);
  if (!output.empty() && output.back() == '/') {
    GTEST_FLAG_SET(output, output + QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toStdString() + '-' +
                               std::to_string(QCoreApplication::applicationPid()) + ".json");
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FolderPerTest(root));
  return RUN_ALL_TESTS();
}
