#include "platform/system/number_format.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace tovalen {

namespace {

// Beyond 2^53 not every integer is a double, so whole-number digits would suggest a precision
// the value does not have; such numbers are written in exponential form.
constexpr double kTwoPow53 = 9007199254740992.0;
constexpr double kSmallestPlain = 0.0001;

// TEXT as ASCII bytes, or nothing when it holds anything else (which no number may contain).
std::optional<std::string> asciiBytes(QStringView text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    if (c.unicode() >= 0x80) return std::nullopt;
    bytes.push_back(static_cast<char>(c.unicode()));
  }
  return bytes;
}

}  // namespace

QString formatDouble(double x) {
  if (std::isnan(x)) return QStringLiteral("nan");
  if (std::isinf(x)) return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  if (x == 0) return std::signbit(x) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

  char buf[64];
  const double magnitude = std::fabs(x);
  if (magnitude < kSmallestPlain || magnitude > kTwoPow53) {
    // Shortest scientific form already has the sign and at least two exponent digits.
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    return QString::fromLatin1(buf, res.ptr - buf);
  }
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  QString text = QString::fromLatin1(buf, res.ptr - buf);
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

QString formatFloat(float x) {
  if (!std::isfinite(x)) return formatDouble(x);
  // The float's own shortest digits, read back as the double closest to them.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, x);
  double widened = 0;
  std::from_chars(buf, res.ptr, widened);
  return formatDouble(widened);
}

QString formatFixed(double x, int decimals) {
  if (std::isnan(x)) return QStringLiteral("nan");
  if (std::isinf(x)) return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  if (decimals < 0) decimals = 0;
  // %.Nf of the largest double needs 309 integer digits plus the fraction.
  std::string buf(static_cast<size_t>(320 + decimals), '\0');
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return QString();
  return QString::fromLatin1(buf.data(), res.ptr - buf.data());
}

std::optional<double> parseDouble(QStringView text) {
  const std::optional<std::string> bytes = asciiBytes(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  const char* first = bytes->data();
  const char* last = first + bytes->size();
  // from_chars also takes "inf", "nan" and hex digits with the hex format only; the general
  // format keeps hex out, the finiteness check below keeps the others out.
  double value = 0;
  const auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> parseInt64(QStringView text) {
  const std::optional<std::string> bytes = asciiBytes(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  const char* first = bytes->data();
  const char* last = first + bytes->size();
  int64_t value = 0;
  const auto res = std::from_chars(first, last, value, 10);
  if (res.ec != std::errc() || res.ptr != last) return std::nullopt;
  return value;
}

}  // namespace tovalen
