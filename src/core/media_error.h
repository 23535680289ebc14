// Errors as values: a domain, a code and a text.
//
// Loads, readers, writers and generators report failures as `MediaError` values rather than
// exceptions, so a result can cross threads and be cached (an asset whose probe failed answers
// the same error to every later load). `MediaResult<T>` is a value or an error.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace tovalen {

/// A failure of the media layer.
struct MediaError {
  QString domain = QStringLiteral("Tovalen.Media");  ///< who reports it ("Tovalen.Media", "FFmpeg", ...)
  int code = 0;                                      ///< code within the domain (FFmpeg: the AVERROR value)
  QString description;                               ///< text shown to the user

  /// Codes of the "Tovalen.Media" domain.
  enum Code : int {
    Unknown = -1,
    UnsupportedURL = -1002,   ///< not a local file ("unsupported URL scheme")
    FileNotFound = -1100,     ///< no readable file at the path
    CannotOpen = -11828,      ///< the file is not media FFmpeg can open
    NoSuchTrack = -11829,     ///< a track that the asset does not have
    DecodeFailed = -11830,    ///< the stream could not be decoded
    CorruptData = -11831,     ///< the file ends early or holds damaged data
    InvalidArgument = -11832, ///< a setting or time that cannot be served
    Cancelled = -11833,       ///< the operation was cancelled
  };

  static MediaError make(int code, QString description) {
    MediaError e;
    e.code = code;
    e.description = std::move(description);
    return e;
  }
  /// An error of DOMAIN.
  static MediaError make(QString domain, int code, QString description) {
    MediaError e = make(code, std::move(description));
    e.domain = std::move(domain);
    return e;
  }
};

/// A value or a `MediaError`.
template <class T>
class MediaResult {
 public:
  MediaResult(T value) : v_(std::move(value)) {}              // NOLINT: implicit by design
  MediaResult(MediaError error) : v_(std::move(error)) {}      // NOLINT
  bool ok() const { return v_.index() == 0; }                  ///< holds a value
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }          ///< the value (only when ok())
  T& value() { return std::get<0>(v_); }
  const MediaError& error() const { return std::get<1>(v_); } ///< the error (only when !ok())
  const T* operator->() const { return &value(); }
  const T& operator*() const { return value(); }

 private:
  std::variant<T, MediaError> v_;
};

}  // namespace tovalen
