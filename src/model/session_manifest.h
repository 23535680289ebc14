// The ".noltmeta" session manifest written by the companion recording application: the recorded
// clips in the recorder's order, each with its media file, length, capture mode, audio layout and
// markers. The editor only reads it; the coding back to JSON exists for symmetry and tests.
//
// Reading is strict and all or nothing: required keys must be present and non-null, optional
// keys read null as absent, unknown keys are ignored, and a value of the wrong form anywhere
// rejects the whole manifest with the key path of the offending value.
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tovalen {

/// A marker noted during one recorded clip.
struct NoltMetaMarker {
  double time = 0;               ///< "time": seconds from the start of its clip (no bound).
  QString type;                  ///< "type": a marker type's raw value, or any other text (read as highlight).
  std::optional<QString> label;  ///< "label": the marker's text.

  friend bool operator==(const NoltMetaMarker&, const NoltMetaMarker&) = default;
};

/// One recorded clip of a session.
struct NoltMetaClip {
  QString url;                               ///< "url": "file://..." URL, absolute path, or percent-encoded path.
  QString recordedAt;                        ///< "recordedAt": the recorder's own time stamp text.
  double durationSeconds = 0;                ///< "durationSeconds": length as the recorder saw it.
  QString captureMode;                       ///< "captureMode": "standard", "nolt" or another value.
  bool hasDualTrackAudio = false;            ///< "hasDualTrackAudio": application sound and microphone tracks.
  std::optional<int64_t> appAudioTrackIndex;  ///< "appAudioTrackIndex": audio track for the first lane.
  std::optional<int64_t> micAudioTrackIndex;  ///< "micAudioTrackIndex": microphone track for the second lane.
  QList<NoltMetaMarker> markers;             ///< "markers": in the recorder's order.

  friend bool operator==(const NoltMetaClip&, const NoltMetaClip&) = default;
};

/// A recording session.
struct NoltMeta {
  int64_t schemaVersion = 0;  ///< "schemaVersion": format version, not interpreted.
  QString id;                 ///< "id": the recorder's session identifier (shown in the log).
  QString createdAt;          ///< "createdAt": creation time stamp text, not interpreted.
  QString appVersion;         ///< "appVersion": recorder version, not interpreted.
  QList<NoltMetaClip> clips;  ///< "clips": in the recorder's order.

  /// A manifest made from raw bytes, or a decoding JsonCodingError naming the key path.
  static NoltMeta decode(const QByteArray& bytes, const JsonLimits& limits = {});
  /// Compact JSON with the keys in their order, absent optionals left out.
  QByteArray encode() const;

  friend bool operator==(const NoltMeta&, const NoltMeta&) = default;
};

template <>
struct JsonCoding<NoltMetaMarker> {
  static NoltMetaMarker decode(const JsonReader& in);
  static void encode(const NoltMetaMarker& m, JsonWriter& out);
};

template <>
struct JsonCoding<NoltMetaClip> {
  static NoltMetaClip decode(const JsonReader& in);
  static void encode(const NoltMetaClip& c, JsonWriter& out);
};

template <>
struct JsonCoding<NoltMeta> {
  static NoltMeta decode(const JsonReader& in);
  static void encode(const NoltMeta& m, JsonWriter& out);
};

}  // namespace tovalen
