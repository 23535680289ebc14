// The API key of one hosted AI service, kept in the secret store and nowhere else.
//
// A HostedApiKey holds the key filed under one store name ("GeminiAPIKey", "ReplicateAPIKey",
// "SiliconFlowAPIKey", "SiliconFlowIntlAPIKey", "DeepInfraAPIKey"). The holders of one name in one
// store share one value in the process: a holder made while another lives takes its value, else it
// reads the key (a key whose write is still waiting is read from that waiting write), so the key
// is there before the service's first request. Every assignment keeps the value exactly as typed
// (untrimmed), gives it to every holder of the name at once, each announcing it (apiKeyChanged,
// when its value differs), and hands it to the process's one ordered writer, which stores it on
// the next turn of the event loop. The writer keeps one waiting value per name and store,
// replaced by every later assignment, and stores one value at a time, so an earlier keystroke's
// write never lands after a later one: the last value assigned is the one the store keeps. A
// store that refuses a write (no desktop keyring, a locked one) leaves the key in use for this
// run only: every holder of that name and store then reports why (storeError), once per change
// of that outcome, not per keystroke, until a later write of the name succeeds. Nothing here
// logs a key's characters. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovalen {
class SecretStore;
}

namespace tovalen::ai {

/// The secret-store names of the hosted services' keys.
inline const QString kGeminiKeyName = QStringLiteral("GeminiAPIKey");
inline const QString kReplicateKeyName = QStringLiteral("ReplicateAPIKey");
inline const QString kSiliconFlowKeyName = QStringLiteral("SiliconFlowAPIKey");
inline const QString kSiliconFlowIntlKeyName = QStringLiteral("SiliconFlowIntlAPIKey");
inline const QString kDeepInfraKeyName = QStringLiteral("DeepInfraAPIKey");

/// The five names above, in that order.
QStringList hostedKeyNames();

/// TEXT without the spaces (Unicode space separators) and tabs at either end; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

/// Whether KEY (already trimmed) can travel in a request header: not empty, and nothing but
/// visible ASCII (U+0021..U+007E), so a pasted line break or a stray character cannot split
/// or forge a header.
bool isSendableKey(const QString& key);

class HostedApiKey : public QObject {
  Q_OBJECT
 public:
  /// The key filed under STORENAME in STORE (null: SecretStore::shared()), read now.
  explicit HostedApiKey(QString storeName, std::shared_ptr<SecretStore> store = {}, QObject* parent = nullptr);
  ~HostedApiKey() override;

  const QString& storeName() const { return storeName_; }

  /// The key as typed.
  const QString& apiKey() const { return value_; }
  /// Keeps VALUE as typed in this holder and every other of its name, and stores it (also when it
  /// is empty or unchanged).
  void setApiKey(const QString& value);

  /// The key, trimmed of spaces and tabs, is not empty.
  bool hasAPIKey() const;
  /// The trimmed key when it may be sent (isSendableKey), else nothing.
  std::optional<QString> sendableKey() const;

  /// Why the last write of this key was refused by the store (its message, holding no secret);
  /// nothing while the last write succeeded or none was made.
  const std::optional<QString>& storeError() const { return storeError_; }

 signals:
  /// The key changed, through this holder or another of its name (the settings window's check
  /// marks and the sheets follow it).
  void apiKeyChanged();
  /// storeError changed: a write failed after one that succeeded, failed for another reason, or
  /// succeeded after one that failed.
  void storeErrorChanged();

 private:
  friend class ApiKeyWriter;
  void setStoreError(const std::optional<QString>& error);

  QString storeName_;
  std::shared_ptr<SecretStore> store_;
  QString value_;
  std::optional<QString> storeError_;
};

/// Stores every waiting key now, in order (the driver, tests and the quit do this).
void flushApiKeyWrites();
/// True while a key waits to be stored.
bool hasPendingApiKeyWrites();

}  // namespace tovalen::ai
