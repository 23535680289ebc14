// tovalen-driver SCRIPT
//
// Runs the real engine headless from a script: one command per line, blank lines and lines
// starting with '#' skipped, words split like a shell (double quotes keep blanks). Exit codes:
// 0 when every line ran, 1 when a command failed, 2 when a line cannot be parsed (the line is
// named on standard error). "-" reads the script from standard input.
#include "driver.h"

#include "platform/system/process_memory.h"
#include "platform/system/secret_store.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace tovalen::driver {
int runLine(int number, const QString& line);
void setScriptFolder(const QString& folder);
}  // namespace tovalen::driver

int main(int argc, char** argv) {
  tovalen::configureProcessMemory();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Tovalen");
  QCoreApplication::setApplicationName("Tovalen");
  // Scripts never reach the desktop's keyring: their secrets live as long as the driver.
  tovalen::SecretStore::setShared(std::make_shared<tovalen::MemorySecretStore>());

  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tovalen-driver SCRIPT|-\n");
    return 2;
  }
  QFile file;
  if (args[1] == "-") {
    if (!file.open(stdin, QIODevice::ReadOnly)) return 2;
  } else {
    file.setFileName(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "❌ Driver: cannot read %s: %s\n", qPrintable(args[1]), qPrintable(file.errorString()));
      return 2;
    }
    tovalen::driver::setScriptFolder(QFileInfo(args[1]).absolutePath());
  }

  int code = 0;
  int number = 0;
  QTextStream in(&file);
  while (code == 0 && !in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++number;
    if (line.isEmpty() || line.startsWith('#')) continue;
    code = tovalen::driver::runLine(number, line);
  }

  // Leave through the event loop, as the program does at quit, so quit handlers run.
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  return code;
}
