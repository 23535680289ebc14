/*
 * Cuts a URL's text into its scheme, host and query items without changing letter case. The scheme
 * is read on its own by schemeOf; split uses it only to skip past it and does not return it, so a
 * caller that cares about the scheme asks for it separately. split refuses bad characters and
 * escapes first, then cuts at the delimiters and decodes each piece last, so an escaped delimiter
 * stays data.
 */
#include "app/url_components.h"

#include "platform/system/percent_decoding.h"

namespace tovalen {
namespace {

bool isSchemeChar(QChar c, bool first) {
  const char16_t u = c.unicode();
  const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
  if (first) return letter;
  return letter || (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.';
}

// The ASCII characters a URL may hold: unreserved, reserved and '%'. Characters beyond ASCII
// are taken as written, as in an internationalized address.
bool isURLChar(QChar c) {
  const char16_t u = c.unicode();
  // U+0080 to U+009F are control characters, so they are refused like the ASCII ones.
  if (u >= 0x80) return u >= 0xa0;
  if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) return true;
  return QStringView(u"-._~:/?#[]@!$&'()*+,;=%").contains(c);
}

}  // namespace

std::optional<QString> URLComponents::schemeOf(const QString& text) {
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  // Covers both no colon (-1) and a leading one (0), which would leave an empty scheme.
  if (colon <= 0) return std::nullopt;
  for (qsizetype i = 0; i < colon; ++i) {
    if (!isSchemeChar(text[i], i == 0)) return std::nullopt;
  }
  return text.left(colon);
}

std::optional<URLComponents> URLComponents::split(const QString& text) {
  for (const QChar c : text) {
    if (!isURLChar(c)) return std::nullopt;
  }
  // Every escape anywhere must decode, so the parts below always do.
  if (!percentDecoded(text)) return std::nullopt;
  QStringView rest(text);
  if (const auto scheme = schemeOf(text)) rest = rest.mid(scheme->size() + 1);
  // The fragment goes first, so a '?' after '#' does not start a query.
  const qsizetype hash = rest.indexOf(QLatin1Char('#'));
  if (hash >= 0) rest = rest.left(hash);

  URLComponents parts;
  const qsizetype question = rest.indexOf(QLatin1Char('?'));
  QStringView hierarchy = question >= 0 ? rest.left(question) : rest;
  if (question >= 0) parts.query = rest.mid(question + 1).toString();

  if (hierarchy.startsWith(u"//")) {
    QStringView authority = hierarchy.mid(2);
    const qsizetype slash = authority.indexOf(QLatin1Char('/'));
    if (slash >= 0) authority = authority.left(slash);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) authority = authority.mid(at + 1);
    QStringView host = authority;
    if (host.startsWith(QLatin1Char('['))) {
      const qsizetype close = host.indexOf(QLatin1Char(']'));
      if (close < 0) return std::nullopt;
      // In "[::1]:80" the bracket closes at 4, so three characters, "::1", are kept and the port
      // is dropped.
      host = host.mid(1, close - 1);
    } else if (const qsizetype colon = host.indexOf(QLatin1Char(':')); colon >= 0) {
      host = host.left(colon);  // the port
    }
    const auto decoded = percentDecoded(host);
    if (!decoded) return std::nullopt;
    parts.host = *decoded;
  }

  if (parts.query && !parts.query->isEmpty()) {
    for (const QStringView item : QStringView(*parts.query).split(QLatin1Char('&'))) {
      // Only the first '=' separates: "path=a=b" gives the name "path" and the value "a=b".
      const qsizetype equals = item.indexOf(QLatin1Char('='));
      const auto name = percentDecoded(equals >= 0 ? item.left(equals) : item);
      if (!name) return std::nullopt;
      URLQueryItem parsed{*name, std::nullopt};
      if (equals >= 0) {
        const auto value = percentDecoded(item.mid(equals + 1));
        if (!value) return std::nullopt;
        parsed.value = *value;
      }
      parts.queryItems.append(std::move(parsed));
    }
  }
  return parts;
}

}  // namespace tovalen
