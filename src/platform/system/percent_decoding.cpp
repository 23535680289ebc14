/*
 * Gathers the plain runs and the bytes of the %XX escapes in one buffer and reads it as UTF-8 only
 * at the end, so a character spread over several escapes comes out whole: "%C3%A9" gives one "é".
 */
#include "platform/system/percent_decoding.h"

#include <QByteArray>
#include <QStringDecoder>

namespace tovalen {
namespace {
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
}  // namespace

std::optional<QString> percentDecoded(QStringView text) {
  if (!text.contains(u'%')) return text.toString();
  QByteArray bytes;
  bytes.reserve(text.size());
  qsizetype plainFrom = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    // Keeps both digits inside the text: "%4" has size 2, so with i at 0 it is refused before
    // text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1].unicode());
    const int low = hexValue(text[i + 2].unicode());
    if (high < 0 || low < 0) return std::nullopt;
    bytes += text.mid(plainFrom, i - plainFrom).toUtf8();
    bytes += static_cast<char>(high * 16 + low);
    // With the loop's own step this passes both digits, so a decoded '%' is never read as a new
    // escape: "%2541" gives "%41".
    i += 2;
    plainFrom = i + 1;
  }
  bytes += text.mid(plainFrom).toUtf8();
  // An initial byte-order mark is a character of the text like any other.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString decoded = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

bool hasControlCharacter(QStringView text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

}  // namespace tovalen
