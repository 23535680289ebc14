/*
 * Turns the bytes of an XML property list into a QVariant tree by recursive descent over a single
 * QXmlStreamReader. The reader is the only state the parsing methods share: each value method
 * starts with it on the value's start element and, on success, leaves it on the matching end
 * element, which is how the container loops know where they are. A failure is stored in the reader
 * as its error and passed up as an empty optional, and one place at the top turns it into a
 * message with line and column. Reading from a file adds a size limit and then takes the same
 * path.
 */
#include "platform/system/plist_reader.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tovalen {
namespace {

// The value of C as a digit in BASE (10 or 16), or -1.
int digitValue(char16_t c, int base) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses one document and is then used up, since the reader only moves forward. Dictionaries and
// arrays call value() for their items, which calls back into them for nested containers.
class Parser {
 public:
  explicit Parser(const QByteArray& data) : xml_(data) {
    // Belt and braces: entity declarations are refused outright below, but should one slip
    // through, its expansion stays tiny.
    xml_.setEntityExpansionLimit(0);
  }

  std::optional<QVariant> run(QString* error) {
    std::optional<QVariant> result = document();
    // The reader has stopped where the error arose, so its line and column point there. The fixed
    // text stands in when parsing ended without a reader error.
    if (!result || xml_.hasError()) {
      if (error) {
        *error = QStringLiteral("line %1, column %2: %3")
                     .arg(xml_.lineNumber())
                     .arg(xml_.columnNumber())
                     .arg(xml_.hasError() ? xml_.errorString() : QStringLiteral("malformed property list"));
      }
      return std::nullopt;
    }
    return result;
  }

 private:
  // Moves to the next token that matters: an element start or end, or text that is not blank.
  // Returns false at the end of the document or on an error.
  bool nextSignificant() {
    while (!xml_.atEnd()) {
      switch (xml_.readNext()) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
        // The end of the document counts as a token too, so after true a caller must still test
        // which kind of token it stands on.
        case QXmlStreamReader::EndDocument:
          return true;
        case QXmlStreamReader::Characters:
          if (!xml_.isWhitespace()) return true;
          break;
        case QXmlStreamReader::DTD:
          // A plain DOCTYPE line, which property lists usually carry, passes; only one that
          // declares entities or notations is refused.
          if (!xml_.entityDeclarations().isEmpty() || !xml_.notationDeclarations().isEmpty()) {
            return fail(QStringLiteral("entity and notation declarations are not accepted"));
          }
          break;
        case QXmlStreamReader::EntityReference:
          return fail(QStringLiteral("entity references are not accepted"));
        case QXmlStreamReader::Invalid:
          return false;
        default:  // StartDocument, comments, processing instructions
          break;
      }
    }
    return false;
  }

  bool fail(const QString& text) {
    // The first error is kept, because it names the cause; raising another would overwrite it. A
    // raised error also makes atEnd() true, which ends the reading loops. The result is false so
    // that nextSignificant() can return it directly.
    if (!xml_.hasError()) xml_.raiseError(text);
    return false;
  }

  std::optional<QVariant> document() {
    if (!nextSignificant()) return failValue(QStringLiteral("the document holds no property list"));
    if (!xml_.isStartElement()) return failValue(QStringLiteral("expected an element"));
    std::optional<QVariant> root;
    if (xml_.name() != u"plist") {
      root = value(0);  // a bare value without the <plist> wrapper
      if (!root) return std::nullopt;
    } else {
      if (!nextSignificant()) return std::nullopt;
      if (!xml_.isStartElement()) return failValue(QStringLiteral("the property list holds no value"));
      root = value(0);
      if (!root) return std::nullopt;
      // value() left the reader on the end of the root value, so the next token that matters has
      // to be the end of <plist>.
      if (!nextSignificant()) return std::nullopt;
      if (!xml_.isEndElement()) return failValue(QStringLiteral("the property list holds more than one value"));
    }
    // Only comments and blanks may follow; QXmlStreamReader refuses a second root element.
    while (!xml_.atEnd()) {
      if (xml_.readNext() == QXmlStreamReader::Characters && !xml_.isWhitespace()) {
        return failValue(QStringLiteral("text after the property list"));
      }
    }
    // A second root element or broken markup after the value shows up only as a reader error,
    // which also ends the loop above; without this test the value already read would be returned.
    if (xml_.hasError()) return std::nullopt;
    return root;
  }

  std::optional<QVariant> failValue(const QString& text) {
    fail(text);
    return std::nullopt;
  }

  // Reads the value whose start element is the current token; leaves the reader on its end.
  std::optional<QVariant> value(int depth) {
    // A copy is needed: name() is a view into the reader that does not outlive the next read, and
    // the tag is still used after elementText().
    const QString tag = xml_.name().toString();
    if (tag == u"dict") return dictionary(depth + 1);
    if (tag == u"array") return array(depth + 1);
    if (tag == u"string") {
      std::optional<QString> text = elementText();
      if (!text) return std::nullopt;
      return QVariant(*text);
    }
    if (tag == u"integer") return integer();
    if (tag == u"real") return real();
    if (tag == u"true" || tag == u"false") {
      std::optional<QString> text = elementText();
      if (!text) return std::nullopt;
      // Blanks are tolerated, so "<true> </true>" reads like "<true/>", while "<true>1</true>" is
      // refused.
      if (!text->trimmed().isEmpty()) return failValue(QStringLiteral("<%1/> must be empty").arg(tag));
      return QVariant(tag == u"true");
    }
    if (tag == u"data") return data();
    if (tag == u"date") return date();
    return failValue(QStringLiteral("unknown element <%1>").arg(tag));
  }

  std::optional<QVariant> dictionary(int depth) {
    // Bounds the recursion through value(), and so the stack. The outermost container has depth 1,
    // so 128 nested containers pass and the 129th is refused.
    if (depth > PlistReader::kMaxDepth) return failValue(QStringLiteral("nesting is too deep"));
    QVariantMap map;
    for (;;) {
      if (!nextSignificant()) return std::nullopt;
      // Each item was read up to its own end element, so an end element seen here closes this
      // dictionary.
      if (xml_.isEndElement()) return QVariant(map);
      if (!xml_.isStartElement() || xml_.name() != u"key") {
        return failValue(QStringLiteral("a dictionary entry must start with <key>"));
      }
      std::optional<QString> key = elementText();
      if (!key) return std::nullopt;
      if (!nextSignificant()) return std::nullopt;
      if (!xml_.isStartElement()) return failValue(QStringLiteral("key \"%1\" has no value").arg(*key));
      // Tested before value() is called, which would report <key> as an unknown element and not
      // say which key lacks its value.
      if (xml_.name() == u"key") return failValue(QStringLiteral("key \"%1\" has no value").arg(*key));
      std::optional<QVariant> item = value(depth);
      if (!item) return std::nullopt;
      // The map is sorted by key, so the order of the entries in the document is not kept.
      map.insert(*key, *item);
    }
  }

  std::optional<QVariant> array(int depth) {
    if (depth > PlistReader::kMaxDepth) return failValue(QStringLiteral("nesting is too deep"));
    QVariantList list;
    for (;;) {
      if (!nextSignificant()) return std::nullopt;
      if (xml_.isEndElement()) return QVariant(list);
      if (!xml_.isStartElement() || xml_.name() == u"key") {
        return failValue(QStringLiteral("an array holds values only"));
      }
      std::optional<QVariant> item = value(depth);
      if (!item) return std::nullopt;
      list.append(*item);
    }
  }

  // The text of the current element; an element inside it is an error.
  std::optional<QString> elementText() {
    QString text;
    for (;;) {
      if (xml_.atEnd()) return std::nullopt;
      switch (xml_.readNext()) {
        case QXmlStreamReader::Characters:
          // Text can arrive in several pieces, for instance around a comment: "a<!-- x -->b" gives
          // "ab".
          text += xml_.text();
          break;
        case QXmlStreamReader::EndElement:
          return text;
        case QXmlStreamReader::StartElement:
          fail(QStringLiteral("<%1> cannot hold elements").arg(xml_.name().toString()));
          return std::nullopt;
        case QXmlStreamReader::EntityReference:
          fail(QStringLiteral("entity references are not accepted"));
          return std::nullopt;
        case QXmlStreamReader::Invalid:
          return std::nullopt;
        default:  // comments, processing instructions
          break;
      }
    }
  }

  std::optional<QVariant> integer() {
    std::optional<QString> raw = elementText();
    if (!raw) return std::nullopt;
    const QString text = raw->trimmed();
    qsizetype i = 0;
    bool negative = false;
    // The sign is taken off first, so it may also stand before a hexadecimal number: "-0x10" gives
    // -16.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
      base = 16;
      i += 2;
    }
    // Catches empty text, a lone sign and a bare "0x", where nothing is left after the prefix.
    if (i >= text.size()) return failValue(QStringLiteral("<integer> holds no number"));
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
      const int digit = digitValue(text[i].unicode(), base);
      if (digit < 0) return failValue(QStringLiteral("<integer> holds \"%1\", not a whole number").arg(text));
      // Tests before multiplying, as the product could wrap around. With magnitude
      // 1844674407370955161 in base 10, a digit 5 still fits and gives 18446744073709551615, the
      // largest 64-bit value; a digit 6 lowers the bound to 1844674407370955160 and is refused.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) /
                          static_cast<std::uint64_t>(base)) {
        return failValue(QStringLiteral("<integer> %1 is too large").arg(text));
      }
      magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    constexpr std::uint64_t kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    if (negative) {
      if (magnitude > kSignedMax + 1) return failValue(QStringLiteral("<integer> %1 is too small").arg(text));
      // The magnitude 9223372036854775808 does not fit in qint64, so the smallest value cannot be
      // reached by negating and is returned directly.
      if (magnitude == kSignedMax + 1) return QVariant(std::numeric_limits<qint64>::min());
      return QVariant(-static_cast<qint64>(magnitude));
    }
    // The type depends on the size: 9223372036854775807 is still a qint64, one more becomes a
    // quint64. Callers that look at the stored type meet both.
    if (magnitude <= kSignedMax) return QVariant(static_cast<qint64>(magnitude));
    return QVariant(static_cast<quint64>(magnitude));
  }

  std::optional<QVariant> real() {
    std::optional<QString> raw = elementText();
    if (!raw) return std::nullopt;
    QByteArray text = raw->trimmed().toUtf8();
    // std::from_chars reads no leading plus sign.
    if (text.startsWith('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove(0, 1);
    double number = 0;
    const char* end = text.constData() + text.size();
    const auto [ptr, ec] = std::from_chars(text.constData(), end, number);
    // The whole text must be used up, so "1.5x" is refused, as is a number outside the range of
    // double such as "1e999".
    if (text.isEmpty() || ec != std::errc() || ptr != end) {
      return failValue(QStringLiteral("<real> holds \"%1\", not a number").arg(raw->trimmed()));
    }
    return QVariant(number);
  }

  std::optional<QVariant> data() {
    std::optional<QString> raw = elementText();
    if (!raw) return std::nullopt;
    QByteArray compact;
    for (const QChar c : *raw) {
      // Blanks must go because the strict decoding below stops at them. A character outside
      // Latin-1 becomes a zero byte, which is not a base64 character, so it is refused there as
      // well.
      if (!c.isSpace()) compact += c.toLatin1();
    }
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return failValue(QStringLiteral("<data> is not valid base64"));
    return QVariant(decoded.decoded);
  }

  std::optional<QVariant> date() {
    std::optional<QString> raw = elementText();
    if (!raw) return std::nullopt;
    static const QRegularExpression kForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    const QString text = raw->trimmed();
    QDateTime when;
    // The pattern fixes the form and fromString() checks the calendar: "2026-02-30T12:00:00Z"
    // matches but is no valid date. Text of another form leaves the date invalid, so one test
    // covers both.
    if (kForm.match(text).hasMatch()) when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid()) return failValue(QStringLiteral("<date> holds \"%1\", not a date").arg(text));
    return QVariant(when.toUTC());
  }

  QXmlStreamReader xml_;
};

}  // namespace

std::optional<QVariant> PlistReader::parse(const QByteArray& data, QString* error) {
  // Recognised by its leading bytes, so the caller gets a clear reason and not an XML syntax
  // error.
  if (data.startsWith("bplist")) {
    if (error) *error = QStringLiteral("binary property lists are not supported");
    return std::nullopt;
  }
  return Parser(data).run(error);
}

std::optional<QVariant> PlistReader::readFile(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  // One byte over the limit is enough to tell that a file is too large without loading the rest:
  // 16777216 bytes pass, 16777217 do not.
  const QByteArray bytes = file.read(kMaxFileBytes + 1);
  if (bytes.size() > kMaxFileBytes) {
    if (error) *error = QStringLiteral("the file is larger than %1 bytes").arg(kMaxFileBytes);
    return std::nullopt;
  }
  // Tested before parsing, so that a failed read is reported as such and not as a malformed
  // property list.
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  return parse(bytes, error);
}

}  // namespace tovalen
