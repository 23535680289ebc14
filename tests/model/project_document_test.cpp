// The ".nolt" project document: hand-written documents, strictness, omission rules, exact writing.
#include "model/json_coding.h"
#include "json_tree.h"
#include "model/project_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tovalen {
namespace {

// The minimal one-clip document from the format notes.
const char* const kMinimal =
    R"({"version":1,"isPortraitMode":false,"projectFPS":30,"tracks":[{"id":"11111111-1111-1111-1111-111111111111",)"
    R"("sourceURL":"file:///media/v.mp4","timeRangeStart":0,"timeRangeDuration":10,"startTimeInTimeline":0,)"
    R"("layerIndex":0,"volume":1,"isAudioOnly":false,"styleRawValue":"Normal","fadeInDuration":0,)"
    R"("fadeOutDuration":0,"playbackRate":1,"beautyIntensity":0}]})";

// The minimal document holds these twelve keys plus sourceURL, which is optional. Each one is
// erased and then nulled in turn further down, so a key that becomes optional has to leave this
// list.
const char* const kRequiredTrackKeys[] = {"id", "timeRangeStart", "timeRangeDuration", "startTimeInTimeline",
                                          "layerIndex", "volume", "isAudioOnly", "styleRawValue",
                                          "fadeInDuration", "fadeOutDuration", "playbackRate", "beautyIntensity"};

// Parses afresh on each call, so a caller may erase or overwrite keys without touching the next
// caller's document.
Json minimalJson() { return parseJsonTree(kMinimal); }
// The decoder takes bytes, so an edited tree goes back through this dump first. The decoder then
// sees the dumper's spelling of a number, not the spelling in a test table.
QByteArray bytesOf(const Json& j) { return dumpJsonCompact(j); }

// Turns a decode into a comparable string: the full error text on failure, or "" when the document
// reads. Tables can thus state success as an empty expected error. An exception of another type is
// not caught here and fails the calling test.
std::string decodeError(const QByteArray& bytes) {
  try {
    NoltProjectManifest::decode(bytes);
  } catch (const JsonCodingError& e) {
    // A non-fatal check, so the text is still returned and compared when the kind is wrong.
    EXPECT_EQ(e.kind(), JsonCodingError::Kind::Decoding);
    return e.what();
  }
  return "";
}

// A track as the editor writes it, with every kind of value present.
TrackManifest fullTrack() {
  // Ids are fixed rather than generated because the encoded text is compared with a literal.
  // Fields with a default must hold some other value here, or the writer leaves them out and the
  // literal no longer matches. removeForeground is not set, and so has no key in that literal.
  TrackManifest t;
  t.id = QUuid("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
  t.sourceURL = QUrl::fromLocalFile("/media/my clip.mp4");
  // The explicit length makes this three raw bytes rather than a C string. They encode to "AQL/",
  // which also shows that a slash is written without a backslash.
  t.sourceBookmark = QByteArray("\x01\x02\xff", 3);
  t.imageURL = QUrl::fromLocalFile("/img/a.png");
  t.imageBookmark = QByteArray("img");
  t.proxyURL = QUrl::fromLocalFile("/tmp/p.mov");
  t.originalFileName = QStringLiteral("Beach Day.mov");
  t.originalSourceURL = QUrl::fromLocalFile("/media/Beach Day.mov");
  t.originalSourceBookmark = QByteArray("own");
  t.timeRangeStart = 1.5;
  // Has no finite decimal form. It is written as 3.3333333333333335, enough digits to read back as
  // the same double.
  t.timeRangeDuration = 10.0 / 3.0;
  t.startTimeInTimeline = 2;
  t.layerIndex = -3;
  // As a float this is not exactly 0.8. The expected text is still "0.8" and not the longer digits
  // of the value widened to double, and reading "0.8" must give the same float again.
  t.volume = 0.8f;
  t.textPayload = QStringLiteral("Hello \"world\"\n/é");
  t.isAudioOnly = false;
  t.styleRawValue = QStringLiteral("B&W Noir");
  // The lower-case a at the end comes out as A: ids are written in upper case and without braces.
  t.linkedTrackID = QUuid("{00000000-0000-0000-0000-00000000000a}");
  t.fadeInDuration = 0.25;
  // Small enough to be written with an exponent, as 1e-05.
  t.fadeOutDuration = 1e-5;
  t.playbackRate = 1.1f;
  t.lutBookmark = QByteArray("lut");
  t.beautyIntensity = 0.3f;
  t.normalizedPositionX = 0.5;
  t.normalizedPositionY = 0.85;
  t.boxSizeWidth = 0.8;
  t.boxSizeHeight = 0.15;
  // Only the type is given, so the colours, stroke width 3, corner radius 0.02 and single arrow
  // head in the expected text come from the constructor. Changing those defaults changes the
  // literal below.
  t.shapePayload = ShapePayload(ShapeType::arrow);
  DrawingStroke stroke(QUuid("{6ba7b811-9dad-11d1-80b4-00c04fd430c8}"), DrawingTool::pen, RGBColor::black, 3,
                       {{0.25, 0.5}, {0.26, 0.52}});
  t.drawingPayload = DrawingPayload{{stroke}};
  // The largest seed fits neither a signed 64-bit integer nor a double exactly, so it must pass
  // through the writer and reader as an unsigned integer.
  t.effectPayload = EffectPayload(EffectType::fireflies, 0.5f, 2, RGBColor::white, UINT64_MAX);
  t.emojiPayload = EmojiPayload(QStringLiteral("🎬"), TrackAnimation::spin, 1.5f);
  t.overlayAnimation = TrackAnimation::bounce;
  // Just far enough from 1 to be written. Exactly 1 would be left out.
  t.cropScale = 1.0001f;
  // Key times are written as value and timescale, here 1001 over 30000, not as seconds. The
  // fraction of about 0.0333667 seconds therefore survives without rounding.
  t.cropScaleKeyframes = QList<CropScaleKeyframe>{{MediaTime::make(0, 600), 1}, {MediaTime::make(1001, 30000), 2}};
  t.positionKeyframes = QList<PositionKeyframe>{{MediaTime::make(5, 1), QPointF(-1, 0.5)}};
  t.imageFitMode = ImageFitMode::actualSize;
  t.fontName = QStringLiteral("Helvetica-Bold");
  t.fontSize = 48;
  t.textColor = RGBColor::white;
  t.backgroundColor = RGBColor{0, 0, 0, 0.5};
  t.isTypewriter = true;
  t.imageTransition = ImageTransition::paperSlide;
  t.imageTransitionDuration = 0.5;
  // From here to the end of the function every value differs from a new track's, such as contrast
  // 1.5 against 1 and temperature 4800 against 6500, so each one shows up in the written text.
  t.brightness = 0.25f;
  t.contrast = 1.5f;
  t.saturation = 0.5f;
  t.temperature = 4800;
  t.tint = -12;
  t.vignette = 0.75f;
  t.isVisible = false;
  t.layoutPreference = LayoutPreference::pip;
  t.requiresAutoMasking = true;
  t.removeBackground = true;
  t.maskFaces = true;
  t.maskText = true;
  return t;
}

TEST(ProjectDocumentTest, ReadsTheMinimalHandWrittenDocument) {
  // The literal goes in directly, without the tree helpers, so the decoder reads exactly the
  // hand-written bytes.
  const NoltProjectManifest m = NoltProjectManifest::decode(kMinimal);
  EXPECT_EQ(m.version, 1);
  EXPECT_FALSE(m.projectType.has_value());  // absent reads as no type, not "video"
  EXPECT_FALSE(m.isPortraitMode);
  EXPECT_EQ(m.projectFPS, 30);
  ASSERT_EQ(m.tracks.size(), 1);
  const TrackManifest& t = m.tracks[0];
  EXPECT_EQ(t.id, QUuid("{11111111-1111-1111-1111-111111111111}"));
  EXPECT_EQ(t.sourceURL, QUrl("file:///media/v.mp4"));
  EXPECT_EQ(t.timeRangeDuration, 10.0);
  EXPECT_EQ(t.styleRawValue, QStringLiteral("Normal"));
  // An optional converts to bool by presence, not by the value inside. The fields are joined in
  // one expression, so a failure says that some field was present but not which.
  EXPECT_FALSE(t.textPayload || t.imageURL || t.sourceBookmark || t.cropScale || t.overlayAnimation ||
               t.normalizedPositionX || t.boxSizeWidth || t.fontName || t.isTypewriter || t.positionKeyframes);
}

// Checks the format in four steps: the exact text, the records read back from it, the same bytes
// on a second write, and the same records from reordered keys. The literal fixes key order, number
// spelling and escaping, so a change to any of them is a change of the file format.
TEST(ProjectDocumentTest, WritesKeysInOrderCompactAndReadsBackByteIdentical) {
  NoltProjectManifest m;
  m.isPortraitMode = true;
  m.projectFPS = 60;
  m.tracks = {fullTrack()};
  const QByteArray bytes = m.encode();
  // The adjacent raw strings join into one line, so their breaks are not part of the document.
  // Version 1 and type "video" were not set above and are a new manifest's own values.
  // Floating-point fields keep a fraction, as in 2.0, while integers such as layerIndex do not.
  // Text stays UTF-8, with only the quotes and the newline escaped.
  EXPECT_EQ(bytes.toStdString(),
            R"({"version":1,"projectType":"video","isPortraitMode":true,"projectFPS":60,"tracks":[{)"
            R"("id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","sourceURL":"file:///media/my%20clip.mp4",)"
            R"("sourceBookmark":"AQL/","imageURL":"file:///img/a.png","imageBookmark":"aW1n",)"
            R"("proxyURL":"file:///tmp/p.mov","originalFileName":"Beach Day.mov","originalSourceURL":"file:///media/Beach%20Day.mov",)"
            R"("originalSourceBookmark":"b3du","timeRangeStart":1.5,"timeRangeDuration":3.3333333333333335,)"
            R"("startTimeInTimeline":2.0,"layerIndex":-3,"volume":0.8,"textPayload":"Hello \"world\"\n/é",)"
            R"("isAudioOnly":false,"styleRawValue":"B&W Noir","linkedTrackID":"00000000-0000-0000-0000-00000000000A",)"
            R"("fadeInDuration":0.25,"fadeOutDuration":1e-05,"playbackRate":1.1,"lutBookmark":"bHV0",)"
            R"("beautyIntensity":0.3,"normalizedPositionX":0.5,"normalizedPositionY":0.85,"boxSizeWidth":0.8,)"
            R"("boxSizeHeight":0.15,"shapePayload":{"type":"arrow","fillColor":{"r":0.659,"g":0.333,"b":0.969,"a":0.75},)"
            R"("strokeColor":{"r":1.0,"g":1.0,"b":1.0,"a":1.0},"strokeWidth":3.0,"cornerRadius":0.02,)"
            R"("arrowDoubleHeaded":false},"drawingPayload":{"strokes":[{"id":"6BA7B811-9DAD-11D1-80B4-00C04FD430C8",)"
            R"("tool":"pen","color":{"r":0.0,"g":0.0,"b":0.0,"a":1.0},"lineWidth":3.0,"points":[[0.25,0.5],[0.26,0.52]]}]},)"
            R"("effectPayload":{"effectType":"Fireflies","intensity":0.5,"speed":2.0,"color":{"r":1.0,"g":1.0,"b":1.0,"a":1.0},)"
            R"("seed":18446744073709551615},"emojiPayload":{"emoji":"🎬","animation":"Spin","scale":1.5},)"
            R"("overlayAnimation":"Bounce","cropScale":1.0001,"cropScaleKeyframes":[{"v":0,"s":600,"val":1.0},)"
            R"({"v":1001,"s":30000,"val":2.0}],"positionKeyframes":[{"v":5,"s":1,"val":[-1.0,0.5]}],)"
            R"("imageFitMode":"actualSize","fontName":"Helvetica-Bold","fontSize":48.0,)"
            R"("textColor":{"r":1.0,"g":1.0,"b":1.0,"a":1.0},"backgroundColor":{"r":0.0,"g":0.0,"b":0.0,"a":0.5},)"
            R"("isTypewriter":true,"imageTransition":"paperSlide","imageTransitionDuration":0.5,)"
            R"("brightness":0.25,"contrast":1.5,"saturation":0.5,"temperature":4800.0,"tint":-12.0,"vignette":0.75,)"
            R"("isVisible":false,"layoutPreference":"pip","requiresAutoMasking":true,"removeBackground":true,)"
            R"("maskFaces":true,"maskText":true}]})");

  const NoltProjectManifest back = NoltProjectManifest::decode(bytes);
  EXPECT_EQ(back, m);
  // Comparing the bytes again catches a difference in spelling that equal records would hide.
  EXPECT_EQ(back.encode(), bytes);

  // Keys in another order within every object read to the same records.
  Json reordered = parseJsonTree(bytes);
  // Held in a std::function captured by reference so that the lambda can call itself. The reversal
  // only has an effect while Json keeps keys in insertion order; with sorted keys it would compare
  // the same document twice.
  std::function<void(Json&)> reverse = [&](Json& j) {
    if (j.is_object()) {
      Json out = Json::object();
      auto& items = j.get_ref<Json::object_t&>();
      for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // The child is reversed in place before it is copied into the new object, so the copy
        // already has its inner keys turned round.
        reverse(it->second);
        out[it->first] = it->second;
      }
      // Must wait until the loop is done, because the assignment destroys the container that items
      // refers to.
      j = out;
    } else if (j.is_array()) {
      // Elements are visited but keep their places. The order of an array carries meaning: a point
      // is [x, y], and tracks and keyframes are compared as lists.
      for (auto& e : j) reverse(e);
    }
  };
  reverse(reordered);
  EXPECT_EQ(NoltProjectManifest::decode(bytesOf(reordered)), m);
}

TEST(ProjectDocumentTest, EmptyTimelineAndSeedsSurvive) {
  NoltProjectManifest empty;
  empty.isPortraitMode = true;
  empty.projectFPS = 25;
  // An empty track list is still written as [], unlike a track's empty keyframe lists, because the
  // reader requires the tracks key.
  EXPECT_EQ(empty.encode(), QByteArray(R"({"version":1,"projectType":"video","isPortraitMode":true,"projectFPS":25,"tracks":[]})"));
  EXPECT_EQ(NoltProjectManifest::decode(empty.encode()), empty);

  NoltProjectManifest m;
  // The middle seed is 2^53 + 1 = 9007199254740993, the first whole number a double cannot hold.
  // If it passed through a double it would come back as 9007199254740992. The last one would
  // overflow a signed 64-bit integer.
  for (const uint64_t seed : {uint64_t(0), (uint64_t(1) << 53) + 1, UINT64_MAX}) {
    TrackManifest t;
    t.id = QUuid::createUuid();
    EffectPayload e;  // a stored 0 stays 0: only construction draws a fresh seed
    e.seed = seed;
    t.effectPayload = e;
    m.tracks.append(t);
  }
  const NoltProjectManifest back = NoltProjectManifest::decode(m.encode());
  EXPECT_EQ(back.tracks[0].effectPayload->seed, 0u);
  EXPECT_EQ(back.tracks[1].effectPayload->seed, 9007199254740993u);
  EXPECT_EQ(back.tracks[2].effectPayload->seed, UINT64_MAX);
  EXPECT_EQ(back.encode(), m.encode());
}

// The JSON of a value that the writer leaves out, for KEY.
QByteArray valueOf(std::string_view key) {
  // Must cover each key that the omission table marks as not written, other than textPayload. A
  // new scalar key without a line here falls through to "[]", and the decoder would refuse it as
  // the wrong type.
  if (key == "cropScale" || key == "contrast" || key == "saturation") return "1.0";
  if (key == "brightness" || key == "tint" || key == "vignette") return "0";
  if (key == "temperature") return "6500";
  if (key == "isVisible") return "true";
  if (key == "layoutPreference") return "\"fullScreen\"";
  if (key == "requiresAutoMasking" || key == "removeBackground" || key == "removeForeground" || key == "maskFaces" ||
      key == "maskText")
    return "false";
  if (key == "overlayAnimation") return "\"None\"";
  // Stands in for the 0, -1 and NaN rows alike, as JSON has no way to write NaN.
  if (key == "imageTransitionDuration") return "-1";
  return "[]";  // the key lists
}

// Each row changes one field of a new track and states whether its key must appear in the output.
// For the omitted ones, a file that does hold the default must also open as the same track that is
// saved without it.
TEST(ProjectDocumentTest, DefaultValuesAreLeftOutWhenWriting) {
  struct Case {
    const char* name;
    std::function<void(TrackManifest&)> set;
    const char* key;
    bool written;
  };
  // Rows sit on both sides of a boundary: crop scale 1 is dropped and 1.0001 is kept. A transition
  // length is written only when it is above zero, so NaN is quietly dropped here, whereas the
  // non-finite values tested further down make the whole encoding fail.
  const Case cases[] = {
      {"crop scale exactly 1", [](TrackManifest& t) { t.cropScale = 1.0f; }, "cropScale", false},
      {"crop scale 1.0001", [](TrackManifest& t) { t.cropScale = 1.0001f; }, "cropScale", true},
      {"no animation", [](TrackManifest& t) { t.overlayAnimation = TrackAnimation::none; }, "overlayAnimation", false},
      {"empty crop keys", [](TrackManifest& t) { t.cropScaleKeyframes = QList<CropScaleKeyframe>{}; }, "cropScaleKeyframes", false},
      {"empty position keys", [](TrackManifest& t) { t.positionKeyframes = QList<PositionKeyframe>{}; }, "positionKeyframes", false},
      {"transition 0", [](TrackManifest& t) { t.imageTransitionDuration = 0.0; }, "imageTransitionDuration", false},
      {"transition -1", [](TrackManifest& t) { t.imageTransitionDuration = -1.0; }, "imageTransitionDuration", false},
      {"transition NaN", [](TrackManifest& t) { t.imageTransitionDuration = std::nan(""); }, "imageTransitionDuration", false},
      {"transition 0.5", [](TrackManifest& t) { t.imageTransitionDuration = 0.5; }, "imageTransitionDuration", true},
      {"absent text", [](TrackManifest& t) { t.textPayload.reset(); }, "textPayload", false},
      // A look's grading, a hidden lane, the layout and the masking switches: only what differs
      // from a new track's values.
      {"brightness 0", [](TrackManifest& t) { t.brightness = 0.0f; }, "brightness", false},
      {"brightness -0.2", [](TrackManifest& t) { t.brightness = -0.2f; }, "brightness", true},
      {"contrast 1", [](TrackManifest& t) { t.contrast = 1.0f; }, "contrast", false},
      {"saturation 1", [](TrackManifest& t) { t.saturation = 1.0f; }, "saturation", false},
      {"saturation 0", [](TrackManifest& t) { t.saturation = 0.0f; }, "saturation", true},
      {"temperature 6500", [](TrackManifest& t) { t.temperature = 6500.0f; }, "temperature", false},
      {"tint 0", [](TrackManifest& t) { t.tint = 0.0f; }, "tint", false},
      {"vignette 0", [](TrackManifest& t) { t.vignette = 0.0f; }, "vignette", false},
      {"visible", [](TrackManifest& t) { t.isVisible = true; }, "isVisible", false},
      {"hidden", [](TrackManifest& t) { t.isVisible = false; }, "isVisible", true},
      {"full screen", [](TrackManifest& t) { t.layoutPreference = LayoutPreference::fullScreen; }, "layoutPreference", false},
      {"split", [](TrackManifest& t) { t.layoutPreference = LayoutPreference::split; }, "layoutPreference", true},
      {"masking off", [](TrackManifest& t) { t.requiresAutoMasking = false; }, "requiresAutoMasking", false},
      {"foreground kept", [](TrackManifest& t) { t.removeForeground = false; }, "removeForeground", false},
      {"foreground removed", [](TrackManifest& t) { t.removeForeground = true; }, "removeForeground", true},
      {"faces unmasked", [](TrackManifest& t) { t.maskFaces = false; }, "maskFaces", false},
      {"text unmasked", [](TrackManifest& t) { t.maskText = false; }, "maskText", false},
  };
  for (const Case& c : cases) {
    NoltProjectManifest m;
    TrackManifest t;
    t.id = QUuid::createUuid();
    c.set(t);
    m.tracks = {t};
    const QByteArray bytes = m.encode();
    // The quotes are part of the search, so looking for cropScale does not match
    // cropScaleKeyframes.
    EXPECT_EQ(bytes.contains(QByteArray("\"") + c.key + "\""), c.written) << c.name;
    // A value left out must leave no key at all, rather than a key holding null.
    EXPECT_FALSE(bytes.contains("null")) << c.name;
    // Read from a file that does hold the value, it is the same track as the one saved without it.
    if (!c.written && std::string_view(c.key) != "textPayload") {
      QByteArray held = bytes;
      // Puts the key in front of the track's id, giving for instance "contrast":1.0,"id":. The
      // replacement applies to every match, which works because these tracks hold no drawing
      // strokes, whose ids would match too. The changed key order does not matter to the reader.
      held.replace("\"id\":", "\"" + QByteArray(c.key) + "\":" + valueOf(c.key) + ",\"id\":");
      const NoltProjectManifest opened = NoltProjectManifest::decode(held);
      // The second write drops the default again, so this holds only if a stored default and an
      // absent key end up equal. An overlayAnimation of "None" and an empty keyframe list, for
      // example, must compare the same as no key.
      EXPECT_EQ(NoltProjectManifest::decode(opened.encode()), opened) << c.name;
    }
  }
}

// A required key must fail both when absent and when null, while an optional key must read the
// same in both states.
TEST(ProjectDocumentTest, EveryRequiredKeyIsRequiredAndOptionalNullsReadAsAbsent) {
  for (const char* key : kRequiredTrackKeys) {
    Json without = minimalJson();
    without["tracks"][0].erase(key);
    // The exact text is compared, so the error has to name the track by index and the key by name,
    // as in "tracks[0].volume: required key is missing or null".
    EXPECT_EQ(decodeError(bytesOf(without)), std::string("tracks[0].") + key + ": required key is missing or null");
    Json nulled = minimalJson();
    nulled["tracks"][0][key] = nullptr;
    EXPECT_FALSE(decodeError(bytesOf(nulled)).empty()) << key;
  }
  // projectType is not in this list because a document without it reads, as the minimal one does.
  for (const char* key : {"version", "isPortraitMode", "projectFPS", "tracks"}) {
    Json without = minimalJson();
    without.erase(key);
    EXPECT_EQ(decodeError(bytesOf(without)), std::string(key) + ": required key is missing or null");
  }

  Json nulls = minimalJson();
  for (const char* key : {"sourceURL", "sourceBookmark", "imageURL", "imageBookmark", "proxyURL", "originalFileName", "originalSourceURL",
                          "originalSourceBookmark", "textPayload",
                          "linkedTrackID", "lutBookmark", "normalizedPositionX", "normalizedPositionY", "boxSizeWidth",
                          "boxSizeHeight", "shapePayload", "drawingPayload", "effectPayload", "emojiPayload",
                          "overlayAnimation", "cropScale", "cropScaleKeyframes", "positionKeyframes", "imageFitMode",
                          "fontName", "fontSize", "textColor", "backgroundColor", "isTypewriter", "imageTransition",
                          "imageTransitionDuration", "brightness", "contrast", "saturation", "temperature", "tint",
                          "vignette", "isVisible", "layoutPreference", "requiresAutoMasking", "removeBackground",
                          "removeForeground", "maskFaces", "maskText"}) {
    // Assigning creates the key when the minimal document lacks it, so one document ends up with
    // all the optional track keys as explicit nulls.
    nulls["tracks"][0][key] = nullptr;
  }
  nulls["projectType"] = nullptr;
  const NoltProjectManifest m = NoltProjectManifest::decode(bytesOf(nulls));
  NoltProjectManifest plain = NoltProjectManifest::decode(kMinimal);
  // sourceURL is the one optional key the minimal document has a value for. Its null above removed
  // that value, so the expected manifest must lose it too.
  plain.tracks[0].sourceURL.reset();
  EXPECT_EQ(m, plain);
}

// Each row puts one value into an otherwise good document. A single bad value must refuse the
// whole document, with an error that gives the path to it.
TEST(ProjectDocumentTest, ValuesOfTheWrongFormRejectTheWholeDocument) {
  struct Case {
    const char* pointer;  // JSON pointer into the minimal document
    const char* value;    // JSON text to put there
    const char* error;    // expected error text; "" when the document must read
  };
  // Several rows sit right at a limit. At timescale 600, a value of -6000000000 is exactly
  // -10000000 seconds and reads, while one tick further is refused. 2147483648 is one past the
  // largest signed 32-bit integer, and 1e39 is past the largest float, about 3.4e38. An integer
  // field takes 30.0, which is whole, but not 1.5. Enum names must match in case. Unknown keys are
  // ignored, whatever they hold.
  const Case cases[] = {
      {"/tracks/0/overlayAnimation", R"("None")", ""},
      {"/tracks/0/overlayAnimation", R"("bounce")", "tracks[0].overlayAnimation: \"bounce\" is not a valid value"},
      {"/tracks/0/imageFitMode", R"("Fit")", "tracks[0].imageFitMode: \"Fit\" is not a valid value"},
      {"/tracks/0/layoutPreference", R"("PiP")", "tracks[0].layoutPreference: \"PiP\" is not a valid value"},
      {"/tracks/0/isVisible", "0", "tracks[0].isVisible: expected true or false"},
      {"/tracks/0/maskFaces", R"("true")", "tracks[0].maskFaces: expected true or false"},
      {"/tracks/0/temperature", "1e39", "tracks[0].temperature: expected a number within the 32-bit float range"},
      {"/tracks/0/imageTransition", R"("pagecurl")", "tracks[0].imageTransition: \"pagecurl\" is not a valid value"},
      {"/tracks/0/styleRawValue", R"("No Such Look")", ""},  // a free string; the loader maps it
      {"/tracks/0/layerIndex", "1.5", "tracks[0].layerIndex: expected a signed 64-bit integer"},
      {"/tracks/0/isAudioOnly", "0", "tracks[0].isAudioOnly: expected true or false"},
      {"/tracks/0/volume", "1e39", "tracks[0].volume: expected a number within the 32-bit float range"},
      {"/tracks/0/timeRangeStart", R"("0")", "tracks[0].timeRangeStart: expected a number"},
      {"/tracks/0/sourceURL", R"("file:///a b.mp4")", "tracks[0].sourceURL: expected a valid URL"},
      {"/tracks/0/sourceBookmark", R"("not base64!")", "tracks[0].sourceBookmark: expected Base64 data"},
      {"/tracks/0/linkedTrackID", R"("1234")", "tracks[0].linkedTrackID: expected a UUID string"},
      {"/tracks/0/cropScaleKeyframes", R"([{"v":1,"s":600}])", "tracks[0].cropScaleKeyframes[0].val: required key is missing or null"},
      {"/tracks/0/positionKeyframes", R"([{"v":1,"s":600,"val":[1,2]},{"v":1,"s":600,"val":{"x":1}}])",
       "tracks[0].positionKeyframes[1].val: expected an array"},
      {"/tracks/0/effectPayload", R"({"effectType":"Snow","intensity":1,"speed":1,"color":{"r":1,"g":1,"b":1,"a":1},"seed":-1})",
       "tracks[0].effectPayload.seed: expected an unsigned 64-bit integer"},
      {"/tracks/0/shapePayload", R"({"type":"line"})", "tracks[0].shapePayload.fillColor: required key is missing or null"},
      {"/tracks/0/textColor", R"({"r":1,"g":1,"b":1})", "tracks[0].textColor.a: required key is missing or null"},
      // Times a timeline cannot hold are refused at open, not left to make every later save fail.
      {"/tracks/0/timeRangeDuration", "1e300", "tracks[0].timeRangeDuration: expected a time within 10000000 seconds either way"},
      {"/tracks/0/startTimeInTimeline", "-1e300", "tracks[0].startTimeInTimeline: expected a time within 10000000 seconds either way"},
      {"/tracks/0/timeRangeStart", "1e7", ""},
      {"/tracks/0/timeRangeStart", "10000000.5", "tracks[0].timeRangeStart: expected a time within 10000000 seconds either way"},
      {"/tracks/0/fadeInDuration", "1e300", "tracks[0].fadeInDuration: expected a time within 10000000 seconds either way"},
      {"/tracks/0/fadeOutDuration", "1e8", "tracks[0].fadeOutDuration: expected a time within 10000000 seconds either way"},
      {"/tracks/0/imageTransitionDuration", "1e300", "tracks[0].imageTransitionDuration: expected a time within 10000000 seconds either way"},
      {"/tracks/0/imageTransitionDuration", "null", ""},
      {"/tracks/0/cropScaleKeyframes", R"([{"v":9223372036854775807,"s":1,"val":1}])",
       "tracks[0].cropScaleKeyframes[0].v: expected a time within 10000000 seconds either way"},
      {"/tracks/0/positionKeyframes", R"([{"v":-6000000001,"s":600,"val":[0,0]}])",
       "tracks[0].positionKeyframes[0].v: expected a time within 10000000 seconds either way"},
      {"/tracks/0/positionKeyframes", R"([{"v":-6000000000,"s":600,"val":[0,0]}])", ""},
      {"/tracks/0/extra", R"({"deep":[1,{"x":null}]})", ""},
      {"/unknownRoot", "[true]", ""},
      {"/projectFPS", "2147483648", "projectFPS: expected a signed 32-bit integer"},
      {"/projectFPS", "30.0", ""},
      {"/version", "\"1\"", "version: expected a signed 64-bit integer"},
      {"/projectType", "\"Audio\"", ""},
      {"/tracks/1", "7", "tracks[1]: expected an object"},
      {"/tracks", "{}", "tracks: expected an array"},
  };
  for (const Case& c : cases) {
    Json doc = minimalJson();
    // Indexing by pointer creates what is not there, so a row can add a key as well as replace
    // one. The pointer /tracks/1 names the place just past the only track and so appends an
    // element.
    doc[Json::json_pointer(c.pointer)] = parseJsonTree(c.value);
    EXPECT_EQ(decodeError(bytesOf(doc)), c.error) << c.pointer << " = " << c.value;
  }
  // The error is at the root, so there is no key path in front of the message.
  EXPECT_EQ(decodeError("[]"), "expected an object");
  // Only the fixed part of the message is looked for in the two malformed documents, the first of
  // which is cut off after a comma.
  EXPECT_NE(decodeError("{\"version\":1,").find("not valid JSON"), std::string::npos);
  EXPECT_NE(decodeError("not json").find("not valid JSON"), std::string::npos);

  // A 10,000-deep array under an unknown key is refused cleanly, not by running out of stack.
  const QByteArray deep = QByteArray(kMinimal).replace("\"version\":1,", "\"x\":" + QByteArray(10000, '[') +
                                                                            QByteArray(10000, ']') + ",\"version\":1,");
  // The limit applies even though the key is unknown and its value would be ignored: skipping a
  // value still has to walk through its nesting.
  EXPECT_EQ(decodeError(deep), "the document is nested deeper than 64 levels");
}

TEST(ProjectDocumentTest, ARepeatedKeyReadsItsLastValue) {
  // Works on the bytes because a Json tree holds a single value per key and could not express the
  // repetition.
  QByteArray doc(kMinimal);
  // The first value has the wrong type and must cause no error, since the later 60 replaces it.
  // Types can therefore only be judged once the last value is known.
  doc.replace("\"projectFPS\":30,", "\"projectFPS\":\"x\",\"projectFPS\":60,");
  // A later null also wins, so the good value 1 before it does not satisfy the required key.
  doc.replace("\"volume\":1,", "\"volume\":1,\"volume\":null,");
  EXPECT_EQ(decodeError(doc), "tracks[0].volume: required key is missing or null");
  // Changes only the second volume. The document now holds 1 and then 0.5, and must read as 0.5.
  doc.replace("\"volume\":null,", "\"volume\":0.5,");
  const NoltProjectManifest m = NoltProjectManifest::decode(doc);
  EXPECT_EQ(m.projectFPS, 60);
  EXPECT_EQ(m.tracks[0].volume, 0.5f);
}

TEST(ProjectDocumentTest, ProjectTypeIsReadAsWritten) {
  for (const char* type : {"audio", "Audio", "video", ""}) {
    Json doc = minimalJson();
    doc["projectType"] = type;
    // The type is a free string and its case is kept, so "audio" and "Audio" stay different. An
    // absent type would not equal any string, so this also checks that the value is present.
    EXPECT_EQ(NoltProjectManifest::decode(bytesOf(doc)).projectType, QString::fromUtf8(type));
  }
}

// JSON cannot hold NaN or infinity, so the writer must throw and name the field rather than
// produce a document that cannot be read.
TEST(ProjectDocumentTest, NonFiniteNumbersMakeTheWholeEncodingFail) {
  struct Case {
    std::function<void(TrackManifest&)> set;
    const char* path;
  };
  // The path goes as deep as named keys and list indexes do. A colour names its component, but a
  // point or position is one value, so its path ends at the pair and does not say which coordinate
  // is bad. An invalid key time is refused in the same way, at its v.
  const Case cases[] = {
      {[](TrackManifest& t) { t.timeRangeStart = std::nan(""); }, "tracks[1].timeRangeStart"},
      {[](TrackManifest& t) { t.volume = INFINITY; }, "tracks[1].volume"},
      {[](TrackManifest& t) { t.normalizedPositionY = -INFINITY; }, "tracks[1].normalizedPositionY"},
      {[](TrackManifest& t) { t.textColor = RGBColor{1, 1, NAN, 1}; }, "tracks[1].textColor.b"},
      {[](TrackManifest& t) {
         DrawingStroke s(DrawingTool::pen, RGBColor::white, 1);
         // The stroke accepts the point as it is, so the bad number is only caught on writing.
         s.addPoint(QPointF(0.1, NAN));
         t.drawingPayload = DrawingPayload{{s}};
       },
       "tracks[1].drawingPayload.strokes[0].points[0]"},
      {[](TrackManifest& t) { t.positionKeyframes = QList<PositionKeyframe>{{MediaTime::zero(), QPointF(NAN, 0)}}; },
       "tracks[1].positionKeyframes[0].val"},
      {[](TrackManifest& t) { t.cropScaleKeyframes = QList<CropScaleKeyframe>{{MediaTime::invalid(), 1}}; },
       "tracks[1].cropScaleKeyframes[0].v"},
  };
  for (const Case& c : cases) {
    NoltProjectManifest m;
    // The first track is sound and only the second is spoiled, so the error comes after a whole
    // track has been written, and its path must carry index 1.
    m.tracks = {fullTrack(), fullTrack()};
    c.set(m.tracks[1]);
    try {
      m.encode();
      // Records a failure without throwing, so the catch below does not swallow it.
      ADD_FAILURE() << c.path << ": encoding succeeded";
    } catch (const JsonCodingError& e) {
      EXPECT_EQ(e.kind(), JsonCodingError::Kind::Encoding);
      EXPECT_EQ(e.keyPath().toStdString(), c.path);
    }
  }
}

TEST(ProjectDocumentTest, TheWriterRefusesWhatTheReaderWouldRefuse) {
  // One bound on the size for both: a document of exactly the bound is written and reads back; a
  // byte less and the writer refuses it, with the reason, as the reader refuses the document.
  NoltProjectManifest m;
  m.tracks = {fullTrack(), fullTrack(), fullTrack()};
  const QByteArray whole = m.encode();
  // Both limits are inclusive: a document of exactly whole.size() bytes passes the writer and the
  // reader.
  EXPECT_EQ(NoltProjectManifest::decode(m.encode(whole.size()), JsonLimits{whole.size()}), m);
  // Past the bound at the end of the document, and already within its first track.
  for (const qsizetype bound : {whole.size() - 1, qsizetype(100)}) {
    // Adds the bound to any failure message, since both rounds run the same checks.
    SCOPED_TRACE(bound);
    try {
      m.encode(bound);
      ADD_FAILURE() << "encoding succeeded";
    } catch (const JsonCodingError& e) {
      EXPECT_EQ(e.kind(), JsonCodingError::Kind::Encoding);
      // The message names the bound that was passed in, not the size the document would have had.
      EXPECT_EQ(e.description(), QStringLiteral("The project would take more than %1 bytes, the most a project file can "
                                                "hold.").arg(bound));
    }
    // The complete document was made without this bound, so here it is the reader's own limit that
    // refuses it.
    EXPECT_THROW(NoltProjectManifest::decode(whole, JsonLimits{bound}), JsonCodingError);
  }
}

// GOOD with one to four bytes changed, put in or taken out at random places.
QByteArray damagedCopy(const QByteArray& good, std::mt19937& random) {
  // Mostly characters that mean something in JSON, so that damage often gets past the first syntax
  // check. The last two are a control character and a byte that cannot occur in UTF-8.
  const char alphabet[] = "{}[]\",:0123456789.-+eE truefalsn\\u\x01\xff";
  QByteArray bad = good;
  // Takes remainders of the raw generator instead of using a standard distribution, whose results
  // may differ between libraries. The order of the draws matters too: adding or moving one changes
  // every later damaged document.
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits; ++e) {
    // The remainder needs a document that is not empty. Four edits can take out at most 32 bytes,
    // so GOOD has to be longer than that.
    const qsizetype at = qsizetype(random() % std::size_t(bad.size()));
    // The size less one leaves out the string's terminating zero.
    const char c = alphabet[random() % (sizeof alphabet - 1)];
    switch (random() % 3) {
      case 0: bad[at] = c; break;
      case 1: bad.insert(at, c); break;
      // Takes out one to eight bytes. Near the end there may be fewer left, and QByteArray then
      // removes only those.
      default: bad.remove(at, 1 + qsizetype(random() % 8)); break;
    }
  }
  return bad;
}

TEST(ProjectDocumentTest, DamagedDocumentsFailCleanly) {
  // Byte-level damage of a full document: every outcome is a document or a JsonCodingError, never
  // a crash or another exception. Fixed seed, so a failure reproduces.
  NoltProjectManifest m;
  m.tracks = {fullTrack(), fullTrack()};
  const QByteArray good = m.encode();
  std::mt19937 random(1234);
  int failures = 0;
  for (int round = 0; round < 1000; ++round) {
    try {
      // The result is dropped, because a damaged document may still be valid, for instance when a
      // digit becomes another digit. Any other exception leaves the loop and fails the test.
      NoltProjectManifest::decode(damagedCopy(good, random));
    } catch (const JsonCodingError&) {
      ++failures;
    }
  }
  // Guards against a run in which the damage never reached the decoder and nothing was tested.
  EXPECT_GT(failures, 0);
}

TEST(ProjectDocumentTest, ClipsNamingOneFileShareItsURL) {
  // Thousands of clips of one recording read its URL once; a clip of another file between them
  // reads its own, and the same spelling always reads as the same URL.
  NoltProjectManifest m;
  m.tracks = {fullTrack(), fullTrack(), fullTrack(), fullTrack()};
  // The space and the # have to be percent-encoded in the file. A bare # would begin a fragment
  // and the path would lose its end.
  m.tracks[2].sourceURL = QUrl::fromLocalFile(QStringLiteral("/media/other #2.mp4"));
  const NoltProjectManifest read = NoltProjectManifest::decode(m.encode());
  ASSERT_EQ(read.tracks.size(), 4);
  EXPECT_EQ(read.tracks, NoltProjectManifest::decode(m.encode()).tracks);
  EXPECT_EQ(read.tracks[2].sourceURL, m.tracks[2].sourceURL);
  EXPECT_EQ(read.tracks[0].sourceURL, m.tracks[0].sourceURL);
  // Equality cannot show sharing, so this asks whether another QUrl holds the same data. These
  // URLs were read from bytes, so the tracks in m cannot be that other holder.
  EXPECT_FALSE(read.tracks[0].sourceURL->isDetached());  // shared with the second clip's
  // The fourth clip comes after the different file. It must get the first URL again, not the one
  // read just before it, and only equality is asked of it.
  EXPECT_EQ(read.tracks[3].sourceURL, read.tracks[0].sourceURL);
}

TEST(ProjectDocumentTest, TracksHandedOverOneByOneReadAsTheWholeDocument) {
  // The reading that hands each track over as it is read gives the tracks the whole reading
  // gives, or fails with the same error, on sound and damaged documents alike; the room it says
  // to make is never less than the tracks that come, nor more than a few times the document.
  NoltProjectManifest m;
  m.tracks = {fullTrack(), fullTrack(), fullTrack()};
  // Makes the middle track different, so tracks handed over in the wrong order would not compare
  // equal.
  m.tracks[1].textPayload = QStringLiteral("Second");
  // The second document has 100,001 track elements of about two bytes each, none of them an
  // object. Making room for a TrackManifest per element would take far more memory than the
  // document's size justifies.
  QList<QByteArray> documents{m.encode(), "{\"version\":1,\"isPortraitMode\":false,\"projectFPS\":30,\"tracks\":[" +
                                              QByteArray("0,").repeated(100000) + "0]}"};
  std::mt19937 random(4321);
  // All the damaged copies start from the sound document, and the fixed seed makes the same ones
  // on each run.
  for (int round = 0; round < 500; ++round) documents.append(damagedCopy(documents[0], random));
  int read = 0;
  for (const QByteArray& bytes : documents) {
    std::string wholeError;
    NoltProjectManifest whole;
    try {
      whole = NoltProjectManifest::decode(bytes);
    } catch (const JsonCodingError& e) {
      wholeError = e.what();
    }
    std::string error;
    NoltProjectManifest header;
    QList<TrackManifest> tracks;
    // Stays -1 when reading fails before the room is announced, which keeps the size check below
    // from using a number that was never given.
    qsizetype expected = -1;
    try {
      // The first callback receives the number of tracks to make room for, the second takes over
      // each track as it is read. An error can still come after some tracks were handed over, so a
      // caller must be ready to discard them.
      header = NoltProjectManifest::decode(
          bytes, [&](qsizetype n) { expected = n; }, [&](TrackManifest&& t) { tracks.append(std::move(t)); });
    } catch (const JsonCodingError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, wholeError);
    if (expected >= 0) {
      // With two bytes per element this allows 16 bytes each, less than a track needs, so the
      // number announced cannot simply be the count of elements.
      EXPECT_LE(std::size_t(expected) * sizeof(TrackManifest), 8 * std::size_t(bytes.size()));
    }
    // After an error only the messages are compared. The tracks handed over before it are not part
    // of the promise.
    if (!wholeError.empty()) continue;
    ++read;
    EXPECT_EQ(tracks, whole.tracks);
    // Also fails if a document reads without the room ever being announced, because expected is
    // then still -1.
    EXPECT_GE(expected, tracks.size());
    // The tracks go only to the callback. The returned manifest carries the other fields, so the
    // whole reading's list is cleared before the two are compared.
    EXPECT_TRUE(header.tracks.isEmpty());
    whole.tracks.clear();
    EXPECT_EQ(header, whole);
  }
  // The sound document counts for one, and the one made of zeros fails. At least one damaged copy
  // must therefore still read, so that the comparison of tracks covers damaged documents too.
  EXPECT_GT(read, 1);
}

}  // namespace
}  // namespace tovalen
