// The program's entry: one editor per user; later starts hand their URLs to the running one.
#include "app/single_instance.h"
#include "app/tovalen_app.h"
#include "platform/system/console_log.h"
#include "platform/system/process_memory.h"

#include <QApplication>

int main(int argc, char** argv) {
  tovalen::configureProcessMemory();
  QApplication application(argc, argv);
  tovalen::TovalenApp::configureApplication(application);

  // Only URL arguments count; the rest of the command line is ignored.
  const QStringList urls = tovalen::SingleInstance::urlArguments(application.arguments().mid(1));

  tovalen::SingleInstance instance(tovalen::SingleInstance::defaultServerName());
  QString error;
  switch (instance.claim(urls, &error)) {
    case tovalen::SingleInstance::Role::Forwarded:
      return 0;
    case tovalen::SingleInstance::Role::Failed:
      tovalen::ConsoleLog::line(QStringLiteral("❌ App Error: Could not reach the running Tovalen: ") +
                                tovalen::ConsoleLog::outside(error));
      return 1;
    default:
      break;
  }

  // Building the program may wait (for the keyring) with the event loop turning: what later starts
  // send meanwhile is kept, and comes after our own URLs.
  instance.holdMessages();
  tovalen::TovalenApp app;
  app.attach(instance);
  app.start();
  // Our own URLs come after the window exists, before any a later start sends.
  for (const QString& url : urls) app.handleOpenURL(url);
  instance.releaseMessages();
  return application.exec();
}
