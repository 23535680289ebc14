#include "model/json_coding.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tovalen {

namespace {

std::string joinPath(std::string_view outer, const std::string& inner) {
  std::string out(outer);
  if (!inner.empty()) {
    if (inner.front() != '[') out += '.';
    out += inner;
  }
  return out;
}

std::string composeMessage(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

[[noreturn]] void failAtRoot(JsonCodingError::Kind kind, std::string reason) {
  throw JsonCodingError(kind, {}, std::move(reason));
}

// Largest integer that a 64-bit float holds exactly; integral floats beyond it are refused
// because they may already have been rounded.
constexpr double kExactDoubleLimit = 9007199254740992.0;  // 2^53

// Checks the nesting depth of TEXT without recursion. Strings are skipped so that brackets
// inside them do not count; malformed text is left for the parser to reject.
void checkDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  const char* p = text.data();
  const char* end = p + text.size();
  for (; p < end; ++p) {
    const char c = *p;
    if (inString) {
      if (c == '\\') {
        ++p;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) {
          failAtRoot(JsonCodingError::Kind::Decoding,
                     "the document is nested deeper than " + std::to_string(maxDepth) + " levels");
        }
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
}

bool isHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when the integer literal DIGITS (without its sign) lies outside the 64-bit range.
bool exceeds64Bits(std::string_view digits, bool negative) {
  const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != largest.size()) return digits.size() > largest.size();
  return digits > largest;
}

// An integer beyond the 64-bit range is valid JSON and has always read as a 64-bit float here
// (it then fails as an integer but reads as a number); simdjson refuses the whole document
// instead. Returns TEXT with "e0" after each such integer, which simdjson reads as that float,
// or no value when there is none.
std::optional<std::string> widenOverlongIntegers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // TEXT before this offset is in OUT
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      ++i;
      continue;
    }
    const bool negative = c == '-';
    if (negative) ++i;
    const std::size_t first = i;
    while (i < n && isDigit(text[i])) ++i;
    if (i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
      // A fraction or an exponent: simdjson reads it as a float already.
      while (i < n && (isDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                       text[i] == '+' || text[i] == '-')) {
        ++i;
      }
      continue;
    }
    if (!exceeds64Bits(text.substr(first, i - first), negative)) continue;
    out.append(text.substr(copied, i - copied));
    out += "e0";
    copied = i;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

thread_local std::uint64_t tMembersVisited = 0;

// Memory that was never touched is slow to fault in, much slower than parsing, so each thread
// keeps one parser with its buffers (about fifteen bytes per byte of the largest document it read)
// for the next document. One that grew for a larger document than this is let go after use.
constexpr std::size_t kKeptParserCapacity = std::size_t(16) * 1024 * 1024;
thread_local std::unique_ptr<simdjson::dom::parser> tIdleParser;

}  // namespace

JsonCodingError::JsonCodingError(Kind kind, std::string keyPath, std::string reason)
    : std::runtime_error(composeMessage(keyPath, reason)),
      kind_(kind),
      keyPath_(std::move(keyPath)),
      reason_(std::move(reason)) {}

JsonCodingError JsonCodingError::prefixed(std::string_view segment) const {
  return JsonCodingError(kind_, joinPath(segment, keyPath_), reason_);
}

std::string jsonIndexSegment(std::size_t index) {
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about "[" + std::string in release builds.
  std::string out(1, '[');
  out += std::to_string(index);
  out += ']';
  return out;
}

struct JsonDocument::Parsed {
  Parsed() : parser(tIdleParser ? std::move(tIdleParser) : std::make_unique<simdjson::dom::parser>()) {}
  ~Parsed() {
    if (!tIdleParser && parser->capacity() <= kKeptParserCapacity) tIdleParser = std::move(parser);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  std::unique_ptr<simdjson::dom::parser> parser;  // owns the parsed values
  simdjson::dom::element root;
};

JsonDocument::JsonDocument(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonDocument parseJsonDocument(const QByteArray& bytes, const JsonLimits& limits) {
  // simdjson reads at most 4 GiB minus one byte.
  const qsizetype maxBytes = std::min<qsizetype>(limits.maxBytes, qsizetype(simdjson::SIMDJSON_MAXSIZE_BYTES));
  if (bytes.size() > maxBytes) {
    failAtRoot(JsonCodingError::Kind::Decoding, "the document is larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::string_view text(bytes.constData(), std::size_t(bytes.size()));
  // A byte order mark is allowed at the start, as it always was; simdjson does not skip it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  auto parsed = std::make_unique<JsonDocument::Parsed>();
  simdjson::dom::parser& parser = *parsed->parser;
  // simdjson's depth limit D lets empty containers reach depth D but others only D - 1. Parsing
  // with D = the limit refuses every document nested deeper and lets through all but those that
  // reach the limit exactly with something inside; the exact check sorts those out when it fails.
  const auto parseWithDepth = [&](std::string_view json, std::size_t depth) {
    // A kept parser's buffers are never shrunk here.
    const std::size_t capacity = std::max({json.size(), parser.capacity(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY});
    const auto e = parser.allocate(capacity, depth);
    // simdjson reads in blocks past the end of its input, so it parses a padded copy of the text.
    return e ? e : parser.parse(json.data(), json.size()).get(parsed->root);
  };
  const auto parse = [&](std::string_view json) {
    if (limits.maxDepth < 1) checkDepth(json, limits.maxDepth);
    const std::size_t depth = std::size_t(std::max(limits.maxDepth, 1));
    auto e = parseWithDepth(json, depth);
    if (e == simdjson::DEPTH_ERROR) {
      checkDepth(json, limits.maxDepth);
      e = parseWithDepth(json, depth + 1);
    }
    return e;
  };
  auto error = parse(text);
  if (error == simdjson::NUMBER_ERROR) {
    if (const auto widened = widenOverlongIntegers(text)) error = parse(*widened);
  }
  if (error == simdjson::MEMALLOC) {
    failAtRoot(JsonCodingError::Kind::Decoding, "there is not enough memory to read the document");
  }
  if (error) {
    failAtRoot(JsonCodingError::Kind::Decoding,
               std::string("the data is not valid JSON (") + simdjson::error_message(error) + ")");
  }
  return JsonDocument(std::move(parsed));
}

std::uint64_t jsonMembersVisited() { return tMembersVisited; }

// ---- JsonReader ------------------------------------------------------------------------------

namespace dom = simdjson::dom;

JsonReader::JsonReader(const dom::element& element) : handle_(std::bit_cast<Handle>(element)) {
  static_assert(sizeof(dom::element) == sizeof(Handle) && std::is_trivially_copyable_v<dom::element>);
}

JsonReader::JsonReader(const JsonDocument& document) : JsonReader(document.parsed_->root) {}

dom::element JsonReader::element() const { return std::bit_cast<dom::element>(handle_); }

bool JsonReader::isNull() const { return element().is_null(); }

void JsonReader::fail(std::string reason) const {
  throw JsonCodingError(JsonCodingError::Kind::Decoding, {}, std::move(reason));
}

void JsonReader::expectObject() const {
  if (!element().is_object()) fail("expected an object");
}

std::optional<JsonReader> JsonReader::optionalMember(std::string_view key) const {
  dom::object object;
  if (element().get_object().get(object)) fail("expected an object");
  // One walk over the whole object: when a key appears more than once, the last value counts, as
  // it always has (stored files may rely on it).
  std::optional<dom::element> found;
  std::uint64_t visited = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    ++visited;
    if (it.key_equals(key)) found = it.value();
  }
  tMembersVisited += visited;
  if (!found || found->is_null()) return std::nullopt;
  return JsonReader(*found);
}

JsonReader JsonReader::member(std::string_view key) const {
  if (auto m = optionalMember(key)) return *m;
  throw JsonCodingError(JsonCodingError::Kind::Decoding, std::string(key), "required key is missing or null");
}

std::size_t JsonReader::arraySize() const {
  dom::array array;
  if (element().get_array().get(array)) fail("expected an array");
  return array.size();
}

void JsonReader::visitElementsWith(void* context, void (*call)(void* context, const JsonReader& element)) const {
  dom::array array;
  if (element().get_array().get(array)) fail("expected an array");
  for (const dom::element e : array) call(context, JsonReader(e));
}

bool JsonReader::asBool() const {
  bool b = false;
  if (element().get_bool().get(b)) fail("expected true or false");
  return b;
}

int64_t JsonReader::asInt64() const {
  const dom::element e = element();
  // simdjson keeps integers above the signed range as UINT64: those never fit.
  if (e.type() == dom::element_type::INT64) return e.get_int64().value_unsafe();
  if (e.type() == dom::element_type::DOUBLE) {
    const double d = e.get_double().value_unsafe();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= kExactDoubleLimit) return int64_t(d);
  }
  fail("expected a signed 64-bit integer");
}

int32_t JsonReader::asInt32() const {
  int64_t v = 0;
  try {
    v = asInt64();
  } catch (const JsonCodingError&) {
    fail("expected a signed 32-bit integer");
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    fail("expected a signed 32-bit integer");
  }
  return int32_t(v);
}

uint64_t JsonReader::asUInt64() const {
  const dom::element e = element();
  switch (e.type()) {
    case dom::element_type::UINT64: return e.get_uint64().value_unsafe();
    case dom::element_type::INT64: {
      const int64_t v = e.get_int64().value_unsafe();
      if (v >= 0) return uint64_t(v);
      break;
    }
    case dom::element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      if (std::isfinite(d) && d >= 0 && d == std::trunc(d) && d <= kExactDoubleLimit) return uint64_t(d);
      break;
    }
    default: break;
  }
  fail("expected an unsigned 64-bit integer");
}

double JsonReader::asDouble() const {
  // Integers convert to the nearest 64-bit float.
  double d = 0;
  if (element().get_double().get(d)) fail("expected a number");
  if (!std::isfinite(d)) fail("expected a finite number");
  return d;
}

double JsonReader::asSeconds() const {
  const double d = asDouble();
  if (std::fabs(d) > kMaxDocumentSeconds) fail("expected a time within 10000000 seconds either way");
  return d;
}

float JsonReader::asFloat() const {
  double d = 0;
  if (element().get_double().get(d)) fail("expected a number");
  // Out of range means "rounds to infinity": the shortest text of the largest float is itself
  // a little above it and must read back.
  const float f = float(d);
  if (!std::isfinite(d) || !std::isfinite(f)) fail("expected a number within the 32-bit float range");
  return f;
}

std::string_view JsonReader::utf8View() const {
  std::string_view s;
  if (element().get_string().get(s)) fail("expected a string");
  return s;
}

std::string JsonReader::asUtf8() const { return std::string(utf8View()); }

QString JsonReader::asString() const {
  const std::string_view s = utf8View();
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QUuid JsonReader::asUuid() const {
  const std::string_view s = utf8View();
  // Only the bare 8-4-4-4-12 form: QUuid alone would also take braces.
  bool ok = s.size() == 36;
  for (std::size_t i = 0; ok && i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? s[i] == '-' : isHexDigit(QChar::fromLatin1(s[i]));
  }
  if (!ok) fail("expected a UUID string");
  return QUuid::fromString(QLatin1String(s.data(), qsizetype(s.size())));
}

QUrl JsonReader::asUrl() const {
  // The URLs read last on this thread, by their text: a long project names the same few files
  // (a clip's media, its picture, its proxy) in clip after clip, and each clip then shares those
  // URLs instead of parsing its own.
  struct Read {
    std::string text;
    QUrl url;
  };
  thread_local std::array<Read, 4> lastRead;
  thread_local std::size_t nextSlot = 0;
  const std::string_view text = utf8View();
  for (const Read& r : lastRead) {
    if (!r.url.isEmpty() && r.text == text) return r.url;
  }
  const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  const QUrl url(s, QUrl::StrictMode);
  if (s.isEmpty() || !url.isValid()) fail("expected a valid URL");
  // Qt keeps some characters as they were spelt (a "#" inside a fragment, say) and compares
  // URLs by that spelling; the URL read back from its own written form is the one every later
  // save and open agrees on.
  QUrl read = QUrl::fromEncoded(url.toEncoded(QUrl::FullyEncoded), QUrl::StrictMode);
  if (text.size() <= 4096) {  // a longer one is no file name worth keeping
    Read& slot = lastRead[nextSlot];
    nextSlot = (nextSlot + 1) % lastRead.size();
    slot.text.assign(text);
    slot.url = read;
  }
  return read;
}

QByteArray JsonReader::asBase64() const {
  const std::string_view s = utf8View();
  // Qt accepts missing padding even in its strict mode; the stored form always has it.
  if (s.size() % 4 != 0) fail("expected Base64 data");
  auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(s.data(), qsizetype(s.size())),
                                               QByteArray::AbortOnBase64DecodingErrors);
  if (!result) fail("expected Base64 data");
  return result.decoded;
}

// ---- Writing ---------------------------------------------------------------------------------

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

void requireFinite(double v) {
  if (!std::isfinite(v)) failAtRoot(JsonCodingError::Kind::Encoding, "the number is not finite");
}

namespace {

void appendEscaped(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

QString repairedUtf16(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out += c;
      out += text[++i];
    } else if (c.isSurrogate()) {
      out += QChar(QChar::ReplacementCharacter);
    } else {
      out += c;
    }
  }
  return out;
}

template <typename Int>
void appendInteger(std::string& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

namespace {

// Writes V with to_chars straight into the tail of OUT (no intermediate buffer), in plain
// decimals between 1e-4 and 1e15 (with ".0" on whole numbers) and in exponent form outside.
template <typename F>
void appendShortest(std::string& out, F v) {
  const F magnitude = std::fabs(v);
  const bool plain = magnitude == 0 || (magnitude >= F(1e-4) && magnitude < F(1e15));
  constexpr std::size_t kRoom = 48;  // longer than any shortest form in either notation
  const std::size_t start = out.size();
  out.resize(start + kRoom);
  char* first = out.data() + start;
  const auto r = std::to_chars(first, first + kRoom, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
  const std::string_view digits(first, std::size_t(r.ptr - first));
  out.resize(start + digits.size());
  if (plain && digits.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace

void appendJsonDouble(std::string& out, double v) { appendShortest(out, v); }

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_) out_ += ',';
  first_ = false;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  first_ = true;
}

void JsonWriter::endObject() {
  out_ += '}';
  first_ = false;
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  first_ = true;
}

void JsonWriter::endArray() {
  out_ += ']';
  first_ = false;
}

void JsonWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  appendEscaped(out_, name);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::valueDouble(double v) {
  requireFinite(v);
  beforeValue();
  appendJsonDouble(out_, v);
}

void JsonWriter::valueFloat(float v) {
  requireFinite(double(v));
  beforeValue();
  // The float's own shortest digits (0.8f is "0.8", not "0.800000011920929"); they read back to
  // the same float.
  appendShortest(out_, v);
}

void JsonWriter::valueInt64(int64_t v) {
  beforeValue();
  appendInteger(out_, v);
}

void JsonWriter::valueUInt64(uint64_t v) {
  beforeValue();
  appendInteger(out_, v);
}

void JsonWriter::valueBool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::valueNull() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::valueUtf8(std::string_view utf8) {
  beforeValue();
  appendEscaped(out_, utf8);
}

void JsonWriter::valueString(const QString& v) {
  // A lone surrogate has no UTF-8 form; it becomes U+FFFD, the replacement character, rather than
  // Qt's "?", so that the damage stays visible and the text is still valid JSON.
  const QByteArray utf8 = QStringView(v).isValidUtf16() ? v.toUtf8() : repairedUtf16(v).toUtf8();
  valueUtf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

void JsonWriter::putDouble(std::string_view name, double v) {
  key(name);
  withJsonPath(name, [&] { valueDouble(v); });
}

void JsonWriter::putFloat(std::string_view name, float v) {
  key(name);
  withJsonPath(name, [&] { valueFloat(v); });
}

void JsonWriter::putInt64(std::string_view name, int64_t v) {
  key(name);
  valueInt64(v);
}

void JsonWriter::putUInt64(std::string_view name, uint64_t v) {
  key(name);
  valueUInt64(v);
}

void JsonWriter::putBool(std::string_view name, bool v) {
  key(name);
  valueBool(v);
}

void JsonWriter::putString(std::string_view name, const QString& v) {
  key(name);
  valueString(v);
}

void JsonWriter::putUtf8(std::string_view name, std::string_view v) {
  key(name);
  valueUtf8(v);
}

void JsonWriter::putUuid(std::string_view name, const QUuid& v) { putString(name, uuidText(v)); }

void JsonWriter::putUrl(std::string_view name, const QUrl& v) {
  const QByteArray encoded = v.toEncoded(QUrl::FullyEncoded);
  putUtf8(name, std::string_view(encoded.constData(), std::size_t(encoded.size())));
}

void JsonWriter::putBase64(std::string_view name, const QByteArray& v) {
  const QByteArray b = v.toBase64();
  putUtf8(name, std::string_view(b.constData(), std::size_t(b.size())));
}

}  // namespace tovalen
