// The parts of a URL as text: scheme, host and query items, split the way URLs of the "tovalen"
// scheme are meant.
//
// QUrl is not used for this: it lower-cases the scheme and the host while parsing, and a
// "TOVALEN:" URL or an "OPEN-SESSION" host must stay apart from the lower-case ones. Query items
// keep "?a" (no value) apart from "?a=" (an empty value), are percent-decoded once, and keep '+'
// as it is.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tovalen {

/// One "name=value" item of a query; VALUE is absent when the item has no '='.
struct URLQueryItem {
  QString name;                  ///< percent-decoded name
  std::optional<QString> value;  ///< percent-decoded value, absent without '='
};

struct URLComponents {
  std::optional<QString> host;   ///< the host, percent-decoded; absent without "//"
  std::optional<QString> query;  ///< the text after '?' up to '#', absent without '?'
  QList<URLQueryItem> queryItems;  ///< the query's items in order (none for an empty query)

  /// The scheme of TEXT as written (the letters before the first ':'), or nothing.
  static std::optional<QString> schemeOf(const QString& text);
  /// The parts of TEXT; nothing when TEXT holds a character that has no place in a URL (blanks,
  /// control characters, quotes, ...) or an escape that does not decode.
  static std::optional<URLComponents> split(const QString& text);
};

}  // namespace tovalen
