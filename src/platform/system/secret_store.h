// Secret store: API keys and refresh tokens, kept in the desktop keyring and nowhere else.
//
// SecretStore is the interface the services use. KeychainSecretStore keeps each secret in the
// keyring through QtKeychain (service "Tovalen", account = the key's name). QtKeychain works
// asynchronously; the calls here wait for its jobs with a bounded wait, so the start-up can read
// its keys before the first window is built and a missing or locked keyring cannot hang it.
// readAll() runs its jobs side by side under one wait. A failure is told in words a user can act
// on (keyringFailureText). QtKeychain reports a keyring that is not running as a plain error,
// with no reason or with the D-Bus library's words, so on such an error the store asks the
// session bus whether a keyring service (the Secret Service, KWallet) runs there or can be
// started. A failure is logged with the key's name
// and those words, never the secret, and never falls back to a clear-text file.
// MemorySecretStore keeps secrets in memory, for tests. SecretStore::shared() is the process-wide
// store: a KeychainSecretStore unless setShared() installed another, or a MemorySecretStore in a
// process started with the environment variable TOVALEN_MEMORY_SECRETS set (the window checks run
// the program so: a private keyring that ends with the process).
// Call from the main thread: the bounded wait runs a local event loop (user input excluded).
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovalen {

/// Why the keyring did not do what it was asked.
enum class KeyringFailure {
  NoKeyring,  ///< no keyring service runs on the session bus (or there is no session bus)
  Refused,    ///< the keyring denied it: locked, or its owner said no
  Failed,     ///< the keyring tried and failed
  NoAnswer,   ///< the keyring did not answer within the store's wait
};

/// FAILURE told to the user as the end of a sentence ("Could not save this key: <text>."), with the
/// keyring's own REASON where it gave one: "no keyring (Secret Service) is running", "the keyring
/// refused it (REASON)", "the keyring failed (REASON)", "the keyring did not answer in time".
/// QtKeychain's placeholder "Unknown error" counts as no reason; a long reason is cut short.
QString keyringFailureText(KeyringFailure failure, const QString& reason = {});

/// Outcome of reading one secret.
struct SecretReadResult {
  enum class Status { Found, NotFound, Failed };
  Status status = Status::NotFound;
  QString value;  ///< the secret when Found, else empty
  QString error;  ///< why, in the user's words (keyringFailureText), when Failed (holds no secret)

  /// True when the secret was found.
  bool found() const { return status == Status::Found; }
};

class SecretStore {
 public:
  virtual ~SecretStore();

  /// Reads the secret stored under KEY.
  virtual SecretReadResult read(const QString& key) = 0;
  /// Reads every key of KEYS; the default reads them one after another.
  virtual QHash<QString, SecretReadResult> readAll(const QStringList& keys);
  /// Stores VALUE under KEY; false (and ERROR set to why, in the user's words) when the store
  /// refused it.
  virtual bool write(const QString& key, const QString& value, QString* error = nullptr) = 0;
  /// Deletes KEY; a key that was not there counts as deleted.
  virtual bool remove(const QString& key, QString* error = nullptr) = 0;

  /// The secret under KEY, or "" when it is absent or cannot be read (an absent key is empty).
  QString stringValue(const QString& key);

  /// The process-wide store.
  static std::shared_ptr<SecretStore> shared();
  /// Replaces the process-wide store (tests install a MemorySecretStore); null restores the keyring.
  static void setShared(std::shared_ptr<SecretStore> store);
};

class KeychainSecretStore : public SecretStore {
 public:
  /// Secrets of SERVICE in the keyring; each call waits at most TIMEOUTMS for the keyring.
  explicit KeychainSecretStore(QString service = QStringLiteral("Tovalen"), int timeoutMs = 5000);

  SecretReadResult read(const QString& key) override;
  QHash<QString, SecretReadResult> readAll(const QStringList& keys) override;
  bool write(const QString& key, const QString& value, QString* error = nullptr) override;
  bool remove(const QString& key, QString* error = nullptr) override;

  /// The keyring service name the secrets are filed under.
  QString service() const { return service_; }

 private:
  QString service_;
  int timeoutMs_;
};

/// Secrets held in memory only (tests); thread-safe.
class MemorySecretStore : public SecretStore {
 public:
  SecretReadResult read(const QString& key) override;
  bool write(const QString& key, const QString& value, QString* error = nullptr) override;
  bool remove(const QString& key, QString* error = nullptr) override;

  /// With REASON every later write fails with it, as a missing or locked keyring's writes do;
  /// without, writes succeed again.
  void refuseWrites(std::optional<QString> reason);

 private:
  QMutex mutex_;
  QHash<QString, QString> secrets_;
  std::optional<QString> writeRefusal_;
};

}  // namespace tovalen
