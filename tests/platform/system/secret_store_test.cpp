#include "platform/system/secret_store.h"

#include "platform/system/console_log.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

using tovalen::KeychainSecretStore;
using tovalen::KeyringFailure;
using tovalen::MemorySecretStore;
using tovalen::SecretReadResult;
using tovalen::SecretStore;

namespace {

QStringList g_log;
void captureLog(const QString& line) { g_log << line; }

// True when any file below the program's private XDG folders holds NEEDLE.
bool anyFileContains(const QByteArray& needle) {
  for (auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation,
                        QStandardPaths::GenericCacheLocation}) {
    QDirIterator it(QStandardPaths::writableLocation(location), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) return true;
    }
  }
  return false;
}

}  // namespace

TEST(MemorySecretStore, StoresReadsAndRemovesSecrets) {
  MemorySecretStore store;
  EXPECT_EQ(store.read("GeminiAPIKey").status, SecretReadResult::Status::NotFound);
  EXPECT_EQ(store.stringValue("GeminiAPIKey"), "");

  ASSERT_TRUE(store.write("GeminiAPIKey", "g-123"));
  ASSERT_TRUE(store.write("ReplicateAPIKey", ""));  // an empty secret is still a stored one
  QString error;
  EXPECT_FALSE(store.write("", "x", &error));
  EXPECT_FALSE(error.isEmpty());

  const auto all = store.readAll({"GeminiAPIKey", "ReplicateAPIKey", "DeepInfraAPIKey"});
  EXPECT_EQ(all.value("GeminiAPIKey").value, "g-123");
  EXPECT_TRUE(all.value("ReplicateAPIKey").found());
  EXPECT_EQ(all.value("DeepInfraAPIKey").status, SecretReadResult::Status::NotFound);

  EXPECT_TRUE(store.remove("GeminiAPIKey"));
  EXPECT_TRUE(store.remove("GeminiAPIKey"));  // already gone: still fine
  EXPECT_FALSE(store.read("GeminiAPIKey").found());
}

TEST(SecretStore, SharedStoreCanBeReplacedForTests) {
  auto memory = std::make_shared<MemorySecretStore>();
  memory->write("SiliconFlowIntlAPIKey", "intl");
  SecretStore::setShared(memory);
  EXPECT_EQ(SecretStore::shared().get(), memory.get());
  EXPECT_EQ(SecretStore::shared()->stringValue("SiliconFlowIntlAPIKey"), "intl");
  SecretStore::setShared(nullptr);
  EXPECT_NE(dynamic_cast<KeychainSecretStore*>(SecretStore::shared().get()), nullptr);
  EXPECT_EQ(dynamic_cast<KeychainSecretStore*>(SecretStore::shared().get())->service(), "Tovalen");
}

// Without a reachable keyring every call fails cleanly: no crash, no hang past the bounded wait,
// a log line that names the key but not the secret, and no clear-text copy anywhere.
TEST(KeychainSecretStore, FailsCleanlyWithoutAKeyringAndNeverKeepsClearText) {
  // Point D-Bus nowhere, so this test can never reach (or change) a real keyring.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovalen-test-bus");
  g_log.clear();
  tovalen::ConsoleLog::setSink(&captureLog);

  KeychainSecretStore store(QStringLiteral("Tovalen-test"), 3000);
  const QString secret = QStringLiteral("sk-very-secret-7f3a9");
  // Each failure says why in the user's words (QtKeychain itself says "Unknown error" here).
  const QString noKeyring = QStringLiteral("no keyring (Secret Service) is running");
  QString error;
  EXPECT_FALSE(store.write("GeminiAPIKey", secret, &error));
  EXPECT_EQ(error, noKeyring);

  const SecretReadResult r = store.read("GeminiAPIKey");
  EXPECT_EQ(r.status, SecretReadResult::Status::Failed);
  EXPECT_EQ(r.error, noKeyring);
  EXPECT_TRUE(r.value.isEmpty());
  EXPECT_EQ(store.stringValue("GeminiAPIKey"), "");

  const auto all = store.readAll({"ReplicateAPIKey", "DeepInfraAPIKey"});
  EXPECT_EQ(all.size(), 2);
  for (const auto& one : all) {
    EXPECT_EQ(one.status, SecretReadResult::Status::Failed);
    EXPECT_EQ(one.error, noKeyring);
  }
  error.clear();
  EXPECT_FALSE(store.remove("GeminiAPIKey", &error));
  EXPECT_EQ(error, noKeyring);

  tovalen::ConsoleLog::setSink(nullptr);
  ASSERT_FALSE(g_log.isEmpty());
  EXPECT_TRUE(g_log.first().startsWith("⚠️ SecretStore: Keyring write of \"GeminiAPIKey\" failed: "));
  for (const QString& line : g_log) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  EXPECT_FALSE(anyFileContains(secret.toUtf8()));
}

// What the user reads of a keyring's failure: why, in words to act on, with the keyring's own
// reason where it gave one.
TEST(KeychainSecretStore, KeyringFailuresAreToldInTheUsersWords) {
  const struct {
    KeyringFailure failure;
    const char* reason;
    const char* text;
  } cases[] = {
      {KeyringFailure::NoKeyring, "The name org.freedesktop.secrets was not provided by any .service files",
       "no keyring (Secret Service) is running"},
      {KeyringFailure::NoKeyring, "", "no keyring (Secret Service) is running"},
      {KeyringFailure::Refused, "Cannot create an item in a locked collection.",
       "the keyring refused it (Cannot create an item in a locked collection)"},
      {KeyringFailure::Refused, "", "the keyring refused it"},
      {KeyringFailure::Failed, "Could not open wallet: org.freedesktop.DBus.Error.NoReply;\n Timeout",
       "the keyring failed (Could not open wallet: org.freedesktop.DBus.Error.NoReply; Timeout)"},
      {KeyringFailure::Failed, "Unknown error", "the keyring failed without saying why"},
      {KeyringFailure::NoAnswer, "", "the keyring did not answer in time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tovalen::keyringFailureText(c.failure, QString::fromUtf8(c.reason)), QString::fromUtf8(c.text))
        << c.reason;
  }
  // A keyring that answers at length is cut short.
  const QString told = tovalen::keyringFailureText(KeyringFailure::Failed, QString(5000, QLatin1Char('x')));
  EXPECT_LT(told.size(), 250);
  EXPECT_TRUE(told.endsWith(QStringLiteral("x\u2026)"))) << told.toStdString();
}
