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

// Two holders of one name, made before the key changes (the settings window's service and a
// sheet's): an assignment through either reaches the other at once, announced by both, before
// anything is stored; a holder of another name or another store is not touched.
TEST(HostedApiKey, EveryHolderOfANameFollowsAChangeAtOnce) {
  auto store = std::make_shared<RecordingStore>();
  auto otherStore = std::make_shared<MemorySecretStore>();
  HostedApiKey settings(kGeminiKeyName, store);
  auto sheet = std::make_unique<HostedApiKey>(kGeminiKeyName, store);
  HostedApiKey otherName(kReplicateKeyName, store);
  HostedApiKey elsewhere(kGeminiKeyName, otherStore);
  QSignalSpy sheetChanged(sheet.get(), &HostedApiKey::apiKeyChanged);
  QSignalSpy settingsChanged(&settings, &HostedApiKey::apiKeyChanged);
  QSignalSpy otherChanged(&otherName, &HostedApiKey::apiKeyChanged);
  // What a receiver of the announcement reads, from the holder that did not change it.
  QString readInSlot;
  QObject::connect(sheet.get(), &HostedApiKey::apiKeyChanged, [&] { readInSlot = settings.apiKey(); });

  settings.setApiKey(QStringLiteral("AIza-typed"));
  EXPECT_TRUE(store->writes.isEmpty()) << "nothing is stored before the next turn of the event loop";
  EXPECT_EQ(sheet->apiKey(), QStringLiteral("AIza-typed"));
  EXPECT_TRUE(sheet->hasAPIKey());
  EXPECT_EQ(readInSlot, QStringLiteral("AIza-typed"));
  EXPECT_EQ(sheetChanged.count(), 1);
  EXPECT_EQ(settingsChanged.count(), 1);
  EXPECT_EQ(otherName.apiKey(), QString());
  EXPECT_EQ(elsewhere.apiKey(), QString());
  EXPECT_EQ(otherChanged.count(), 0);

  // Back the other way, and a holder made now takes the shared value.
  sheet->setApiKey(QString());
  EXPECT_EQ(settings.apiKey(), QString());
  EXPECT_EQ(settingsChanged.count(), 2);
  sheet->setApiKey(QStringLiteral("second"));
  EXPECT_EQ(HostedApiKey(kGeminiKeyName, store).apiKey(), QStringLiteral("second"));
  // A holder that is gone is no longer told.
  sheet.reset();
  settings.setApiKey(QStringLiteral("third"));
  flushApiKeyWrites();
  EXPECT_EQ(store->stringValue(kGeminiKeyName), QStringLiteral("third"));
  EXPECT_EQ(store->writes.size(), 1) << "the waiting value was replaced by each later one";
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
