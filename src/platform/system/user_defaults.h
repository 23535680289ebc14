// User defaults: the program's plain settings (service hosts, the updater's feed and schedule,
// window and panel preferences), kept by QSettings under organisation "Tovalen", application
// "Tovalen" ($XDG_CONFIG_HOME/Tovalen/Tovalen.conf).
//
// Secrets (API keys, refresh tokens) never go here: they belong in SecretStore.
// The class holds no state of its own; every call opens QSettings' shared, process-wide cache,
// so instances are cheap, see each other's writes at once and may be used from any thread.
// Typed getters return the default when the key is absent or its value does not fit the type.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace tovalen {

class UserDefaults {
 public:
  /// The settings of the running program.
  UserDefaults() = default;

  /// The stored text, or DEFAULTVALUE when absent.
  QString stringValue(const QString& key, const QString& defaultValue = QString()) const;
  /// The stored flag ("true"/"false"/"1"/"0"), or DEFAULTVALUE when absent or not a flag.
  bool boolValue(const QString& key, bool defaultValue = false) const;
  /// The stored whole number, or DEFAULTVALUE when absent or not an int.
  int intValue(const QString& key, int defaultValue = 0) const;
  /// The stored 64-bit whole number, or DEFAULTVALUE when absent or not one.
  qint64 int64Value(const QString& key, qint64 defaultValue = 0) const;
  /// The stored finite number, or DEFAULTVALUE when absent or not one.
  double doubleValue(const QString& key, double defaultValue = 0) const;
  /// The stored value as QSettings gives it, or DEFAULTVALUE.
  QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;

  /// Stores VALUE under KEY (numbers are written locale-free).
  void set(const QString& key, const QVariant& value);
  /// Removes KEY (and the keys below it, for a group name).
  void remove(const QString& key);
  /// True when KEY holds a value.
  bool contains(const QString& key) const;
  /// Every stored key.
  QStringList allKeys() const;
  /// Writes pending changes to disk; false when the file could not be written.
  bool sync();
};

}  // namespace tovalen
