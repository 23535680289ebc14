/*
 * Asks desktop services over D-Bus to keep the display awake and to show a file in the file
 * manager. An inhibition holds the cookie from the screen saver's reply and hands it back once, on
 * release() or destruction. Without a bus or a usable reply it holds no cookie, logs a warning and
 * lets the caller carry on. The calls block the calling thread until a reply or the timeout.
 */
#include "platform/system/display_sleep.h"

#include "platform/system/console_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace tovalen {

namespace {

constexpr int kCallTimeoutMs = 2000;

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The bus at ADDRESS (the session bus when empty); not connected when there is none.
QDBusConnection bus(const QString& address) {
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  // Qt hands back the existing connection when the name is already in use, so an inhibition and
  // its release at the same address share one connection.
  return QDBusConnection::connectToBus(address, QStringLiteral("tovalen-bus-") + address);
}

}  // namespace

std::unique_ptr<DisplaySleepInhibition> DisplaySleepInhibition::inhibit(const QString& application,
                                                                        const QString& reason,
                                                                        const QString& busAddress) {
  QDBusConnection connection = bus(busAddress);
  if (!connection.isConnected()) {
    ConsoleLog::line(QStringLiteral("⚠️ Display Sleep: no session bus; the display may sleep meanwhile."));
    // An object without a cookie instead of null: the caller needs no check, and its release()
    // does nothing and returns false.
    return std::unique_ptr<DisplaySleepInhibition>(new DisplaySleepInhibition(busAddress, std::nullopt));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                     QStringLiteral("Inhibit"));
  call << application << reason;
  const QDBusMessage reply = connection.call(call, QDBus::Block, kCallTimeoutMs);
  std::optional<uint32_t> cookie;
  // A timeout or a refusal arrives as an error message, not a reply, so the cookie stays empty and
  // the warning below is logged.
  if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
    bool ok = false;
    const uint value = reply.arguments().constFirst().toUInt(&ok);
    if (ok) cookie = value;
  }
  if (!cookie) {
    ConsoleLog::line(QStringLiteral("⚠️ Display Sleep: the screen saver did not keep the display awake: ") +
                     ConsoleLog::outside(reply.errorMessage()));
  }
  return std::unique_ptr<DisplaySleepInhibition>(new DisplaySleepInhibition(busAddress, cookie));
}

DisplaySleepInhibition::~DisplaySleepInhibition() { release(); }

bool DisplaySleepInhibition::release() {
  if (!cookie_) return false;
  // Emptied before the call, so the destructor sends nothing after an explicit release().
  const uint32_t cookie = *std::exchange(cookie_, std::nullopt);
  QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                     QStringLiteral("UnInhibit"));
  call << cookie;
  const QDBusMessage reply = bus(busAddress_).call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage)
    ConsoleLog::line(QStringLiteral("⚠️ Display Sleep: releasing the screen saver failed: ") +
                     ConsoleLog::outside(reply.errorMessage()));
  // True means that a cookie was held and given up, even when the service answered with an error.
  return true;
}

bool revealInFileManager(const QString& path, const QString& busAddress) {
  QDBusConnection connection = bus(busAddress);
  if (!connection.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  return connection.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace tovalen
