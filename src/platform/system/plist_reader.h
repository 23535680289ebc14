// XML property lists: a small, strict reader.
//
// Reads the XML encoding of a property list (<plist> holding one value) into a QVariant tree:
//   <dict>            QVariantMap (string keys; a repeated key keeps the last value)
//   <array>           QVariantList
//   <string>          QString
//   <integer>         qint64, or quint64 for values above the signed range (decimal or 0x hex)
//   <real>            double (also "nan", "inf", "-infinity")
//   <true/> <false/>  bool
//   <data>            QByteArray (base64, blanks allowed)
//   <date>            QDateTime in UTC ("2026-01-31T12:00:00Z")
// Anything else is a parse error with a line and column. The reader never expands entities beyond
// XML's five predefined ones: a document that declares entities or refers to an undeclared one is
// refused, so entity tricks cannot blow up memory or pull in outside files. Nesting is capped at
// kMaxDepth containers and files at kMaxFileBytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace tovalen {

class PlistReader {
 public:
  /// Deepest nesting of dictionaries and arrays that is accepted.
  static constexpr int kMaxDepth = 128;
  /// Largest file that readFile() loads.
  static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

  /// Parses DATA; nullopt and a description in *ERROR (when given) for anything malformed.
  static std::optional<QVariant> parse(const QByteArray& data, QString* error = nullptr);
  /// Reads and parses the file at PATH (a Qt resource path such as ":/AppConfig.plist" works too).
  static std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);
};

}  // namespace tovalen
