// Strict JSON coding shared by the model's records.
//
// Reading: a document is parsed once by simdjson (with a size cap and a nesting-depth limit,
// because the bytes come from outside) into a JsonDocument, and every record reads its fields
// through JsonReader. A required key must be present and non-null; an optional key that is missing
// or null reads as no value; keys nobody asks for are ignored; when a key appears twice in one
// object, the last value counts. Any failure throws JsonCodingError, and each level of the reader
// prefixes its key on the way out, so the error names the full key path
// ("tracks[3].effectPayload.seed: expected an unsigned 64-bit integer") at no cost to the path that
// succeeds. Reading time and memory grow linearly with the document: looking up a key walks its
// object once, and list room grows only with the elements already read.
//
// Writing: records stream compact text with keys in their fixed order through JsonWriter (no
// tree is built: the auto-save writes large documents on the main thread), leave absent
// optionals out (never null), refuse numbers that are not finite, write 32-bit floats in their
// shortest float form and unsigned 64-bit integers exactly. Errors get their key path the same
// way as on reading.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace tovalen {

class JsonDocument;
class JsonReader;

/// Parses BYTES (UTF-8) into a JSON document; throws a decoding JsonCodingError for text that is not
/// JSON, larger than the cap or nested deeper than the limit.
JsonDocument parseJsonDocument(const QByteArray& bytes, const JsonLimits& limits = {});

/// A parsed JSON document, the owner of every value its readers look at. Move-only.
class JsonDocument {
 public:
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

 private:
  struct Parsed;
  explicit JsonDocument(std::unique_ptr<Parsed> parsed);

  std::unique_ptr<Parsed> parsed_;

  friend class JsonReader;
  friend JsonDocument parseJsonDocument(const QByteArray& bytes, const JsonLimits& limits);
};

/// Object members that key lookups on this thread have walked so far (a measure of reading work).
std::uint64_t jsonMembersVisited();

/// Runs FN and, if it throws a JsonCodingError, rethrows it with SEGMENT prefixed to its path.
template <typename Fn>
decltype(auto) withJsonPath(std::string_view segment, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const JsonCodingError& e) {
    throw e.prefixed(segment);
  }
}

/// "[index]" path segment.
std::string jsonIndexSegment(std::size_t index);

/// A read-only view of one JSON value that converts it strictly; see the note at the top.
class JsonReader {
 public:
  /// A reader of DOCUMENT's root value; the document must outlive it.
  explicit JsonReader(const JsonDocument& document);

  /// True for JSON null.
  bool isNull() const;

  /// Fails unless the value is an object.
  void expectObject() const;
  /// The value of a required KEY of this object; fails (with KEY as the path) when missing or null.
  JsonReader member(std::string_view key) const;
  /// The value of an optional KEY of this object; no value when missing or null.
  std::optional<JsonReader> optionalMember(std::string_view key) const;

  /// Runs FN(value of required KEY), prefixing the key to any error FN throws.
  template <typename Fn>
  decltype(auto) withMember(std::string_view key, Fn&& fn) const {
    const JsonReader m = member(key);
    return withJsonPath(key, [&]() -> decltype(auto) { return fn(m); });
  }
  /// Reads required KEY as T, prefixing the key to any error.
  template <typename T>
  T get(std::string_view key) const {
    return withMember(key, [](const JsonReader& m) { return m.template as<T>(); });
  }
  /// Reads optional KEY as T; missing or null gives no value; a wrong form still fails.
  template <typename T>
  std::optional<T> getOptional(std::string_view key) const {
    auto m = optionalMember(key);
    if (!m) return std::nullopt;
    return withJsonPath(key, [&] { return m->template as<T>(); });
  }

  /// Number of elements; fails unless the value is an array.
  std::size_t arraySize() const;
  /// Calls FN(JsonReader element, index) for each element of the array, prefixing "[i]" to errors.
  template <typename Fn>
  void forEachElement(Fn&& fn) const {
    std::size_t i = 0;
    auto visit = [&](const JsonReader& element) {
      try {
        fn(element, i);
      } catch (const JsonCodingError& e) {
        throw e.prefixed(jsonIndexSegment(i));
      }
      ++i;
    };
    visitElements(visit);
  }
  /// The array's elements, each made by READ(JsonReader element), with "[i]" prefixed to errors.
  template <typename T, typename Read>
  QList<T> readList(Read&& read) const;
  /// The array's elements read as T (see as()).
  template <typename T>
  QList<T> asList() const {
    return readList<T>([](const JsonReader& element) { return element.template as<T>(); });
  }

  /// Converts the value to T: bool, int32_t, int64_t, uint64_t, double, float, QString,
  /// std::string, QUuid, QUrl, QByteArray (Base64), an enumeration with EnumTraits, a record
  /// with JsonCoding, or a QList of any of these (an array).
  template <typename T>
  T as() const;

  /// Throws a decoding JsonCodingError at this value with REASON.
  [[noreturn]] void fail(std::string reason) const;

  bool asBool() const;          ///< JSON true or false only.
  int64_t asInt64() const;      ///< A whole number within the signed 64-bit range.
  int32_t asInt32() const;      ///< A whole number within the signed 32-bit range.
  uint64_t asUInt64() const;    ///< A whole, non-negative number within 64 bits, exactly.
  double asDouble() const;      ///< Any finite number.
  double asSeconds() const;     ///< A number of seconds within kMaxDocumentSeconds either way.
  float asFloat() const;        ///< A finite number within the 32-bit float range.
  std::string asUtf8() const;   ///< A string.
  QString asString() const;     ///< A string.
  QUuid asUuid() const;         ///< The 36-character UUID text in either case.
  QUrl asUrl() const;           ///< A string that parses as a URL in strict mode.
  QByteArray asBase64() const;  ///< Standard Base64 with padding.

 private:
  // simdjson's handle of one value (a document and a place in it), kept as plain bytes so that
  // users of this header do not need simdjson's.
  using Handle = std::array<std::byte, 16>;

  explicit JsonReader(const simdjson::dom::element& element);
  simdjson::dom::element element() const;
  /// The UTF-8 bytes of a string value, valid as long as the document.
  std::string_view utf8View() const;

  /// Calls VISIT(element) for each element of the array in order; fails unless the value is an array.
  template <typename Visit>
  void visitElements(Visit& visit) const {
    visitElementsWith(&visit, [](void* v, const JsonReader& element) { (*static_cast<Visit*>(v))(element); });
  }
  void visitElementsWith(void* context, void (*call)(void* context, const JsonReader& element)) const;

  Handle handle_;
};

template <typename T, typename Read>
QList<T> JsonReader::readList(Read&& read) const {
  const std::size_t count = arraySize();
  QList<T> out;
  forEachElement([&](const JsonReader& element, std::size_t) {
    T value = read(element);
    // Room grows with the elements already read (doubling, up to the array's count), never
    // ahead of them: a large array of junk must not reserve room for that many records.
    if (out.size() == out.capacity()) {
      QList<T> grown;
      grown.reserve(qsizetype(std::min(count, std::max<std::size_t>(4, 2 * std::size_t(out.size())))));
      // Moved, not copied as QList::reserve would.
      for (T& kept : out) grown.append(std::move(kept));
      out.swap(grown);
    }
    out.append(std::move(value));
  });
  return out;
}

/// True for a QList, which JsonReader::as reads from an array.
template <typename T>
struct IsQList : std::false_type {};
template <typename T>
struct IsQList<QList<T>> : std::true_type {};

template <typename T>
T JsonReader::as() const {
  if constexpr (std::is_same_v<T, bool>) {
    return asBool();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return asInt64();
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return asInt32();
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return asUInt64();
  } else if constexpr (std::is_same_v<T, double>) {
    return asDouble();
  } else if constexpr (std::is_same_v<T, float>) {
    return asFloat();
  } else if constexpr (std::is_same_v<T, QString>) {
    return asString();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return asUtf8();
  } else if constexpr (std::is_same_v<T, QUuid>) {
    return asUuid();
  } else if constexpr (std::is_same_v<T, QUrl>) {
    return asUrl();
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    return asBase64();
  } else if constexpr (IsQList<T>::value) {
    return asList<typename T::value_type>();
  } else if constexpr (std::is_enum_v<T>) {
    const std::string_view s = utf8View();
    if (auto v = enumFromRawUtf8<T>(s)) return *v;
    fail("\"" + std::string(s) + "\" is not a valid value");
  } else {
    return JsonCoding<T>::decode(*this);
  }
}

/// Enumerations are stored as their raw value; any other string fails to decode.
template <typename E>
struct JsonCoding<E, std::enable_if_t<std::is_enum_v<E>>> {
  static E decode(const JsonReader& in) { return in.as<E>(); }
  static void encode(E value, JsonWriter& out);
};

/// Text form of identifiers in files: 36 characters, upper case, no braces.
QString uuidText(const QUuid& id);

/// Writes compact JSON text straight into a string, without building a tree first (a large
/// document is written on every auto-save). Containers are opened and closed explicitly; members
/// of an object are written with key() followed by one value, or with the put helpers.
class JsonWriter {
 public:
  /// A writer that appends to OUT.
  explicit JsonWriter(std::string& out) : out_(out) {}

  /// Makes room for BYTES more bytes of text at once, so a large document whose size is
  /// foreseen grows its buffer once rather than step by step.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }
  /// The length of the text written so far, in bytes.
  std::size_t size() const { return out_.size(); }

  void beginObject();  ///< Opens an object as the next value.
  void endObject();    ///< Closes the current object.
  void beginArray();   ///< Opens an array as the next value.
  void endArray();     ///< Closes the current array.
  /// Starts an object member; exactly one value must follow.
  void key(std::string_view name);

  /// A finite 64-bit float in its shortest form; a value that is not finite throws.
  void valueDouble(double v);
  /// A finite 32-bit float in its shortest float form (0.8f as 0.8); not finite throws.
  void valueFloat(float v);
  void valueInt64(int64_t v);              ///< Signed integer.
  void valueUInt64(uint64_t v);            ///< Unsigned integer, exact.
  void valueBool(bool v);                  ///< true or false.
  void valueNull();                        ///< null (only where a record's own form asks for it).
  void valueUtf8(std::string_view utf8);   ///< String from UTF-8 text.
  void valueString(const QString& v);      ///< String.
  /// A record or enumeration through JsonCoding<T>.
  template <typename T>
  void value(const T& v) {
    JsonCoding<T>::encode(v, *this);
  }

  /// Member helpers: key then value; an error in the value gets KEY in its path.
  void putDouble(std::string_view name, double v);
  void putFloat(std::string_view name, float v);
  void putInt64(std::string_view name, int64_t v);
  void putUInt64(std::string_view name, uint64_t v);
  void putBool(std::string_view name, bool v);
  void putString(std::string_view name, const QString& v);
  void putUtf8(std::string_view name, std::string_view v);
  void putUuid(std::string_view name, const QUuid& v);         ///< Upper-case UUID string.
  void putUrl(std::string_view name, const QUrl& v);           ///< Fully encoded URL string.
  void putBase64(std::string_view name, const QByteArray& v);  ///< Standard Base64 with padding.
  /// Writes an enumeration's raw value.
  template <typename E>
  void putEnum(std::string_view name, E v) {
    putUtf8(name, rawValueUtf8(v));
  }
  /// Writes a record or enumeration through JsonCoding<T>, prefixing NAME to any error.
  template <typename T>
  void put(std::string_view name, const T& v) {
    key(name);
    withJsonPath(name, [&] { value(v); });
  }
  /// Writes ITEMS as an array under NAME, prefixing "NAME[i]" to any error.
  template <typename List>
  void putArray(std::string_view name, const List& items) {
    putArray(name, items, [] {});
  }
  /// putArray(NAME, ITEMS), calling AFTEREACH() once each item is written (whatever it throws
  /// goes on unprefixed).
  template <typename List, typename After>
  void putArray(std::string_view name, const List& items, After&& afterEach) {
    key(name);
    beginArray();
    std::size_t i = 0;
    for (const auto& item : items) {
      try {
        value(item);
      } catch (const JsonCodingError& e) {
        throw e.prefixed(std::string(name) + jsonIndexSegment(i));
      }
      afterEach();
      ++i;
    }
    endArray();
  }

 private:
  void beforeValue();

  std::string& out_;
  bool first_ = true;      // no element written yet in the current container
  bool afterKey_ = false;  // a key was written and waits for its value
};

template <typename E>
void JsonCoding<E, std::enable_if_t<std::is_enum_v<E>>>::encode(E value, JsonWriter& out) {
  out.valueUtf8(rawValueUtf8(value));
}

/// The compact JSON text WRITE writes with the JsonWriter it is given, as UTF-8 in a string of
/// its own (a large document can be written out from it without a copy); what WRITE throws.
template <typename Write>
std::string writeJsonText(Write&& write) {
  std::string out;
  // Documents are written again and again (every auto-save); starting at the size of the last
  // one of its kind spares the regrowth of a large buffer.
  static thread_local std::size_t lastSize = 0;
  out.reserve(lastSize + lastSize / 8);
  JsonWriter writer(out);
  write(writer);
  lastSize = out.size();
  return out;
}

/// Compact JSON text of VALUE through JsonCoding<T>, as UTF-8 in a string of its own (a large
/// document can be written out from it without a copy); throws an encoding JsonCodingError.
template <typename T>
std::string encodeJsonText(const T& value) {
  return writeJsonText([&value](JsonWriter& writer) { writer.value(value); });
}

/// Compact JSON text of VALUE through JsonCoding<T>; throws an encoding JsonCodingError.
template <typename T>
QByteArray encodeJson(const T& value) {
  const std::string out = encodeJsonText(value);
  return QByteArray(out.data(), qsizetype(out.size()));
}

/// A T read from BYTES through JsonCoding<T>; throws a decoding JsonCodingError.
template <typename T>
T decodeJson(const QByteArray& bytes, const JsonLimits& limits = {}) {
  const JsonDocument document = parseJsonDocument(bytes, limits);
  return JsonReader(document).as<T>();
}

/// Appends V in the shortest form that reads back exactly ("2.0", "0.1", "1e-05", "1e+16").
void appendJsonDouble(std::string& out, double v);

/// Throws an encoding error at the root unless V is finite.
void requireFinite(double v);

}  // namespace tovalen
