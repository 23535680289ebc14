#include "model/session_manifest.h"

namespace tovalen {

namespace {

template <typename T>
QList<T> readList(const JsonReader& in, std::string_view key) {
  return in.withMember(key, [](const JsonReader& list) {
    QList<T> out;
    out.reserve(qsizetype(list.arraySize()));
    list.forEachElement([&](const JsonReader& e, std::size_t) { out.append(e.as<T>()); });
    return out;
  });
}

template <typename T>
void writeList(JsonWriter& out, std::string_view key, const QList<T>& items) {
  Json list = Json::array();
  for (qsizetype i = 0; i < items.size(); ++i) {
    list.push_back(withJsonPath(std::string(key) + jsonIndexSegment(std::size_t(i)),
                                [&] { return JsonCoding<T>::encode(items[i]); }));
  }
  out.putJson(key, std::move(list));
}

}  // namespace

NoltMetaMarker JsonCoding<NoltMetaMarker>::decode(const JsonReader& in) {
  in.expectObject();
  NoltMetaMarker m;
  m.time = in.get<double>("time");
  m.type = in.get<QString>("type");
  m.label = in.getOptional<QString>("label");
  return m;
}

Json JsonCoding<NoltMetaMarker>::encode(const NoltMetaMarker& m) {
  JsonWriter out;
  out.putDouble("time", m.time);
  out.putString("type", m.type);
  if (m.label) out.putString("label", *m.label);
  return out.take();
}

NoltMetaClip JsonCoding<NoltMetaClip>::decode(const JsonReader& in) {
  in.expectObject();
  NoltMetaClip c;
  c.url = in.get<QString>("url");
  c.recordedAt = in.get<QString>("recordedAt");
  c.durationSeconds = in.get<double>("durationSeconds");
  c.captureMode = in.get<QString>("captureMode");
  c.hasDualTrackAudio = in.get<bool>("hasDualTrackAudio");
  c.appAudioTrackIndex = in.getOptional<int64_t>("appAudioTrackIndex");
  c.micAudioTrackIndex = in.getOptional<int64_t>("micAudioTrackIndex");
  c.markers = readList<NoltMetaMarker>(in, "markers");
  return c;
}

Json JsonCoding<NoltMetaClip>::encode(const NoltMetaClip& c) {
  JsonWriter out;
  out.putString("url", c.url);
  out.putString("recordedAt", c.recordedAt);
  out.putDouble("durationSeconds", c.durationSeconds);
  out.putString("captureMode", c.captureMode);
  out.putBool("hasDualTrackAudio", c.hasDualTrackAudio);
  if (c.appAudioTrackIndex) out.putInt64("appAudioTrackIndex", *c.appAudioTrackIndex);
  if (c.micAudioTrackIndex) out.putInt64("micAudioTrackIndex", *c.micAudioTrackIndex);
  writeList(out, "markers", c.markers);
  return out.take();
}

NoltMeta JsonCoding<NoltMeta>::decode(const JsonReader& in) {
  in.expectObject();
  NoltMeta m;
  m.schemaVersion = in.get<int64_t>("schemaVersion");
  m.id = in.get<QString>("id");
  m.createdAt = in.get<QString>("createdAt");
  m.appVersion = in.get<QString>("appVersion");
  m.clips = readList<NoltMetaClip>(in, "clips");
  return m;
}

Json JsonCoding<NoltMeta>::encode(const NoltMeta& m) {
  JsonWriter out;
  out.putInt64("schemaVersion", m.schemaVersion);
  out.putString("id", m.id);
  out.putString("createdAt", m.createdAt);
  out.putString("appVersion", m.appVersion);
  writeList(out, "clips", m.clips);
  return out.take();
}

NoltMeta NoltMeta::decode(const QByteArray& bytes, const JsonLimits& limits) {
  const Json document = parseJsonDocument(bytes, limits);
  return JsonReader(document).as<NoltMeta>();
}

QByteArray NoltMeta::encode() const { return dumpJsonCompact(JsonCoding<NoltMeta>::encode(*this)); }

}  // namespace tovalen
