#include "model/subtitle_parser.h"

#include "model/json_coding.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace tovalen::SubtitleParser {

namespace {

bool isHorizontalSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Both ends trimmed of white space and line breaks (every Unicode space, tab, line and paragraph
// separator).
QStringView trimmedView(QStringView s) { return s.trimmed(); }

QStringView trimmedHorizontal(QStringView s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && isHorizontalSpace(s[b])) ++b;
  while (e > b && isHorizontalSpace(s[e - 1])) --e;
  return s.sliced(b, e - b);
}

bool withinRange(double t) { return std::isfinite(t) && std::fabs(t) <= kMaxCueSeconds; }

// One timestamp component: an optional sign ('+' too), digits with an optional fraction after a
// point, an optional exponent; the whole text, ASCII only, read without the locale.
std::optional<double> readComponent(QStringView text) {
  if (text.isEmpty() || text.size() > 64) return std::nullopt;
  char buf[65] = {};
  qsizetype n = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x80) return std::nullopt;
    buf[n++] = u == ',' ? '.' : char(u);
  }
  const char* first = buf;
  const char* last = buf + n;
  if (*first == '+') {
    ++first;
    if (first == last || *first == '-') return std::nullopt;
  }
  // from_chars in the general format takes no hex; letters would only pass as "inf" or "nan",
  // and the first character must start a number.
  const char lead = *first == '-' && first + 1 < last ? first[1] : *first;
  if (!(lead >= '0' && lead <= '9') && lead != '.') return std::nullopt;
  double value = 0;
  const auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The cues of TEXT, which is taken over (a file's text is large, so it is changed in place).
QList<SubtitleCue> parseBlocks(QString text, bool isVTT) {
  // CR LF becomes LF in one pass; a carriage return alone stays an ordinary character.
  const qsizetype size = text.size();
  QChar* const begin = text.data();
  QChar* out = begin;
  for (const QChar* in = begin; in < begin + size; ++in) {
    if (*in == QLatin1Char('\r') && in + 1 < begin + size && in[1] == QLatin1Char('\n')) continue;
    *out++ = *in;
  }
  text.truncate(out - begin);
  QList<SubtitleCue> cues;
  const QStringView all(text);
  qsizetype from = 0;
  while (from <= all.size()) {
    qsizetype at = all.indexOf(u"\n\n", from);
    if (at < 0) at = all.size();
    const QStringView block = trimmedView(all.sliced(from, at - from));
    from = at + 2;
    if (block.isEmpty()) continue;
    if (isVTT && (block.startsWith(u"WEBVTT") || block.startsWith(u"NOTE") || block.startsWith(u"STYLE") ||
                  block.startsWith(u"REGION"))) {
      continue;
    }
    // The first line that holds an arrow is the timing line; what comes before it (a counter, a
    // cue identifier) is ignored, what comes after it is the text.
    qsizetype lineStart = 0;
    qsizetype timingEnd = -1;
    std::optional<std::pair<double, double>> timing;
    while (lineStart <= block.size()) {
      qsizetype lineEnd = block.indexOf(QLatin1Char('\n'), lineStart);
      if (lineEnd < 0) lineEnd = block.size();
      const QStringView line = block.sliced(lineStart, lineEnd - lineStart);
      if (line.contains(u"-->")) {
        timing = parseTimingLine(line);
        timingEnd = lineEnd;
        break;
      }
      lineStart = lineEnd + 1;
    }
    if (!timing || timingEnd >= block.size()) continue;
    if (!withinRange(timing->first) || !withinRange(timing->second)) continue;
    QString joined = block.sliced(timingEnd + 1).toString();
    std::replace(joined.begin(), joined.end(), QChar(QLatin1Char('\n')), QChar(QLatin1Char(' ')));
    const QString cueText = stripTags(joined).trimmed();
    if (cueText.isEmpty()) continue;
    cues.append(SubtitleCue{cueText, timing->first, timing->second});
  }
  if (cues.isEmpty()) throw ParseError(ParseError::Kind::emptyFile);
  return cues;
}

}  // namespace

ParseError::ParseError(Kind kind) : std::runtime_error(descriptionOf(kind).toStdString()), kind_(kind) {}

QString ParseError::descriptionOf(Kind kind) {
  switch (kind) {
    case Kind::emptyFile:
      return QStringLiteral("The subtitle file contains no parseable cues.");
    case Kind::unrecognizedFormat:
      return QStringLiteral("File must be .srt, .vtt, or .tts.json.");
    case Kind::notUtf8:
      return QStringLiteral("The subtitle file is not valid UTF-8 text.");
  }
  return {};
}

QList<SubtitleCue> parseSRT(QStringView text) { return parseBlocks(text.toString(), false); }

QList<SubtitleCue> parseVTT(QStringView text) { return parseBlocks(text.toString(), true); }

QList<SubtitleCue> parseTTSMeta(const QByteArray& bytes) {
  const JsonDocument document = parseJsonDocument(bytes);
  const JsonReader root(document);
  root.expectObject();
  QList<SubtitleCue> cues;
  root.withMember("segments", [&cues](const JsonReader& segments) {
    segments.forEachElement([&cues](const JsonReader& segment, std::size_t) {
      segment.expectObject();
      SubtitleCue cue;
      cue.text = segment.get<QString>("text");
      cue.startTime = segment.get<double>("startTime");
      const double duration = segment.get<double>("duration");
      cue.endTime = cue.startTime + duration;
      if (withinRange(cue.startTime) && withinRange(cue.endTime)) cues.append(std::move(cue));
    });
  });
  if (cues.isEmpty()) throw ParseError(ParseError::Kind::emptyFile);
  return cues;
}

std::optional<std::pair<double, double>> parseTimingLine(QStringView line) {
  const qsizetype arrow = line.indexOf(u" --> ");
  if (arrow < 0) return std::nullopt;
  const QStringView startText = trimmedHorizontal(line.first(arrow));
  QStringView endText = trimmedHorizontal(line.sliced(arrow + 5));
  // Cue settings follow the end time after a blank.
  const qsizetype blank = endText.indexOf(QLatin1Char(' '));
  if (blank >= 0) endText = endText.first(blank);
  const std::optional<double> start = parseTimestamp(startText);
  const std::optional<double> end = parseTimestamp(endText);
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

std::optional<double> parseTimestamp(QStringView text) {
  // Two or three components between colons, each read whole (a comma counts as the point).
  double values[3] = {0, 0, 0};
  int count = 0;
  qsizetype from = 0;
  while (true) {
    qsizetype colon = text.indexOf(QLatin1Char(':'), from);
    const qsizetype end = colon < 0 ? text.size() : colon;
    if (count == 3) return std::nullopt;
    const std::optional<double> v = readComponent(text.sliced(from, end - from));
    if (!v) return std::nullopt;
    values[count++] = *v;
    if (colon < 0) break;
    from = colon + 1;
  }
  if (count < 2) return std::nullopt;
  const double seconds = count == 2 ? values[0] * 60 + values[1] : values[0] * 3600 + values[1] * 60 + values[2];
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

QString stripTags(QStringView text) {
  // Removing the leftmost "<...>" until none is left is one pass from left to right: the text
  // before a removed tag holds no '<', and once a '<' has no '>' after it no later one has either.
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf(QLatin1Char('<'), i);
    if (open < 0) break;
    const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0) break;
    out.append(text.sliced(i, open - i));
    i = close + 1;
  }
  out.append(text.sliced(i));
  if (!out.contains(QLatin1Char('&'))) return out;
  out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
  return out;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

QList<SubtitleCue> parseFile(const QByteArray& bytes, QStringView extension) {
  if (extension == u"json") return parseTTSMeta(bytes);
  if (extension != u"srt" && extension != u"vtt") throw ParseError(ParseError::Kind::unrecognizedFormat);
  std::optional<QString> text = decodeUtf8(bytes);
  if (!text) throw ParseError(ParseError::Kind::notUtf8);
  return parseBlocks(std::move(*text), extension == u"vtt");
}

}  // namespace tovalen::SubtitleParser
