// Reading a document costs time and memory in proportion to its size, whatever its shape: an
// object with a great many keys is walked a bounded number of times and builds nothing per key,
// and no list reserves room for elements that were not read yet. Checked by counting allocations
// and visited members, never by timing.
#include "allocation_probe.h"

#include "model/json_coding.h"
#include "model/project_document.h"
#include "model/session_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tovalen {
namespace {

// A valid one-track document; "@TRACK@" stands for more keys of the track object and "@ROOT@"
// for more keys of the root object.
const char* const kProject =
    R"({@ROOT@"version":1,"isPortraitMode":false,"projectFPS":30,"tracks":[{@TRACK@"id":"11111111-1111-1111-1111-111111111111",)"
    R"("timeRangeStart":0,"timeRangeDuration":10,"startTimeInTimeline":0,"layerIndex":0,"volume":1,)"
    R"("isAudioOnly":false,"styleRawValue":"Normal","fadeInDuration":0,"fadeOutDuration":0,"playbackRate":1,)"
    R"("beautyIntensity":0,"positionKeyframes":@POSITIONS@,"drawingPayload":{"strokes":@STROKES@}}]})";
const char* const kStroke =
    R"({"id":"6ba7b811-9dad-11d1-80b4-00c04fd430c8","tool":"pen","color":{"r":0,"g":0,"b":0,"a":1},)"
    R"("lineWidth":3,"points":@POINTS@})";
const char* const kSession =
    R"({@ROOT@"schemaVersion":2,"id":"s","createdAt":"t","appVersion":"1","clips":@CLIPS@})";
const char* const kClip =
    R"({"url":"/a.mov","recordedAt":"t","durationSeconds":1,"captureMode":"standard","hasDualTrackAudio":false,)"
    R"("markers":@MARKERS@})";

// "[ELEMENT,ELEMENT,...]" with COUNT elements.
QByteArray listOf(const QByteArray& element, int count) {
  QByteArray out = "[";
  out.reserve(count * (element.size() + 1) + 2);
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += element;
  }
  return out + "]";
}

// COUNT unknown keys, each followed by a comma; the names are longer than a short-string buffer
// so that a reader that stores its keys must allocate for each.
QByteArray unknownKeys(int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += "\"unknownKey" + QByteArray::number(i).rightJustified(8, '0') + "\":0,";
  return out;
}

// What fills the holes of the documents above; "stroke" and "clip" stand for one valid element.
struct Holes {
  QByteArray root = {};
  QByteArray track = {};
  QByteArray positions = "[]";
  QByteArray strokes = "[]";
  QByteArray points = "[]";
  QByteArray clips = "[]";
  QByteArray markers = "[]";
};

QByteArray project(const Holes& h) {
  QByteArray stroke = QByteArray(kStroke).replace("@POINTS@", h.points);
  return QByteArray(kProject)
      .replace("@ROOT@", h.root)
      .replace("@TRACK@", h.track)
      .replace("@POSITIONS@", h.positions)
      .replace("@STROKES@", h.strokes == "stroke" ? "[" + stroke + "]" : h.strokes);
}

QByteArray session(const Holes& h) {
  const QByteArray clip = QByteArray(kClip).replace("@MARKERS@", h.markers);
  return QByteArray(kSession).replace("@ROOT@", h.root).replace("@CLIPS@", h.clips == "clip" ? "[" + clip + "]" : h.clips);
}

// The error text of decoding BYTES as a DOCUMENT ("" when it reads).
template <typename Document>
std::string decodeError(const QByteArray& bytes) {
  try {
    Document::decode(bytes);
  } catch (const JsonCodingError& e) {
    return e.what();
  }
  return "";
}
const auto projectError = decodeError<NoltProjectManifest>;
const auto sessionError = decodeError<NoltMeta>;

struct Cost {
  std::size_t allocations = 0;
  std::size_t largestAllocation = 0;
  std::uint64_t membersVisited = 0;
};

// What reading BYTES through READ cost; the outcome must be EXPECTED ("" for a document that reads).
// It is read on a thread of its own, so the parser starts without buffers and its growth counts.
Cost costOf(const std::function<std::string(const QByteArray&)>& read, const QByteArray& bytes,
            const std::string& expected) {
  Cost cost;
  std::string error;
  std::thread([&] {
    const std::uint64_t visitedBefore = jsonMembersVisited();
    AllocationProbe probe;
    error = read(bytes);
    cost = Cost{probe.count(), probe.largest(), jsonMembersVisited() - visitedBefore};
  }).join();
  EXPECT_EQ(error, expected);
  return cost;
}

TEST(ReadingBoundsTest, ObjectsWithManyKeysCostWorkInProportionToThem) {
  constexpr int kKeys = 50000;
  struct Case {
    const char* name;
    std::function<std::string(const QByteArray&)> read;
    std::function<QByteArray(int keys)> make;
    std::string error;
  };
  const Case cases[] = {
      {"project root, refused", projectError, [](int n) { return "{" + unknownKeys(n) + "\"tracks\":[]}"; },
       "version: required key is missing or null"},
      {"project root, read", projectError, [](int n) { return project({.root = unknownKeys(n)}); }, ""},
      {"track object, read", projectError, [](int n) { return project({.track = unknownKeys(n)}); }, ""},
      {"session root, refused", sessionError, [](int n) { return "{" + unknownKeys(n) + "\"clips\":[]}"; },
       "schemaVersion: required key is missing or null"},
      {"session root, read", sessionError, [](int n) { return session({.root = unknownKeys(n)}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cost once = costOf(c.read, c.make(kKeys), c.error);
    const Cost twice = costOf(c.read, c.make(2 * kKeys), c.error);
    // Twice the keys, at most twice the members walked (a reader that checks each key against
    // the earlier ones walks four times as many) ...
    EXPECT_LE(twice.membersVisited, 2 * once.membersVisited + 100);
    // ... and no more allocations than growing the parser's buffers takes: nothing per key.
    EXPECT_LE(twice.allocations, once.allocations + 16);
  }
}

TEST(ReadingBoundsTest, NoAllocationExceedsASmallMultipleOfTheDocument) {
  // The largest single block is bounded by the parser's own buffers (eight bytes a byte of text)
  // and by the records actually read: the most for the least text is a list of empty drawing
  // points, 40 bytes for each "[]," (a list that grew by plain doubling would take twice that).
  constexpr std::size_t kMultiple = 14;
  constexpr std::size_t kSlack = 64 * 1024;
  constexpr int kCount = 100000;
  const QByteArray junk = listOf("0", kCount);
  struct Case {
    const char* name;
    std::function<std::string(const QByteArray&)> read;
    QByteArray bytes;
    std::string error;
  };
  const Case cases[] = {
      {"tracks", projectError, project({}).replace("\"tracks\":[{", "\"tracks\":" + junk.chopped(1) + ",{"),
       "tracks[0]: expected an object"},
      {"keyframes", projectError, project({.positions = junk}), "tracks[0].positionKeyframes[0]: expected an object"},
      {"strokes", projectError, project({.strokes = junk}), "tracks[0].drawingPayload.strokes[0]: expected an object"},
      {"points", projectError, project({.strokes = "stroke", .points = junk}),
       "tracks[0].drawingPayload.strokes[0].points[0]: expected an array"},
      {"empty points", projectError, project({.strokes = "stroke", .points = listOf("[]", kCount)}), ""},
      {"clips", sessionError, session({.clips = junk}), "clips[0]: expected an object"},
      {"markers", sessionError, session({.clips = "clip", .markers = junk}), "clips[0].markers[0]: expected an object"},
      {"markers that read", sessionError, session({.clips = "clip", .markers = listOf(R"({"time":0,"type":""})", kCount)}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cost cost = costOf(c.read, c.bytes, c.error);
    EXPECT_LE(cost.largestAllocation, kMultiple * std::size_t(c.bytes.size()) + kSlack)
        << "a document of " << c.bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace tovalen
