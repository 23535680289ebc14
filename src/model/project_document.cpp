#include "model/project_document.h"

#include "model/json_coding.h"

#include <algorithm>
#include <string>

namespace tovalen {

namespace {

// Times are read within the bound every part of the program can hold; a document with a time
// beyond it is refused here, with its key, rather than opened and then impossible to save.
double getSeconds(const JsonReader& in, std::string_view key) {
  return in.withMember(key, [](const JsonReader& m) { return m.asSeconds(); });
}

std::optional<double> getOptionalSeconds(const JsonReader& in, std::string_view key) {
  const std::optional<JsonReader> m = in.optionalMember(key);
  if (!m) return std::nullopt;
  return withJsonPath(key, [&] { return m->asSeconds(); });
}

// An optional value read as absent when it holds DEFAULTVALUE, which the writer never writes.
template <typename T>
std::optional<T> getUnlessDefault(const JsonReader& in, std::string_view key, const T& defaultValue) {
  std::optional<T> v = in.getOptional<T>(key);
  if (v == defaultValue) v.reset();
  return v;
}

// No track object that reads takes fewer bytes of text: its twelve required keys alone, with the
// shortest values, take 250.
constexpr qsizetype kSmallestTrackBytes = 200;

// Everything of the document but its tracks, read in the order of the whole document's reading
// (so either way the same first failure is reported).
NoltProjectManifest decodeHeader(const JsonReader& in) {
  in.expectObject();
  NoltProjectManifest m;
  m.version = in.get<int64_t>("version");
  m.projectType = in.getOptional<QString>("projectType");
  m.isPortraitMode = in.get<bool>("isPortraitMode");
  m.projectFPS = in.get<int32_t>("projectFPS");
  return m;
}

template <typename K>
void writeKeyList(JsonWriter& out, std::string_view key, const std::optional<QList<K>>& keys) {
  if (keys && !keys->isEmpty()) out.putArray(key, *keys);
}

[[noreturn]] void failTooLarge(qsizetype maxBytes) {
  throw JsonCodingError(JsonCodingError::Kind::Encoding, "",
                        "The project would take more than " + std::to_string(maxBytes) +
                            " bytes, the most a project file can hold.");
}

// The whole document into OUT, refused as soon as the text written passes MAXBYTES: a project of
// a million tracks is not written out whole only to be thrown away.
void writeDocument(const NoltProjectManifest& m, JsonWriter& out, qsizetype maxBytes) {
  const std::size_t start = out.size();
  const std::size_t limit = std::size_t(std::max<qsizetype>(maxBytes, 0));
  const auto checkSize = [&] {
    if (out.size() - start > limit) failTooLarge(maxBytes);
  };
  // A track without drawings or keyframes takes well under a kilobyte (a caption about 700
  // bytes): a document of tens of thousands grows its buffer once instead of faulting in and
  // copying every size on the way.
  constexpr std::size_t kBytesPerTrack = 1024;
  out.reserve(std::min(std::size_t(m.tracks.size()) * kBytesPerTrack, limit + 1));
  out.beginObject();
  out.putInt64("version", m.version);
  if (m.projectType) out.putString("projectType", *m.projectType);
  out.putBool("isPortraitMode", m.isPortraitMode);
  out.putInt64("projectFPS", m.projectFPS);
  out.putArray("tracks", m.tracks, checkSize);
  out.endObject();
  checkSize();
}

}  // namespace

TrackManifest JsonCoding<TrackManifest>::decode(const JsonReader& in) {
  in.expectObject();
  TrackManifest t;
  t.id = in.get<QUuid>("id");
  t.sourceURL = in.getOptional<QUrl>("sourceURL");
  t.sourceBookmark = in.getOptional<QByteArray>("sourceBookmark");
  t.imageURL = in.getOptional<QUrl>("imageURL");
  t.imageBookmark = in.getOptional<QByteArray>("imageBookmark");
  t.proxyURL = in.getOptional<QUrl>("proxyURL");
  t.originalFileName = in.getOptional<QString>("originalFileName");
  t.originalSourceURL = in.getOptional<QUrl>("originalSourceURL");
  t.originalSourceBookmark = in.getOptional<QByteArray>("originalSourceBookmark");
  t.timeRangeStart = getSeconds(in, "timeRangeStart");
  t.timeRangeDuration = getSeconds(in, "timeRangeDuration");
  t.startTimeInTimeline = getSeconds(in, "startTimeInTimeline");
  t.layerIndex = in.get<int64_t>("layerIndex");
  t.volume = in.get<float>("volume");
  t.textPayload = in.getOptional<QString>("textPayload");
  t.isAudioOnly = in.get<bool>("isAudioOnly");
  t.styleRawValue = in.get<QString>("styleRawValue");
  t.linkedTrackID = in.getOptional<QUuid>("linkedTrackID");
  t.fadeInDuration = getSeconds(in, "fadeInDuration");
  t.fadeOutDuration = getSeconds(in, "fadeOutDuration");
  t.playbackRate = in.get<float>("playbackRate");
  t.lutBookmark = in.getOptional<QByteArray>("lutBookmark");
  t.beautyIntensity = in.get<float>("beautyIntensity");
  t.normalizedPositionX = in.getOptional<double>("normalizedPositionX");
  t.normalizedPositionY = in.getOptional<double>("normalizedPositionY");
  t.boxSizeWidth = in.getOptional<double>("boxSizeWidth");
  t.boxSizeHeight = in.getOptional<double>("boxSizeHeight");
  t.shapePayload = in.getOptional<ShapePayload>("shapePayload");
  t.drawingPayload = in.getOptional<DrawingPayload>("drawingPayload");
  t.effectPayload = in.getOptional<EffectPayload>("effectPayload");
  t.emojiPayload = in.getOptional<EmojiPayload>("emojiPayload");
  t.overlayAnimation = in.getOptional<TrackAnimation>("overlayAnimation");
  if (t.overlayAnimation == TrackAnimation::none) t.overlayAnimation.reset();
  // What the writer leaves out (no animation, a crop scale of exactly 1, empty key lists, a
  // transition of no length) reads as absent, so a document opened and saved reads back the same.
  t.cropScale = in.getOptional<float>("cropScale");
  if (t.cropScale == 1.0f) t.cropScale.reset();
  t.cropScaleKeyframes = in.getOptional<QList<CropScaleKeyframe>>("cropScaleKeyframes");
  if (t.cropScaleKeyframes && t.cropScaleKeyframes->isEmpty()) t.cropScaleKeyframes.reset();
  t.positionKeyframes = in.getOptional<QList<PositionKeyframe>>("positionKeyframes");
  if (t.positionKeyframes && t.positionKeyframes->isEmpty()) t.positionKeyframes.reset();
  t.imageFitMode = in.getOptional<ImageFitMode>("imageFitMode");
  t.fontName = in.getOptional<QString>("fontName");
  t.fontSize = in.getOptional<double>("fontSize");
  t.textColor = in.getOptional<RGBColor>("textColor");
  t.backgroundColor = in.getOptional<RGBColor>("backgroundColor");
  t.isTypewriter = in.getOptional<bool>("isTypewriter");
  t.imageTransition = in.getOptional<ImageTransition>("imageTransition");
  t.imageTransitionDuration = getOptionalSeconds(in, "imageTransitionDuration");
  if (t.imageTransitionDuration && !(*t.imageTransitionDuration > 0)) t.imageTransitionDuration.reset();
  t.brightness = getUnlessDefault(in, "brightness", 0.0f);
  t.contrast = getUnlessDefault(in, "contrast", 1.0f);
  t.saturation = getUnlessDefault(in, "saturation", 1.0f);
  t.temperature = getUnlessDefault(in, "temperature", 6500.0f);
  t.tint = getUnlessDefault(in, "tint", 0.0f);
  t.vignette = getUnlessDefault(in, "vignette", 0.0f);
  t.isVisible = getUnlessDefault(in, "isVisible", true);
  t.layoutPreference = getUnlessDefault(in, "layoutPreference", LayoutPreference::fullScreen);
  t.requiresAutoMasking = getUnlessDefault(in, "requiresAutoMasking", false);
  t.removeBackground = getUnlessDefault(in, "removeBackground", false);
  t.removeForeground = getUnlessDefault(in, "removeForeground", false);
  t.maskFaces = getUnlessDefault(in, "maskFaces", false);
  t.maskText = getUnlessDefault(in, "maskText", false);
  return t;
}

void JsonCoding<TrackManifest>::encode(const TrackManifest& t, JsonWriter& out) {
  out.beginObject();
  out.putUuid("id", t.id);
  if (t.sourceURL) out.putUrl("sourceURL", *t.sourceURL);
  if (t.sourceBookmark) out.putBase64("sourceBookmark", *t.sourceBookmark);
  if (t.imageURL) out.putUrl("imageURL", *t.imageURL);
  if (t.imageBookmark) out.putBase64("imageBookmark", *t.imageBookmark);
  if (t.proxyURL) out.putUrl("proxyURL", *t.proxyURL);
  if (t.originalFileName) out.putString("originalFileName", *t.originalFileName);
  if (t.originalSourceURL) out.putUrl("originalSourceURL", *t.originalSourceURL);
  if (t.originalSourceBookmark) out.putBase64("originalSourceBookmark", *t.originalSourceBookmark);
  out.putDouble("timeRangeStart", t.timeRangeStart);
  out.putDouble("timeRangeDuration", t.timeRangeDuration);
  out.putDouble("startTimeInTimeline", t.startTimeInTimeline);
  out.putInt64("layerIndex", t.layerIndex);
  out.putFloat("volume", t.volume);
  if (t.textPayload) out.putString("textPayload", *t.textPayload);
  out.putBool("isAudioOnly", t.isAudioOnly);
  out.putString("styleRawValue", t.styleRawValue);
  if (t.linkedTrackID) out.putUuid("linkedTrackID", *t.linkedTrackID);
  out.putDouble("fadeInDuration", t.fadeInDuration);
  out.putDouble("fadeOutDuration", t.fadeOutDuration);
  out.putFloat("playbackRate", t.playbackRate);
  if (t.lutBookmark) out.putBase64("lutBookmark", *t.lutBookmark);
  out.putFloat("beautyIntensity", t.beautyIntensity);
  if (t.normalizedPositionX) out.putDouble("normalizedPositionX", *t.normalizedPositionX);
  if (t.normalizedPositionY) out.putDouble("normalizedPositionY", *t.normalizedPositionY);
  if (t.boxSizeWidth) out.putDouble("boxSizeWidth", *t.boxSizeWidth);
  if (t.boxSizeHeight) out.putDouble("boxSizeHeight", *t.boxSizeHeight);
  if (t.shapePayload) out.put("shapePayload", *t.shapePayload);
  if (t.drawingPayload) out.put("drawingPayload", *t.drawingPayload);
  if (t.effectPayload) out.put("effectPayload", *t.effectPayload);
  if (t.emojiPayload) out.put("emojiPayload", *t.emojiPayload);
  // The defaults a reader assumes for absent keys are never written out: no "None" animation, no
  // crop scale of exactly 1, no empty key lists, no transition length of 0 or less (or NaN).
  if (t.overlayAnimation && *t.overlayAnimation != TrackAnimation::none) {
    out.putEnum("overlayAnimation", *t.overlayAnimation);
  }
  if (t.cropScale && *t.cropScale != 1.0f) out.putFloat("cropScale", *t.cropScale);
  writeKeyList(out, "cropScaleKeyframes", t.cropScaleKeyframes);
  writeKeyList(out, "positionKeyframes", t.positionKeyframes);
  if (t.imageFitMode) out.putEnum("imageFitMode", *t.imageFitMode);
  if (t.fontName) out.putString("fontName", *t.fontName);
  if (t.fontSize) out.putDouble("fontSize", *t.fontSize);
  if (t.textColor) out.put("textColor", *t.textColor);
  if (t.backgroundColor) out.put("backgroundColor", *t.backgroundColor);
  if (t.isTypewriter) out.putBool("isTypewriter", *t.isTypewriter);
  if (t.imageTransition) out.putEnum("imageTransition", *t.imageTransition);
  if (t.imageTransitionDuration && *t.imageTransitionDuration > 0) {
    out.putDouble("imageTransitionDuration", *t.imageTransitionDuration);
  }
  const auto putFloatUnless = [&out](std::string_view key, const std::optional<float>& v, float defaultValue) {
    if (v && *v != defaultValue) out.putFloat(key, *v);
  };
  const auto putFlagUnless = [&out](std::string_view key, const std::optional<bool>& v, bool defaultValue) {
    if (v && *v != defaultValue) out.putBool(key, *v);
  };
  putFloatUnless("brightness", t.brightness, 0);
  putFloatUnless("contrast", t.contrast, 1);
  putFloatUnless("saturation", t.saturation, 1);
  putFloatUnless("temperature", t.temperature, 6500);
  putFloatUnless("tint", t.tint, 0);
  putFloatUnless("vignette", t.vignette, 0);
  putFlagUnless("isVisible", t.isVisible, true);
  if (t.layoutPreference && *t.layoutPreference != LayoutPreference::fullScreen) {
    out.putEnum("layoutPreference", *t.layoutPreference);
  }
  putFlagUnless("requiresAutoMasking", t.requiresAutoMasking, false);
  putFlagUnless("removeBackground", t.removeBackground, false);
  putFlagUnless("removeForeground", t.removeForeground, false);
  putFlagUnless("maskFaces", t.maskFaces, false);
  putFlagUnless("maskText", t.maskText, false);
  out.endObject();
}

NoltProjectManifest JsonCoding<NoltProjectManifest>::decode(const JsonReader& in) {
  NoltProjectManifest m = decodeHeader(in);
  m.tracks = in.get<QList<TrackManifest>>("tracks");
  return m;
}

void JsonCoding<NoltProjectManifest>::encode(const NoltProjectManifest& m, JsonWriter& out) {
  writeDocument(m, out, kMaxProjectDocumentBytes);
}

NoltProjectManifest NoltProjectManifest::decode(const QByteArray& bytes, const JsonLimits& limits) {
  return decodeJson<NoltProjectManifest>(bytes, limits);
}

NoltProjectManifest NoltProjectManifest::decode(const QByteArray& bytes, const std::function<void(qsizetype)>& expect,
                                                const std::function<void(TrackManifest&&)>& trackRead,
                                                const JsonLimits& limits) {
  const JsonDocument document = parseJsonDocument(bytes, limits);
  const JsonReader in(document);
  NoltProjectManifest m = decodeHeader(in);
  // The same steps as reading the list whole, so a failure names the same key path.
  in.withMember("tracks", [&](const JsonReader& list) {
    expect(std::min(qsizetype(list.arraySize()), bytes.size() / kSmallestTrackBytes + 1));
    list.forEachElement([&](const JsonReader& element, std::size_t) { trackRead(element.as<TrackManifest>()); });
  });
  return m;
}

std::string NoltProjectManifest::encodeText(qsizetype maxBytes) const {
  return writeJsonText([&](JsonWriter& out) { writeDocument(*this, out, maxBytes); });
}

QByteArray NoltProjectManifest::encode(qsizetype maxBytes) const {
  const std::string text = encodeText(maxBytes);
  return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace tovalen
