// The hosted services' key holder: what counts as a key, what may be sent, keys stored as typed,
// a store that refuses them, and the ordered writer under keystrokes that arrive while an earlier
// write is still running.
#include "ai/hosted_api_key.h"

#include "platform/system/secret_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace tovalen::ai {
namespace {

// A store that records its writes; a write can run a hook first (a keyring's local event loop).
class RecordingStore : public MemorySecretStore {
 public:
  bool write(const QString& key, const QString& value, QString* error = nullptr) override {
    if (duringWrite) {
      auto hook = std::move(duringWrite);
      duringWrite = nullptr;
      hook();
    }
    writes.append(key + QStringLiteral("=") + value);
    return MemorySecretStore::write(key, value, error);
  }
  QStringList writes;
  std::function<void()> duringWrite;
};

void processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

TEST(HostedApiKey, WhatCountsAsAKeyAndWhatMayBeSent) {
  struct Case {
    const char16_t* typed;
    bool has;
    std::optional<QString> sendable;
  };
  const Case cases[] = {
      {u"", false, std::nullopt},
      {u"   ", false, std::nullopt},
      {u"\t \t", false, std::nullopt},
      {u"\u00A0\u3000\u2009", false, std::nullopt},  // space separators are trimmed too
      {u"\n", true, std::nullopt},                   // a line break is not trimmed, and never sent
      {u" abc\t", true, QStringLiteral("abc")},
      {u"ab\ncd", true, std::nullopt},
      {u"ab cd", true, std::nullopt},
      {u"\u00A0key\u00A0", true, QStringLiteral("key")},
      {u"kl\u00E9", true, std::nullopt},
      {u"!~AIza-_0", true, QStringLiteral("!~AIza-_0")},
  };
  auto store = std::make_shared<MemorySecretStore>();
  HostedApiKey key(kGeminiKeyName, store);
  for (const Case& c : cases) {
    const QString typed = QString::fromUtf16(c.typed);
    key.setApiKey(typed);
    EXPECT_EQ(key.apiKey(), typed);
    EXPECT_EQ(key.hasAPIKey(), c.has) << typed.toStdString();
    EXPECT_EQ(key.sendableKey(), c.sendable) << typed.toStdString();
  }
  flushApiKeyWrites();
}

TEST(HostedApiKey, StoresTheKeyAsTypedAndReadsItWhenMade) {
  auto store = std::make_shared<RecordingStore>();
  store->MemorySecretStore::write(kReplicateKeyName, QStringLiteral("r8_old"));
  HostedApiKey key(kReplicateKeyName, store);
  EXPECT_EQ(key.apiKey(), QStringLiteral("r8_old"));
  EXPECT_TRUE(store->writes.isEmpty()) << "making a holder writes nothing";

  key.setApiKey(QStringLiteral(" r8_new\t"));
  processEvents();
  EXPECT_EQ(store->stringValue(kReplicateKeyName), QStringLiteral(" r8_new\t"));
  key.setApiKey(QStringLiteral(" r8_new\t"));  // the same value is written again
  key.setApiKey(QString());                    // and so is an empty one
  processEvents();
  EXPECT_EQ(store->writes, QStringList({QStringLiteral("ReplicateAPIKey= r8_new\t"), QStringLiteral("ReplicateAPIKey=")}))
      << "the repeated value waited behind the empty one and was replaced by it";
  const SecretReadResult stored = store->read(kReplicateKeyName);
  EXPECT_TRUE(stored.found());
  EXPECT_EQ(stored.value, QString());
}

TEST(HostedApiKey, AnnouncesChangesOnly) {
  auto store = std::make_shared<MemorySecretStore>();
  HostedApiKey key(kDeepInfraKeyName, store);
  QSignalSpy changed(&key, &HostedApiKey::apiKeyChanged);
  key.setApiKey(QStringLiteral("a"));
  key.setApiKey(QStringLiteral("a"));
  key.setApiKey(QStringLiteral("ab"));
  EXPECT_EQ(changed.count(), 2);
  flushApiKeyWrites();
}

TEST(HostedApiKey, KeysOfOneServiceStayApart) {
  auto store = std::make_shared<MemorySecretStore>();
  HostedApiKey china(kSiliconFlowKeyName, store);
  HostedApiKey intl(kSiliconFlowIntlKeyName, store);
  china.setApiKey(QStringLiteral("cn"));
  intl.setApiKey(QStringLiteral("intl"));
  flushApiKeyWrites();
  EXPECT_EQ(store->stringValue(kSiliconFlowKeyName), QStringLiteral("cn"));
  EXPECT_EQ(store->stringValue(kSiliconFlowIntlKeyName), QStringLiteral("intl"));
  EXPECT_EQ(HostedApiKey(kSiliconFlowIntlKeyName, store).apiKey(), QStringLiteral("intl"));
}

// A store that refuses the key (no keyring): the holders of that name and store say why, once
// for a run of keystrokes, a holder made later knows it too, and a write that succeeds clears it.
TEST(HostedApiKey, AKeyTheStoreRefusesIsReportedOncePerOutcome) {
  auto store = std::make_shared<MemorySecretStore>();
  HostedApiKey key(kReplicateKeyName, store);
  HostedApiKey other(kDeepInfraKeyName, store);
  QSignalSpy changed(&key, &HostedApiKey::storeErrorChanged);
  store->refuseWrites(QStringLiteral("No keyring service is running."));
  for (const char* typed : {"r", "r8", "r8_"}) {
    key.setApiKey(QString::fromLatin1(typed));
    flushApiKeyWrites();
  }
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(key.storeError(), QStringLiteral("No keyring service is running."));
  EXPECT_EQ(key.apiKey(), QStringLiteral("r8_"));  // still used for this run
  EXPECT_TRUE(key.hasAPIKey());
  EXPECT_FALSE(other.storeError());
  EXPECT_EQ(HostedApiKey(kReplicateKeyName, store).storeError(), key.storeError());
  EXPECT_FALSE(HostedApiKey(kReplicateKeyName, std::make_shared<MemorySecretStore>()).storeError());

  store->refuseWrites(std::nullopt);
  key.setApiKey(QStringLiteral("r8_x"));
  flushApiKeyWrites();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_FALSE(key.storeError());
  EXPECT_EQ(store->stringValue(kReplicateKeyName), QStringLiteral("r8_x"));
}

// Keystrokes while a slow keyring write runs: each later value lands after the earlier ones, and
// the store ends with the last value typed. A holder made meanwhile sees the newest value.
TEST(HostedApiKey, LaterKeystrokesAreNeverOvertaken) {
  auto store = std::make_shared<RecordingStore>();
  HostedApiKey key(kGeminiKeyName, store);
  QString seenByNewHolder;
  store->duringWrite = [&] {
    // The keyring's local event loop: two more keystrokes arrive before the first write returns.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
      key.setApiKey(QStringLiteral("abc"));
      key.setApiKey(QStringLiteral("abcd"));
      seenByNewHolder = HostedApiKey(kGeminiKeyName, store).apiKey();
      loop.quit();
    });
    loop.exec();
  };
  key.setApiKey(QStringLiteral("a"));
  key.setApiKey(QStringLiteral("ab"));  // replaces "a" before anything is written
  for (int i = 0; i < 5; ++i) processEvents();

  EXPECT_EQ(store->writes, QStringList({QStringLiteral("GeminiAPIKey=ab"), QStringLiteral("GeminiAPIKey=abcd")}));
  EXPECT_EQ(store->stringValue(kGeminiKeyName), QStringLiteral("abcd"));
  EXPECT_EQ(seenByNewHolder, QStringLiteral("abcd"));
  EXPECT_FALSE(hasPendingApiKeyWrites());
}

}  // namespace
}  // namespace tovalen::ai
