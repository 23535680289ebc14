/*
 * Reads a project document in two passes: the bytes are first parsed into a complete JSON tree,
 * which is then walked to fill the manifest. Each record reader asks for its members by key, and a
 * compile-time choice on the member's type leads to a scalar check, a list or another record
 * reader, so the calls recurse as deep as the document nests. A value that does not fit raises a
 * JsonCodingError, which ends the whole read with no partial manifest. List positions are put in
 * front of the error's path as it rises.
 */
#include "legacy_tree_reader.h"

#include "model/json_coding.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tovalen::legacy {

namespace {

using Json = nlohmann::ordered_json;

// Up to this size every whole number has a double of its own. Above it neighbours merge (2^53 + 1
// becomes 2^53), so a larger value held as a float is refused rather than read as a number the
// document may not have meant.
constexpr double kExactDoubleLimit = 9007199254740992.0;  // 2^53

// The path is left empty because the place is unknown here; callers further up add it.
[[noreturn]] void fail(std::string reason) {
  throw JsonCodingError(JsonCodingError::Kind::Decoding, {}, std::move(reason));
}

// Declared ahead because read<T> names these in its branches while their bodies need get<T>, which
// needs read<T>. Their argument does not depend on T, so the names must be known where the
// template is defined.
RGBColor readColor(const Json& v);
MediaTime readKeyTime(const Json& v);
CropScaleKeyframe readCropKey(const Json& v);
PositionKeyframe readPositionKey(const Json& v);
ShapePayload readShape(const Json& v);
DrawingStroke readStroke(const Json& v);
DrawingPayload readDrawing(const Json& v);
EffectPayload readEffect(const Json& v);
EmojiPayload readEmoji(const Json& v);
TrackManifest readTrack(const Json& v);

// The member KEY of object O (a linear scan); none when missing or null.
const Json* find(const Json& o, std::string_view key) {
  // Without this test get_ref would throw the library's own exception type on a number or list,
  // which the handlers for JsonCodingError would let through.
  if (!o.is_object()) fail("expected an object");
  for (const auto& [k, v] : o.get_ref<const Json::object_t&>()) {
    if (k == key) return v.is_null() ? nullptr : &v;
  }
  return nullptr;
}

int64_t readInt64(const Json& v) {
  // is_number_integer is also true of unsigned values, hence the second test. The parser stores -5
  // as signed and 5 as unsigned, so 5 goes on to the next branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  // The bound comes before the cast: 9223372036854775808 is one too many and is refused instead of
  // turning negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return int64_t(v.get<uint64_t>());
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A whole number written as a float is accepted: 30.0 and 3e1 both give 30, while 2.5 fails.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= kExactDoubleLimit) return int64_t(d);
  }
  fail("expected a signed 64-bit integer");
}

uint64_t readUInt64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Literals with a minus sign are stored as signed, so -0 is read here as 0 and -1 falls through
  // to the error.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d >= 0 && d == std::trunc(d) && d <= kExactDoubleLimit) return uint64_t(d);
  }
  fail("expected an unsigned 64-bit integer");
}

// The reference points into the tree, so it holds only as long as the tree does.
const std::string& readUtf8(const Json& v) {
  if (!v.is_string()) fail("expected a string");
  return v.get_ref<const std::string&>();
}

// Declared before its body because readList and read call each other for nested lists.
template <typename T>
T read(const Json& v);

// The array V read element by element; room for all of its elements is reserved first.
template <typename T>
QList<T> readList(const Json& v) {
  if (!v.is_array()) fail("expected an array");
  QList<T> out;
  out.reserve(qsizetype(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) {
    try {
      out.append(read<T>(v[i]));
    } catch (const JsonCodingError& e) {
      // A fault in the third element gets the segment for index 2, in front of whatever path the
      // element's own reader gave.
      throw e.prefixed(jsonIndexSegment(i));
    }
  }
  return out;
}

template <typename T>
T read(const Json& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) fail("expected true or false");
    return v.get<bool>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return readInt64(v);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    int64_t i = 0;
    try {
      // Going through readInt64 keeps its rules, so 30.0 is fine here too. Its error is replaced
      // so that the message names the 32-bit width; 3000000000 passes it and fails the range test
      // below.
      i = readInt64(v);
    } catch (const JsonCodingError&) {
      fail("expected a signed 32-bit integer");
    }
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
      fail("expected a signed 32-bit integer");
    }
    return int32_t(i);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return readUInt64(v);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    if (!v.is_number()) fail("expected a number");
    const double d = v.get<double>();
    // The second test matters for float: 1e39 is finite as a double but infinite once narrowed.
    if (!std::isfinite(d) || !std::isfinite(T(d))) fail("expected a finite number in range");
    return T(d);
  } else if constexpr (std::is_same_v<T, QString>) {
    return QString::fromStdString(readUtf8(v));
  } else if constexpr (std::is_same_v<T, QUuid>) {
    const QString s = read<QString>(v);
    // The plain form has 36 characters, with dashes at 8, 13, 18 and 23 parting groups of 8, 4, 4,
    // 4 and 12. A UUID in braces has 38 and is refused.
    bool ok = s.size() == 36;
    for (qsizetype i = 0; ok && i < s.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      ok = dash ? s[i] == u'-' : s[i].isDigit() || (s[i].toLower() >= u'a' && s[i].toLower() <= u'f');
    }
    if (!ok) fail("expected a UUID string");
    return QUuid::fromString(s);
  } else if constexpr (std::is_same_v<T, QUrl>) {
    const QString s = read<QString>(v);
    QUrl url(s, QUrl::StrictMode);
    if (s.isEmpty() || !url.isValid()) fail("expected a valid URL");
    return url;
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    const std::string& s = readUtf8(v);
    // Qt's decoder accepts text without its padding, so the length is tested first: "QQ==" reads
    // as one byte, "QQ" is refused. An empty string gives empty data.
    if (s.size() % 4 != 0) fail("expected Base64 data");
    auto result = QByteArray::fromBase64Encoding(QByteArray(s.data(), qsizetype(s.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) fail("expected Base64 data");
    return result.decoded;
  } else if constexpr (std::is_enum_v<T>) {
    if (auto e = enumFromRawUtf8<T>(readUtf8(v))) return *e;
    fail("not a valid value");
  } else if constexpr (IsQList<T>::value) {
    return readList<typename T::value_type>(v);
  } else if constexpr (std::is_same_v<T, DrawingPointValues>) {
    if (!v.is_array()) fail("expected an array");
    DrawingPointValues values;
    values.reserve(qsizetype(v.size()));
    // Unlike readList, this adds no index, so a bad coordinate is reported at the point that holds
    // it.
    for (const Json& number : v) values.append(read<double>(number));
    return values;
  } else if constexpr (std::is_same_v<T, RGBColor>) {
    return readColor(v);
  } else if constexpr (std::is_same_v<T, CropScaleKeyframe>) {
    return readCropKey(v);
  } else if constexpr (std::is_same_v<T, PositionKeyframe>) {
    return readPositionKey(v);
  } else if constexpr (std::is_same_v<T, ShapePayload>) {
    return readShape(v);
  } else if constexpr (std::is_same_v<T, DrawingStroke>) {
    return readStroke(v);
  } else if constexpr (std::is_same_v<T, DrawingPayload>) {
    return readDrawing(v);
  } else if constexpr (std::is_same_v<T, EffectPayload>) {
    return readEffect(v);
  } else if constexpr (std::is_same_v<T, EmojiPayload>) {
    return readEmoji(v);
  } else {
    // A type with no branch above stops the build here instead of being read as a track.
    static_assert(std::is_same_v<T, TrackManifest>);
    return readTrack(v);
  }
}

template <typename T>
T get(const Json& o, std::string_view key) {
  const Json* v = find(o, key);
  // The key is passed as the path directly, since withJsonPath is entered only once a value has
  // been found.
  if (!v) throw JsonCodingError(JsonCodingError::Kind::Decoding, std::string(key), "required key is missing or null");
  return withJsonPath(key, [&] { return read<T>(*v); });
}

// Only a missing or null member gives nullopt; one that is present but malformed still fails the
// read.
template <typename T>
std::optional<T> getOptional(const Json& o, std::string_view key) {
  const Json* v = find(o, key);
  if (!v) return std::nullopt;
  return withJsonPath(key, [&] { return read<T>(*v); });
}

RGBColor readColor(const Json& v) {
  // Braces evaluate left to right, so with several bad components the first in r, g, b, a order is
  // reported.
  return RGBColor{get<double>(v, "r"), get<double>(v, "g"), get<double>(v, "b"), get<double>(v, "a")};
}

MediaTime readKeyTime(const Json& v) {
  const int64_t value = get<int64_t>(v, "v");
  const int32_t timescale = get<int32_t>(v, "s");
  // The timescale is the divisor: v 750 with s 600 is 1.25 s, and zero or less would give no
  // usable time.
  if (timescale <= 0) throw JsonCodingError(JsonCodingError::Kind::Decoding, "s", "expected a positive timescale");
  return MediaTime::make(value, timescale);
}

CropScaleKeyframe readCropKey(const Json& v) { return CropScaleKeyframe(readKeyTime(v), get<float>(v, "val")); }

PositionKeyframe readPositionKey(const Json& v) {
  const MediaTime t = readKeyTime(v);
  const DrawingPointValues xy = get<DrawingPointValues>(v, "val");
  // Numbers after the second are ignored: [0.1, 0.2, 0.9] gives the point (0.1, 0.2).
  if (xy.size() < 2) throw JsonCodingError(JsonCodingError::Kind::Decoding, "val", "expected [x, y]");
  return PositionKeyframe(t, QPointF(xy[0], xy[1]));
}

ShapePayload readShape(const Json& v) {
  ShapePayload p;
  p.type = get<ShapeType>(v, "type");
  p.fillColor = get<RGBColor>(v, "fillColor");
  p.strokeColor = get<RGBColor>(v, "strokeColor");
  p.strokeWidth = get<double>(v, "strokeWidth");
  p.cornerRadius = get<double>(v, "cornerRadius");
  p.arrowDoubleHeaded = get<bool>(v, "arrowDoubleHeaded");
  return p;
}

DrawingStroke readStroke(const Json& v) {
  DrawingStroke s;
  s.id = get<QUuid>(v, "id");
  s.tool = get<DrawingTool>(v, "tool");
  s.color = get<RGBColor>(v, "color");
  s.lineWidth = get<double>(v, "lineWidth");
  s.points = get<QList<DrawingPointValues>>(v, "points");
  return s;
}

DrawingPayload readDrawing(const Json& v) { return DrawingPayload{get<QList<DrawingStroke>>(v, "strokes")}; }

EffectPayload readEffect(const Json& v) {
  EffectPayload p;
  p.effectType = get<EffectType>(v, "effectType");
  p.intensity = get<float>(v, "intensity");
  p.speed = get<float>(v, "speed");
  p.color = get<RGBColor>(v, "color");
  // Read as unsigned because a seed may use all 64 bits; the signed reader would refuse the upper
  // half.
  p.seed = get<uint64_t>(v, "seed");
  return p;
}

EmojiPayload readEmoji(const Json& v) {
  EmojiPayload p;
  p.emoji = get<QString>(v, "emoji");
  p.animation = get<TrackAnimation>(v, "animation");
  p.scale = get<float>(v, "scale");
  return p;
}

TrackManifest readTrack(const Json& v) {
  TrackManifest t;
  // Members are looked up in this order, whatever their order in the document, so the first faulty
  // one here decides the error.
  t.id = get<QUuid>(v, "id");
  t.sourceURL = getOptional<QUrl>(v, "sourceURL");
  t.sourceBookmark = getOptional<QByteArray>(v, "sourceBookmark");
  t.imageURL = getOptional<QUrl>(v, "imageURL");
  t.imageBookmark = getOptional<QByteArray>(v, "imageBookmark");
  t.proxyURL = getOptional<QUrl>(v, "proxyURL");
  t.timeRangeStart = get<double>(v, "timeRangeStart");
  t.timeRangeDuration = get<double>(v, "timeRangeDuration");
  t.startTimeInTimeline = get<double>(v, "startTimeInTimeline");
  t.layerIndex = get<int64_t>(v, "layerIndex");
  t.volume = get<float>(v, "volume");
  t.textPayload = getOptional<QString>(v, "textPayload");
  t.isAudioOnly = get<bool>(v, "isAudioOnly");
  t.styleRawValue = get<QString>(v, "styleRawValue");
  t.linkedTrackID = getOptional<QUuid>(v, "linkedTrackID");
  t.fadeInDuration = get<double>(v, "fadeInDuration");
  t.fadeOutDuration = get<double>(v, "fadeOutDuration");
  t.playbackRate = get<float>(v, "playbackRate");
  t.lutBookmark = getOptional<QByteArray>(v, "lutBookmark");
  t.beautyIntensity = get<float>(v, "beautyIntensity");
  t.normalizedPositionX = getOptional<double>(v, "normalizedPositionX");
  t.normalizedPositionY = getOptional<double>(v, "normalizedPositionY");
  t.boxSizeWidth = getOptional<double>(v, "boxSizeWidth");
  t.boxSizeHeight = getOptional<double>(v, "boxSizeHeight");
  t.shapePayload = getOptional<ShapePayload>(v, "shapePayload");
  t.drawingPayload = getOptional<DrawingPayload>(v, "drawingPayload");
  t.effectPayload = getOptional<EffectPayload>(v, "effectPayload");
  t.emojiPayload = getOptional<EmojiPayload>(v, "emojiPayload");
  t.overlayAnimation = getOptional<TrackAnimation>(v, "overlayAnimation");
  t.cropScale = getOptional<float>(v, "cropScale");
  // An empty list in the document gives a list with no keys, which stays distinct from no list at
  // all.
  t.cropScaleKeyframes = getOptional<QList<CropScaleKeyframe>>(v, "cropScaleKeyframes");
  t.positionKeyframes = getOptional<QList<PositionKeyframe>>(v, "positionKeyframes");
  t.imageFitMode = getOptional<ImageFitMode>(v, "imageFitMode");
  t.fontName = getOptional<QString>(v, "fontName");
  t.fontSize = getOptional<double>(v, "fontSize");
  t.textColor = getOptional<RGBColor>(v, "textColor");
  t.backgroundColor = getOptional<RGBColor>(v, "backgroundColor");
  t.isTypewriter = getOptional<bool>(v, "isTypewriter");
  t.imageTransition = getOptional<ImageTransition>(v, "imageTransition");
  t.imageTransitionDuration = getOptional<double>(v, "imageTransitionDuration");
  return t;
}

}  // namespace

NoltProjectManifest decodeProjectThroughTree(const QByteArray& bytes) {
  Json tree;
  try {
    tree = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::exception& e) {
    // Turns the parser's exception into the error type that callers of the other checks already
    // handle.
    fail(std::string("the data is not valid JSON (") + e.what() + ")");
  }
  NoltProjectManifest m;
  // Checked only after the whole text is parsed, but before any track is read, so a document
  // without a version costs the full tree and no track work.
  m.version = get<int64_t>(tree, "version");
  m.projectType = getOptional<QString>(tree, "projectType");
  m.isPortraitMode = get<bool>(tree, "isPortraitMode");
  m.projectFPS = get<int32_t>(tree, "projectFPS");
  // For "tracks":[0] the list reader asks for a track, whose first lookup fails with "expected an
  // object" at index 0.
  m.tracks = get<QList<TrackManifest>>(tree, "tracks");
  return m;
}

}  // namespace tovalen::legacy
