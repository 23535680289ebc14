// The ".noltmeta" session manifest: hand-written manifests and strict decoding.
#include "model/json_coding.h"
#include "json_tree.h"
#include "model/session_manifest.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

// Each level holds one key the manifest does not define ("futureKey", "color", "x"), so reading
// this text also shows that extra keys are ignored. The two clips differ on purpose: one has both
// track indexes, the other a null one and a missing one. The pointers in the strict decoding test
// depend on this layout.
const char* const kSession = R"({
  "schemaVersion": 2, "id": "session-42", "createdAt": "2026-01-02T03:04:05Z", "appVersion": "1.4.0",
  "futureKey": {"nested": [1, 2, 3]},
  "clips": [
    {"url": "file:///rec/one.mov", "recordedAt": "t1", "durationSeconds": 7.5, "captureMode": "standard",
     "hasDualTrackAudio": true, "appAudioTrackIndex": 1, "micAudioTrackIndex": 0, "color": "red",
     "markers": [{"time": 1.25, "type": "chapter", "label": "Intro"}, {"time": -2, "type": "Chapter", "x": 0}]},
    {"url": "rec/two%20b.mov", "recordedAt": "t2", "durationSeconds": 3, "captureMode": "nolt",
     "hasDualTrackAudio": false, "appAudioTrackIndex": null, "markers": []}
  ]
})";

// Parsed again on every call, so a test can edit its tree without changing what the next one sees.
Json sessionJson() { return parseJsonTree(kSession); }

// Turns the edited tree back into text, because the decoder takes text. "" means the manifest was
// accepted; an exception of another type is not caught and fails the test.
std::string decodeError(const Json& doc) {
  try {
    NoltMeta::decode(dumpJsonCompact(doc));
  } catch (const JsonCodingError& e) {
    return e.what();
  }
  return "";
}

TEST(SessionManifestTest, ReadsAHandWrittenManifest) {
  const NoltMeta m = NoltMeta::decode(kSession);
  EXPECT_EQ(m.schemaVersion, 2);
  EXPECT_EQ(m.id, QStringLiteral("session-42"));
  EXPECT_EQ(m.createdAt, QStringLiteral("2026-01-02T03:04:05Z"));  // kept as text
  // ASSERT, because the indexing below would run past a shorter list.
  ASSERT_EQ(m.clips.size(), 2);

  const NoltMetaClip& one = m.clips[0];
  EXPECT_EQ(one.url, QStringLiteral("file:///rec/one.mov"));
  EXPECT_EQ(one.durationSeconds, 7.5);
  EXPECT_EQ(one.captureMode, QStringLiteral("standard"));
  EXPECT_TRUE(one.hasDualTrackAudio);
  EXPECT_EQ(one.appAudioTrackIndex, 1);
  EXPECT_EQ(one.micAudioTrackIndex, 0);
  ASSERT_EQ(one.markers.size(), 2);
  EXPECT_EQ(one.markers[0], (NoltMetaMarker{1.25, QStringLiteral("chapter"), QStringLiteral("Intro")}));
  // A negative time is accepted, and a missing label gives nullopt rather than an empty string.
  EXPECT_EQ(one.markers[1], (NoltMetaMarker{-2, QStringLiteral("Chapter"), std::nullopt}));  // any type text reads

  const NoltMetaClip& two = m.clips[1];
  EXPECT_EQ(two.url, QStringLiteral("rec/two%20b.mov"));  // the url is read as written
  EXPECT_FALSE(two.appAudioTrackIndex.has_value());      // null reads as absent
  EXPECT_FALSE(two.micAudioTrackIndex.has_value());
  EXPECT_TRUE(two.markers.isEmpty());

  // Compares decoded values, not text, so the encoder is free to choose its spacing and key order.
  EXPECT_EQ(NoltMeta::decode(m.encode()), m);
}

TEST(SessionManifestTest, EmptyClipListReads) {
  Json doc = sessionJson();
  // An empty list is valid, whereas a missing "clips" key is refused in the test below.
  doc["clips"] = Json::array();
  EXPECT_EQ(decodeError(doc), "");
}

TEST(SessionManifestTest, StrictDecodingRejectsTheWholeManifest) {
  struct Case {
    const char* pointer;
    const char* value;  // JSON text, or nullptr to remove the key
    const char* error;
  };
  const Case cases[] = {
      {"/clips/0/markers", nullptr, "clips[0].markers: required key is missing or null"},
      {"/clips/0/markers", "null", "clips[0].markers: required key is missing or null"},
      {"/clips/1/url", nullptr, "clips[1].url: required key is missing or null"},
      {"/clips/0/durationSeconds", R"("7.5")", "clips[0].durationSeconds: expected a number"},
      {"/clips/0/hasDualTrackAudio", "1", "clips[0].hasDualTrackAudio: expected true or false"},
      {"/clips/0/appAudioTrackIndex", "1.5", "clips[0].appAudioTrackIndex: expected a signed 64-bit integer"},
      {"/clips/0/markers/0/time", nullptr, "clips[0].markers[0].time: required key is missing or null"},
      {"/clips/0/markers/1", "\"marker\"", "clips[0].markers[1]: expected an object"},
      {"/clips/0/markers/0/label", "3", "clips[0].markers[0].label: expected a string"},
      {"/clips/1", "[]", "clips[1]: expected an object"},
      {"/schemaVersion", "2.5", "schemaVersion: expected a signed 64-bit integer"},
      {"/appVersion", nullptr, "appVersion: required key is missing or null"},
      {"/id", "42", "id: expected a string"},
      {"/clips", nullptr, "clips: required key is missing or null"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so that exactly one thing is wrong and the error can only come
    // from it.
    Json doc = sessionJson();
    const Json::json_pointer ptr(c.pointer);
    if (c.value) {
      doc[ptr] = parseJsonTree(c.value);
    } else {
      // A key is erased from the object that holds it: "/clips/0/markers" splits into the parent
      // "/clips/0" and the key "markers".
      doc[ptr.parent_pointer()].erase(ptr.back());
    }
    EXPECT_EQ(decodeError(doc), c.error) << c.pointer;
  }
  // The root itself must be an object; the wording of this error is left open.
  EXPECT_NE(decodeError(Json::array()), "");
  // Cut-off JSON cannot be made from a tree, so it goes to the decoder directly, and the syntax
  // error must arrive as the same exception type.
  EXPECT_THROW(NoltMeta::decode("{\"clips\": ["), JsonCodingError);
}

}  // namespace
}  // namespace tovalen
