// Light declarations of the model's JSON coding: the error type, the input limits and the
// coding hooks that records specialise. Headers include this; only .cpp files that read or write
// JSON include json_coding.h.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovalen {

/// Failure to decode or encode a JSON record; carries the key path of the offending value.
class JsonCodingError : public std::runtime_error {
 public:
  enum class Kind { Decoding, Encoding };

  /// An error of KIND at KEYPATH ("" for the document itself) with a short REASON.
  JsonCodingError(Kind kind, std::string keyPath, std::string reason);

  /// Decoding or encoding.
  Kind kind() const { return kind_; }
  /// Path of the offending value, e.g. "tracks[3].effectPayload.seed"; empty for the root.
  QString keyPath() const { return QString::fromStdString(keyPath_); }
  /// What was wrong, e.g. "expected an unsigned 64-bit integer".
  QString reason() const { return QString::fromStdString(reason_); }
  /// User-readable text: "<keyPath>: <reason>", or the reason alone at the root.
  QString description() const { return QString::fromUtf8(what()); }

  /// The same error one level further out: SEGMENT is a key ("tracks") or an index ("[3]").
  JsonCodingError prefixed(std::string_view segment) const;

 private:
  Kind kind_;
  std::string keyPath_;
  std::string reason_;
};

/// Limits for JSON that comes from outside.
struct JsonLimits {
  /// Largest document accepted, in bytes.
  qsizetype maxBytes = qsizetype(256) * 1024 * 1024;
  /// Deepest nesting of arrays and objects accepted (the root object is depth 1).
  int maxDepth = 64;
};

/// The largest time, in seconds either way, that a document may hold (about 115 days). Beyond
/// it a time cannot be kept in whole 1/600 s ticks, and sums of such times stop being finite.
inline constexpr double kMaxDocumentSeconds = 1e7;

class JsonReader;
class JsonWriter;

/// Each record type specialises this with `static T decode(const JsonReader&)` and
/// `static void encode(const T&, JsonWriter&)`. Enumerations with EnumTraits have it already
/// (json_coding.h).
template <typename T, typename Enable = void>
struct JsonCoding;

}  // namespace tovalen
