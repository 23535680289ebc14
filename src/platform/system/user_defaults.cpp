/*
 * Reads and writes settings through a QSettings object made anew for each call, so nothing is kept
 * here between calls. The number and flag getters fetch the raw QVariant and parse its text,
 * because a plain value read back from the settings file is a string whatever type it was stored
 * as. On the way in, set() turns floating-point values into text that doubleValue() can parse.
 */
#include "platform/system/user_defaults.h"

#include <QLocale>
#include <QSettings>

#include <cmath>

namespace tovalen {

namespace {

// Opened per call: QSettings shares one cache per file inside the process, so this is cheap.
struct Settings : QSettings {
  Settings() : QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tovalen", "Tovalen") {}
};

}  // namespace

QVariant UserDefaults::value(const QString& key, const QVariant& defaultValue) const {
  return Settings().value(key, defaultValue);
}

QString UserDefaults::stringValue(const QString& key, const QString& defaultValue) const {
  const QVariant v = Settings().value(key);
  if (!v.isValid() || !v.canConvert<QString>()) return defaultValue;
  return v.toString();
}

bool UserDefaults::boolValue(const QString& key, bool defaultValue) const {
  const QVariant v = Settings().value(key);
  if (!v.isValid()) return defaultValue;
  // A flag set earlier in this process can still be a real bool in the cache; one read from the
  // file is text and is compared below.
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString text = v.toString().trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  return defaultValue;
}

int UserDefaults::intValue(const QString& key, int defaultValue) const {
  const QVariant v = Settings().value(key);
  if (!v.isValid()) return defaultValue;
  bool ok = false;
  const int n = v.toString().trimmed().toInt(&ok);  // QString parsing is locale-free
  // Text such as "2.5" or "3000000000" is not an int, so ok is false and the default is returned.
  return ok ? n : defaultValue;
}

qint64 UserDefaults::int64Value(const QString& key, qint64 defaultValue) const {
  const QVariant v = Settings().value(key);
  if (!v.isValid()) return defaultValue;
  bool ok = false;
  const qint64 n = v.toString().trimmed().toLongLong(&ok);
  return ok ? n : defaultValue;
}

double UserDefaults::doubleValue(const QString& key, double defaultValue) const {
  const QVariant v = Settings().value(key);
  if (!v.isValid()) return defaultValue;
  bool ok = false;
  const double d = v.toString().trimmed().toDouble(&ok);
  return (ok && std::isfinite(d)) ? d : defaultValue;
}

void UserDefaults::set(const QString& key, const QVariant& value) {
  Settings s;
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
      // Shortest round-trip text in the C locale, so the file reads the same everywhere.
      s.setValue(key, QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
      break;
    default:
      s.setValue(key, value);
  }
}

void UserDefaults::remove(const QString& key) { Settings().remove(key); }

bool UserDefaults::contains(const QString& key) const { return Settings().contains(key); }

QStringList UserDefaults::allKeys() const { return Settings().allKeys(); }

bool UserDefaults::sync() {
  Settings s;
  s.sync();
  // The status is that of s, so it tells how this sync went.
  return s.status() == QSettings::NoError;
}

}  // namespace tovalen
