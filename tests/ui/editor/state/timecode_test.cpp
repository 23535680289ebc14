// The timecode's texts and numbers: the readout counted from the exact rational time, the typed
// grammar (absolute, relative, digits from the right) with its invalid input, and the scrub's
// target; the parser reads the same whatever the C library's locale is.
#include "ui/editor/state/timecode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tovalen {
namespace {

TEST(Timecode, ReadoutCountsWholeFramesOfTheRationalTime) {
  struct Case {
    MediaTime time;
    int32_t fps;
    const char* text;
  };
  const Case cases[] = {
      {MediaTime::fromSeconds(1.999, 600), 30, "00:00:01:29"},  // truncated, never rounded up
      {MediaTime::fromSeconds(3725.5, 600), 25, "01:02:05:12"},
      {MediaTime::fromSeconds(12.345, 600), 30, "00:00:12:10"},
      {MediaTime::make(640, 600), 30, "00:00:01:02"},  // frame 32 exactly, not one short
      {MediaTime::make(1, 30), 30, "00:00:00:01"},
      {MediaTime::make(1001, 30000), 30, "00:00:00:01"},
      {MediaTime::fromSeconds(1.5, 600), 0, "00:00:01:15"},  // fps below 1 counts at 30
      {MediaTime::fromSeconds(1.5, 600), -5, "00:00:01:15"},
      {MediaTime::fromSeconds(360000, 600), 30, "100:00:00:00"},
      {MediaTime::fromSeconds(360000 + 59 * 60 + 59.5, 600), 24, "100:59:59:12"},
      {MediaTime::fromSeconds(-2, 600), 30, "00:00:00:00"},
      {MediaTime::invalid(), 30, "00:00:00:00"},
      {MediaTime::positiveInfinity(), 30, "00:00:00:00"},
      {MediaTime::make(std::numeric_limits<int64_t>::max(), 1), 60, "2562047788015215:30:07:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timecode::format(c.time, c.fps).toStdString(), c.text) << c.time.seconds() << " at " << c.fps;
  }
}

TEST(Timecode, EveryExactFrameOfTwoHoursReadsItsOwnNumber) {
  for (const int32_t fps : {24, 25, 30, 60}) {
    const int64_t ticks = 600 / fps;  // each rate divides the editor's timescale
    const int64_t frames = int64_t(fps) * 2 * 3600;
    int wrong = 0;
    for (int64_t n = 0; n <= frames && wrong < 5; ++n) {
      const int64_t s = n / fps;
      char expected[48];
      std::snprintf(expected, sizeof expected, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                    static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60),
                    static_cast<long long>(n % fps));
      const QString text = timecode::format(MediaTime::make(n * ticks, 600), fps);
      if (text != QLatin1String(expected)) {
        ADD_FAILURE() << "frame " << n << " at " << fps << " fps reads " << text.toStdString();
        ++wrong;
      }
    }
  }
}

struct ParseCase {
  const char* typed;
  std::optional<double> seconds;
};

// At 30 fps with the playhead at 10 s.
const ParseCase kParseCases[] = {
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"\t", std::nullopt},
    {"1:30", 90},
    {"1;30", 90},
    {"1:02:03", 3723},
    {"00:00:10:15", 10.5},
    {"00:00:01:45", 2.5},
    {"1::30", 90},
    {" 1:30\t", 90},
    {":30", std::nullopt},
    {"1:2:3:4:5", std::nullopt},
    {"1: 30", std::nullopt},
    {"5", 1.0 / 6},
    {"130", 2},
    {"123456789", 23 * 3600 + 45 * 60 + 67 + 89.0 / 30},  // the ninth digit from the right is dropped
    {"1.5", std::nullopt},
    {"1a", std::nullopt},
    {"+1.5", 11.5},
    {"+2e1", 30},
    {"-10", 0},
    {"-20", 0},
    {"-2.5", 7.5},
    {"+1:00", 70},
    {"-0:30", 0},
    {"+", std::nullopt},
    {"+ 5", std::nullopt},
    {"+inf", std::nullopt},
    {"+nan", std::nullopt},
    {"-infinity", std::nullopt},
    {"+1e999", std::nullopt},
    {"+0x10", std::nullopt},
    {"0:-30", 0},                    // a negative absolute time seeks to the start
    {"99:00:00:00", 356400},         // past the end of any timeline: kept
    {"+3600", 3610},
    {"99999999999999999999:00", std::nullopt},        // a field beyond 64 bits
    {"9223372036854775807:0:0", std::nullopt},         // a total beyond 64 bits
    {"5000000000000:0:0", std::nullopt},               // fits 64 bits, not a seek at timescale 600
    {"+1e17", std::nullopt},
    {"00000000000000000000000130", 2},                 // leading zeros are digits like any other
    {"99999999999999999999", std::nullopt},            // digits beyond 64 bits
};

void checkParseTable(const char* locale) {
  for (const ParseCase& c : kParseCases) {
    const auto got = timecode::parseTimecodeInput(QString::fromUtf8(c.typed), 10, 30);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << "'" << c.typed << "' under " << locale;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 1e-9) << "'" << c.typed << "' under " << locale;
    }
  }
}

TEST(Timecode, TypedInputTable) { checkParseTable("C"); }

TEST(Timecode, TypedInputTableUnderAGermanLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  checkParseTable("de_DE.UTF-8");
  // A decimal comma is not a number here either.
  EXPECT_FALSE(timecode::parseTimecodeInput(QStringLiteral("+1,5"), 10, 30));
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(Timecode, ThePrefilledReadoutSeeksToTheStartOfItsFrame) {
  const QString shown = timecode::format(MediaTime::fromSeconds(12.345, 600), 30);
  ASSERT_EQ(shown, QStringLiteral("00:00:12:10"));
  EXPECT_NEAR(*timecode::parseTimecodeInput(shown, 12.345, 30), 12 + 10.0 / 30, 1e-12);
  // Frames count at the rate given; below 1 it is 30.
  EXPECT_NEAR(*timecode::parseTimecode(QStringLiteral("0:0:1:12"), 24), 1.5, 1e-12);
  EXPECT_NEAR(*timecode::parseTimecode(QStringLiteral("15"), 0), 0.5, 1e-12);
  // A playhead that is not a number leaves nothing to be relative to.
  EXPECT_FALSE(timecode::parseTimecodeInput(QStringLiteral("+1"), std::nan(""), 30));
}

TEST(Timecode, ScrubTargetsStayBetweenZeroAndTheEnd) {
  struct Case {
    double base, dx, duration, target;
  };
  const Case cases[] = {
      {10, 50, 60, 15},   {10, -50, 60, 5},    {2, -100, 60, 0},   {58, 100, 60, 60},
      {10, 0, 60, 10},    {10, 50, -1, 0},     {10, 50, std::nan(""), 0},
      {std::nan(""), 5, 60, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(timecode::scrubTarget(c.base, c.dx, c.duration), c.target) << c.base << " + " << c.dx;
  }
}

}  // namespace
}  // namespace tovalen
