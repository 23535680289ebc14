/*
 * Converts between a media time and its timecode text, and works out where a scrub lands.
 * Formatting stays in integers, while parsing yields seconds as a double. Typed input is trimmed
 * and judged relative or absolute first; timecode bodies then go to the body parser, which chooses
 * between separated fields and bare digits. A failure at any step passes up as an empty optional,
 * and nothing is kept between calls.
 */
#include "ui/editor/state/timecode.h"

#include "platform/system/number_format.h"

#include <QList>

#include <cmath>
#include <cstdio>

namespace tovalen::timecode {
namespace {

bool isSeparator(QChar c) { return c == u':' || c == u';'; }

bool hasSeparator(QStringView text) {
  for (QChar c : text)
    if (isSeparator(c)) return true;
  return false;
}

// Accepts ASCII digits only, where QChar::isDigit would also take those of other scripts. Empty
// text fails, so a field that is just a sign is refused.
bool allDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// A field of the colon form: an optional sign, then digits only, within 64 bits.
std::optional<int64_t> parseField(QStringView piece) {
  QStringView digits = piece;
  bool negative = false;
  if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
    negative = digits.front() == u'-';
    digits = digits.mid(1);
  }
  if (!allDigits(digits)) return std::nullopt;
  // Read with the sign in place so INT64_MIN fits.
  const QString signedText = negative ? QStringLiteral("-") + digits.toString() : digits.toString();
  return parseInt64(signedText);
}

// H x 3600 + M x 60 + S without leaving 64 bits.
std::optional<int64_t> wholeSeconds(int64_t h, int64_t m, int64_t s) {
  int64_t hs = 0, ms = 0, sum = 0;
  // The builtins return true on overflow, which ends the chain at once; plain signed arithmetic
  // would be undefined there.
  if (__builtin_mul_overflow(h, int64_t{3600}, &hs) || __builtin_mul_overflow(m, int64_t{60}, &ms) ||
      __builtin_add_overflow(hs, ms, &sum) || __builtin_add_overflow(sum, s, &sum)) {
    return std::nullopt;
  }
  return sum;
}

std::optional<double> withinSeekRange(double seconds) {
  if (!std::isfinite(seconds) || std::abs(seconds) > kMaxSeconds) return std::nullopt;
  return seconds;
}

}  // namespace

int32_t readoutFrameRate(int32_t fps) { return fps < 1 ? 30 : fps; }

QString format(const MediaTime& time, int32_t fps) {
  const int64_t rate = readoutFrameRate(fps);
  int64_t totalSeconds = 0;
  int64_t frame = 0;
  if (time.isNumeric() && time.timescale() > 0 && time.value() > 0) {
    // floor(value x fps / timescale) frames, split as whole seconds and the frames within the
    // last one, in integers (no product leaves 64 bits: the remainder is below the timescale).
    totalSeconds = time.value() / time.timescale();
    // For value 1234 at timescale 600 and 30 fps: 2 whole seconds, remainder 34, and 34 x 30 / 600
    // = 1 after truncation, so the text is 00:00:02:01.
    frame = (time.value() % time.timescale()) * rate / time.timescale();
  }
  // The 02 in the format is a minimum width, so large hours are not cut; a 64-bit time has at most
  // 16 hour digits, which fits with room to spare.
  char text[96];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(totalSeconds / 3600),
                static_cast<long long>(totalSeconds % 3600 / 60), static_cast<long long>(totalSeconds % 60),
                static_cast<long long>(frame));
  return QString::fromLatin1(text);
}

std::optional<double> parseTimecode(QStringView text, int32_t fps) {
  const double rate = readoutFrameRate(fps);
  if (hasSeparator(text)) {
    QList<int64_t> fields;
    qsizetype start = 0;
    // Runs one step past the end so that the last field is closed by the same code; the size test
    // comes first and keeps the index in range.
    for (qsizetype i = 0; i <= text.size(); ++i) {
      if (i < text.size() && !isSeparator(text[i])) continue;
      const QStringView piece = text.mid(start, i - start);
      start = i + 1;
      if (piece.isEmpty()) continue;  // a doubled, leading or trailing separator adds no field
      const auto value = parseField(piece);
      if (!value) return std::nullopt;
      fields.append(*value);
    }
    std::optional<int64_t> whole;
    double frames = 0;
    // Counts only the fields that were not empty, so "::5" has one and is refused. At 30 fps
    // "1:02:03:15" gives 3723 + 15 / 30 = 3723.5, and "0:90" is simply 90 seconds.
    switch (fields.size()) {
      case 4:
        whole = wholeSeconds(fields[0], fields[1], fields[2]);
        frames = double(fields[3]) / rate;
        break;
      case 3:
        whole = wholeSeconds(fields[0], fields[1], fields[2]);
        break;
      case 2:
        whole = wholeSeconds(0, fields[0], fields[1]);
        break;
      default:
        return std::nullopt;
    }
    if (!whole) return std::nullopt;
    return withinSeekRange(double(*whole) + frames);
  }
  // Digits typed from the right: HHMMSSFF.
  if (!allDigits(text) || !parseInt64(text)) return std::nullopt;
  // At 30 fps "1234" becomes "00001234", that is 12 seconds and 34 frames, or about 13.13 seconds.
  // Frames at or above the rate carry over into seconds. Eight digits cannot reach the seek limit,
  // so no range check follows.
  QString padded = text.toString();
  if (padded.size() < 8) padded.prepend(QString(8 - padded.size(), u'0'));
  padded = padded.right(8);
  const auto pair = [&padded](int i) { return int64_t(padded.mid(2 * i, 2).toInt()); };
  return double(pair(0) * 3600 + pair(1) * 60 + pair(2)) + double(pair(3)) / rate;
}

std::optional<double> parseTimecodeInput(QStringView text, double currentSeconds, int32_t fps) {
  qsizetype first = 0, last = text.size();
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  const QStringView trimmed = text.mid(first, last - first);
  if (trimmed.isEmpty()) return std::nullopt;

  double result = 0;
  if (trimmed.front() == u'+' || trimmed.front() == u'-') {
    const QStringView rest = trimmed.mid(1);
    // Without a separator a signed number is decimal seconds, not HHMMSSFF: "+5" moves five
    // seconds, while a plain "5" means frame 5.
    const auto amount = hasSeparator(rest) ? parseTimecode(rest, fps) : parseDouble(rest);
    if (!amount || !std::isfinite(currentSeconds)) return std::nullopt;
    result = trimmed.front() == u'+' ? currentSeconds + *amount : currentSeconds - *amount;
  } else {
    const auto absolute = parseTimecode(trimmed, fps);
    if (!absolute) return std::nullopt;
    result = *absolute;
  }
  if (std::isnan(result)) return std::nullopt;
  // Tested before the range check, so a jump far below zero lands on the start instead of being
  // refused.
  if (result < 0) return 0.0;
  return withinSeekRange(result);
}

double scrubTarget(double baseSeconds, double dx, double durationSeconds) {
  double target = baseSeconds + 0.1 * dx;
  // std::min keeps the target when the duration is NaN, hence the separate test below. The final
  // comparison is also false for a NaN target, which then gives 0.
  target = std::min(target, durationSeconds);
  if (std::isnan(durationSeconds)) target = 0;
  return target >= 0 ? target : 0.0;
}

}  // namespace tovalen::timecode
