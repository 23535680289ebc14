/*
 * Converts a session manifest between JSON bytes and nested structs. Decoding starts from the raw
 * bytes, and the session's coding reads its clips, each of which reads its markers; encoding walks
 * the same levels down. Each level writes its keys in the order it reads them, and values are
 * stored as read, with no range or consistency checks.
 */
#include "model/session_manifest.h"

#include "model/json_coding.h"

namespace tovalen {

NoltMetaMarker JsonCoding<NoltMetaMarker>::decode(const JsonReader& in) {
  in.expectObject();
  NoltMetaMarker m;
  m.time = in.get<double>("time");
  m.type = in.get<QString>("type");
  m.label = in.getOptional<QString>("label");
  return m;
}

void JsonCoding<NoltMetaMarker>::encode(const NoltMetaMarker& m, JsonWriter& out) {
  out.beginObject();
  out.putDouble("time", m.time);
  out.putString("type", m.type);
  // Tests presence, not content: an empty label is still written, and only an absent one leaves
  // the key out.
  if (m.label) out.putString("label", *m.label);
  out.endObject();
}

NoltMetaClip JsonCoding<NoltMetaClip>::decode(const JsonReader& in) {
  in.expectObject();
  NoltMetaClip c;
  c.url = in.get<QString>("url");
  c.recordedAt = in.get<QString>("recordedAt");
  c.durationSeconds = in.get<double>("durationSeconds");
  c.captureMode = in.get<QString>("captureMode");
  c.hasDualTrackAudio = in.get<bool>("hasDualTrackAudio");
  // The indexes are not tied to hasDualTrackAudio: a clip may have the flag set and neither index,
  // so check each optional before use.
  c.appAudioTrackIndex = in.getOptional<int64_t>("appAudioTrackIndex");
  c.micAudioTrackIndex = in.getOptional<int64_t>("micAudioTrackIndex");
  c.markers = in.get<QList<NoltMetaMarker>>("markers");
  return c;
}

void JsonCoding<NoltMetaClip>::encode(const NoltMetaClip& c, JsonWriter& out) {
  out.beginObject();
  out.putString("url", c.url);
  out.putString("recordedAt", c.recordedAt);
  out.putDouble("durationSeconds", c.durationSeconds);
  out.putString("captureMode", c.captureMode);
  out.putBool("hasDualTrackAudio", c.hasDualTrackAudio);
  // Presence decides here too, so track index 0 is written.
  if (c.appAudioTrackIndex) out.putInt64("appAudioTrackIndex", *c.appAudioTrackIndex);
  if (c.micAudioTrackIndex) out.putInt64("micAudioTrackIndex", *c.micAudioTrackIndex);
  out.putArray("markers", c.markers);
  out.endObject();
}

NoltMeta JsonCoding<NoltMeta>::decode(const JsonReader& in) {
  in.expectObject();
  NoltMeta m;
  // No version is refused, and the keys below are read the same way whatever the number.
  m.schemaVersion = in.get<int64_t>("schemaVersion");
  m.id = in.get<QString>("id");
  m.createdAt = in.get<QString>("createdAt");
  m.appVersion = in.get<QString>("appVersion");
  m.clips = in.get<QList<NoltMetaClip>>("clips");
  return m;
}

void JsonCoding<NoltMeta>::encode(const NoltMeta& m, JsonWriter& out) {
  out.beginObject();
  out.putInt64("schemaVersion", m.schemaVersion);
  out.putString("id", m.id);
  out.putString("createdAt", m.createdAt);
  out.putString("appVersion", m.appVersion);
  out.putArray("clips", m.clips);
  out.endObject();
}

// The limits go to the JSON layer; nothing in the codings above looks at them.
NoltMeta NoltMeta::decode(const QByteArray& bytes, const JsonLimits& limits) {
  return decodeJson<NoltMeta>(bytes, limits);
}

QByteArray NoltMeta::encode() const { return encodeJson(*this); }

}  // namespace tovalen
