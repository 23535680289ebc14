// Timeline markers: types, colours and the marker's JSON form.
#include "model/json_coding.h"
#include "model/timeline_marker.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

// The parse and the typed read both happen inside this call, so the bad-input cases can wrap it
// whole in EXPECT_THROW.
TimelineMarker decodeMarker(const std::string& text) {
  const JsonDocument j = parseJsonDocument(QByteArray::fromStdString(text));
  return JsonReader(j).as<TimelineMarker>();
}

// Holds a bare member without braces, so each case can splice it after its own "{" or leave it
// out.
const std::string kId = R"("id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8")";

TEST(TimelineMarkerTest, TypesParseExactlyAndHaveFixedOpaqueColours) {
  EXPECT_EQ(enumFromRawValue<TimelineMarkerType>(u"chapter"), TimelineMarkerType::chapter);
  EXPECT_FALSE(enumFromRawValue<TimelineMarkerType>(u"Chapter").has_value());
  for (const TimelineMarkerType t : enumAllCases<TimelineMarkerType>()) {
    EXPECT_EQ(color(t).alphaF(), 1.0f);
  }
  EXPECT_EQ(color(TimelineMarkerType::nolt), QColor::fromRgbF(1, 0.2f, 0.2f));
  EXPECT_EQ(color(TimelineMarkerType::bug), QColor::fromRgbF(0.9f, 0.1f, 0.3f));
  EXPECT_NE(color(TimelineMarkerType::nolt), color(TimelineMarkerType::bug));
}

TEST(TimelineMarkerTest, TimeSecondsRoundToTimescale600AndLabelIsOptional) {
  struct Case {
    const char* seconds;
    int64_t value;
  };
  // Scaled by 600, 1.0001 gives 600.06 and rounds down to 600, while 1.0009 gives 600.54 and must
  // reach 601, which truncation would miss.
  for (const Case c : {Case{"1.0001", 600}, Case{"1.0009", 601}, Case{"0", 0}, Case{"-2.5", -1500}}) {
    const TimelineMarker m = decodeMarker("{" + kId + R"(,"timeSeconds":)" + c.seconds + R"(,"type":"bug"})");
    EXPECT_EQ(m.time.value(), c.value) << c.seconds;
    EXPECT_EQ(m.time.timescale(), 600) << c.seconds;
  }
  // An explicit null reads as no label, and the unknown key "x" in the next case is ignored rather
  // than rejected.
  EXPECT_FALSE(decodeMarker("{" + kId + R"(,"timeSeconds":1,"type":"nolt","label":null})").label.has_value());
  EXPECT_EQ(decodeMarker("{" + kId + R"(,"timeSeconds":1,"type":"nolt","label":"Intro","x":1})").label,
            QStringLiteral("Intro"));

  // In order: no id, no time, no type, a time given as a string, a type in the wrong case, and a
  // malformed id.
  for (const std::string& bad : std::vector<std::string>{R"({"timeSeconds":1,"type":"bug"})", "{" + kId + R"(,"type":"bug"})",
                                "{" + kId + R"(,"timeSeconds":1})", "{" + kId + R"(,"timeSeconds":"1","type":"bug"})",
                                "{" + kId + R"(,"timeSeconds":1,"type":"Bug"})",
                                R"({"id":"nope","timeSeconds":1,"type":"bug"})"}) {
    EXPECT_THROW(decodeMarker(bad), JsonCodingError) << bad;
  }
}

TEST(TimelineMarkerTest, EncodesEveryKeyWithNullForAMissingLabel) {
  TimelineMarker m{QUuid("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"), MediaTime::make(900, 600),
                   TimelineMarkerType::decision, std::nullopt};
  // 900/600 is written as 1.5 seconds, and the id comes out in upper case without the braces it
  // was built from.
  EXPECT_EQ(encodeJson<TimelineMarker>((m)).toStdString(),
            R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","timeSeconds":1.5,"type":"decision","label":null})");
  m.label = QStringLiteral("Go");
  // The round trip holds because 1.5 s times 600 is exactly 900 again.
  EXPECT_EQ(decodeMarker(encodeJson<TimelineMarker>((m)).toStdString()), m);
}

}  // namespace
}  // namespace tovalen
