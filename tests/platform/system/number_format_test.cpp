/*
 * Checks the conversions between numbers and text that must not depend on the locale:
 * formatDouble() and formatFixed() for writing, parseDouble() and parseInt64() for reading. The
 * same tables run twice, first under whatever locale is set and then under a German one, where the
 * decimal sign is a comma.
 */
#include "platform/system/number_format.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using namespace tovalen;

namespace {

void checkFormatting() {
  // The expected texts are the shortest that read back to the same double, with ".0" added to
  // whole numbers. Exponents start below 0.0001 and above 2^53: 0.0001 stays plain, 0.00009999
  // becomes 9.999e-05.
  const struct {
    double x;
    const char* text;
  } doubles[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {10.0, "10.0"},
      {5.0, "5.0"},
      {-0.5, "-0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {10.0 / 3.0, "3.3333333333333335"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00009999, "9.999e-05"},
      {0.00001, "1e-05"},
      {-1.0 / 600000.0, "-1.6666666666666667e-06"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53 is still plain
      {9007199254740994.0, "9.007199254740994e+15"},
      {1e16, "1e+16"},
      {-1e100, "-1e+100"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : doubles) EXPECT_EQ(formatDouble(c.x).toStdString(), c.text);

  // 0.125 and 0.375 are exact in binary and so real ties: they go to the even digits 0.12 and
  // 0.38. A negative value that rounds to zero keeps its sign.
  const struct {
    double x;
    int decimals;
    const char* text;
  } fixed[] = {
      {1.5, 1, "1.5"},
      {0.125, 2, "0.12"},  // an exact tie goes to even, as printf does
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {-0.04, 1, "-0.0"},
      {1e-9, 8, "0.00000000"},
      {123.456, 8, "123.45600000"},
      {-1234567.5, 1, "-1234567.5"},
      {1e20, 0, "100000000000000000000"},
  };
  for (const auto& c : fixed) EXPECT_EQ(formatFixed(c.x, c.decimals).toStdString(), c.text);

  // The whole text has to be a number: spaces, a leading plus, a comma and non-ASCII characters
  // are refused, and 1e400 gives nothing rather than infinity.
  const struct {
    const char* text;
    std::optional<double> value;
  } parsed[] = {
      {"2.5", 2.5},   {"-1e-3", -0.001},     {"10", 10.0},      {"0.30000000000000004", 0.1 + 0.2},
      {".5", 0.5},    {"", std::nullopt},    {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"+1", std::nullopt}, {"1,5", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"1e400", std::nullopt}, {"0x10", std::nullopt}, {"1.5\xC3\xA9", std::nullopt}, {"\xD9\xA1", std::nullopt},
  };
  for (const auto& c : parsed) EXPECT_EQ(parseDouble(QString::fromUtf8(c.text)), c.value) << c.text;
  // Every formatted value reads back to itself.
  for (const auto& c : doubles) {
    // parseDouble() refuses "nan" and "inf", so those are left out. Since -0.0 == 0.0, this
    // comparison does not check the sign of zero.
    if (std::isfinite(c.x)) {
      EXPECT_EQ(parseDouble(formatDouble(c.x)), c.x) << c.text;
    }
  }

  const struct {
    const char* text;
    std::optional<int64_t> value;
  } ints[] = {
      {"42", 42}, {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()}, {"9223372036854775808", std::nullopt},
      {"", std::nullopt}, {"1.0", std::nullopt}, {" 1", std::nullopt}, {"+1", std::nullopt},
      {"1x", std::nullopt}, {"-", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(parseInt64(QString::fromUtf8(c.text)), c.value) << c.text;
}

}  // namespace

TEST(NumberFormat, FormatsAndParsesLocaleFree) { checkFormatting(); }

TEST(NumberFormat, SameUnderAGermanLocale) {
  // Copied into a string because a later setlocale() call may overwrite the text the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const QLocale savedQt;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const bool cGerman = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  checkFormatting();
  // Both locales are process-wide, so they are restored before the skip below leaves the test.
  std::setlocale(LC_ALL, saved.c_str());
  QLocale::setDefault(savedQt);
  if (!cGerman) GTEST_SKIP() << "de_DE.UTF-8 is not installed; only Qt's default locale was German";
}
