#include "model/json_coding.h"

#include <charconv>
#include <cmath>
#include <limits>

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
void checkDepth(const QByteArray& text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  const char* p = text.constData();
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

Json parseJsonDocument(const QByteArray& bytes, const JsonLimits& limits) {
  if (bytes.size() > limits.maxBytes) {
    failAtRoot(JsonCodingError::Kind::Decoding,
               "the document is larger than " + std::to_string(limits.maxBytes) + " bytes");
  }
  checkDepth(bytes, limits.maxDepth);
  try {
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::exception& e) {
    failAtRoot(JsonCodingError::Kind::Decoding, std::string("the data is not valid JSON (") + e.what() + ")");
  }
}

QByteArray dumpJsonCompact(const Json& value) {
  try {
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
  } catch (const Json::exception& e) {
    failAtRoot(JsonCodingError::Kind::Encoding, std::string("the value cannot be written (") + e.what() + ")");
  }
}

// ---- JsonReader ------------------------------------------------------------------------------

void JsonReader::fail(std::string reason) const {
  throw JsonCodingError(JsonCodingError::Kind::Decoding, {}, std::move(reason));
}

void JsonReader::expectObject() const {
  if (!value_->is_object()) fail("expected an object");
}

std::optional<JsonReader> JsonReader::optionalMember(std::string_view key) const {
  expectObject();
  // A linear scan over the ordered object: records hold a few dozen keys at most.
  for (const auto& [k, v] : value_->get_ref<const Json::object_t&>()) {
    if (k == key) {
      if (v.is_null()) return std::nullopt;
      return JsonReader(v);
    }
  }
  return std::nullopt;
}

JsonReader JsonReader::member(std::string_view key) const {
  if (auto m = optionalMember(key)) return *m;
  throw JsonCodingError(JsonCodingError::Kind::Decoding, std::string(key), "required key is missing or null");
}

std::size_t JsonReader::arraySize() const {
  if (!value_->is_array()) fail("expected an array");
  return value_->size();
}

bool JsonReader::asBool() const {
  if (!value_->is_boolean()) fail("expected true or false");
  return value_->get<bool>();
}

int64_t JsonReader::asInt64() const {
  if (value_->is_number_integer() && !value_->is_number_unsigned()) return value_->get<int64_t>();
  if (value_->is_number_unsigned()) {
    const uint64_t u = value_->get<uint64_t>();
    if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
    fail("expected a signed 64-bit integer");
  }
  if (value_->is_number_float()) {
    const double d = value_->get<double>();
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
  if (value_->is_number_unsigned()) return value_->get<uint64_t>();
  if (value_->is_number_integer()) {
    const int64_t v = value_->get<int64_t>();
    if (v >= 0) return uint64_t(v);
  } else if (value_->is_number_float()) {
    const double d = value_->get<double>();
    if (std::isfinite(d) && d >= 0 && d == std::trunc(d) && d <= kExactDoubleLimit) return uint64_t(d);
  }
  fail("expected an unsigned 64-bit integer");
}

double JsonReader::asDouble() const {
  if (!value_->is_number()) fail("expected a number");
  const double d = value_->get<double>();
  if (!std::isfinite(d)) fail("expected a finite number");
  return d;
}

float JsonReader::asFloat() const {
  if (!value_->is_number()) fail("expected a number");
  const double d = value_->get<double>();
  // Out of range means "rounds to infinity": the shortest text of the largest float is itself
  // a little above it and must read back.
  const float f = float(d);
  if (!std::isfinite(d) || !std::isfinite(f)) fail("expected a number within the 32-bit float range");
  return f;
}

std::string JsonReader::asUtf8() const {
  if (!value_->is_string()) fail("expected a string");
  return value_->get_ref<const std::string&>();
}

QString JsonReader::asString() const {
  if (!value_->is_string()) fail("expected a string");
  return QString::fromStdString(value_->get_ref<const std::string&>());
}

QUuid JsonReader::asUuid() const {
  const QString s = asString();
  // Only the bare 8-4-4-4-12 form: QUuid alone would also take braces.
  bool ok = s.size() == 36;
  for (qsizetype i = 0; ok && i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? s[i] == u'-' : isHexDigit(s[i]);
  }
  if (!ok) fail("expected a UUID string");
  return QUuid::fromString(s);
}

QUrl JsonReader::asUrl() const {
  const QString s = asString();
  QUrl url(s, QUrl::StrictMode);
  if (s.isEmpty() || !url.isValid()) fail("expected a valid URL");
  return url;
}

QByteArray JsonReader::asBase64() const {
  const std::string s = asUtf8();
  // Qt accepts missing padding even in its strict mode; the stored form always has it.
  if (s.size() % 4 != 0) fail("expected Base64 data");
  auto result = QByteArray::fromBase64Encoding(QByteArray(s.data(), qsizetype(s.size())),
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
