#include "model/subtitle_parser.h"

#include "model/json_coding.h"
#include "model/timed_import_limit.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace tovalen::SubtitleParser {

namespace {

bool isHorizontalSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QStringView trimmedHorizontal(QStringView s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && isHorizontalSpace(s[b])) ++b;
  while (e > b && isHorizontalSpace(s[e - 1])) --e;
  return s.sliced(b, e - b);
}

bool withinRange(double t) { return std::isfinite(t) && std::fabs(t) <= kMaxCueSeconds; }

// Appends CUE to CUES; a cue past the import limit ends the reading.
void appendCue(QList<SubtitleCue>& cues, SubtitleCue cue) {
  if (cues.size() >= kMaxTimedImportEntries) throw ParseError(ParseError::Kind::tooManyCues);
  cues.append(std::move(cue));
}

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

// The lines of UTF-8 text in one pass. A line ends at LF, at CR LF, at a run of CRs followed by
// LF (one break: some writers double the CR) or at a CR alone (old Mac files, and files that mix
// their line ends).
class LineReader {
 public:
  explicit LineReader(QByteArrayView text)
      : at_(text.data()), end_(text.data() + text.size()), loneCRsEnd_(text.data()) {}

  // The next line, without its break; false at the end of the text.
  bool next(QByteArrayView* line) {
    if (at_ >= end_) return false;
    const char* p = at_;
    while (p < end_ && *p != '\n' && *p != '\r') ++p;
    *line = QByteArrayView(at_, p - at_);
    // A run of CRs is looked at once: followed by LF it is one break; otherwise each of its CRs
    // is a break of its own (the lines between them are empty, so a block ends there).
    if (p < end_ && *p == '\r' && p >= loneCRsEnd_) {
      const char* q = p;
      while (q < end_ && *q == '\r') ++q;
      if (q < end_ && *q == '\n') {
        p = q;
      } else {
        loneCRsEnd_ = q;
      }
    }
    at_ = p < end_ ? p + 1 : end_;
    return true;
  }

 private:
  const char* at_;
  const char* end_;
  const char* loneCRsEnd_;  // the end of the last run of CRs found not to end in LF
};

// Bytes of the UTF-8 sequence a lead byte starts (1 for a byte that cannot lead one).
int sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// LINE without the white space it starts with (every Unicode space, as QString::trimmed takes).
QByteArrayView leftTrimmed(QByteArrayView line) {
  qsizetype i = 0;
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      if (!QChar::isSpace(c)) break;
      ++i;
      continue;
    }
    const qsizetype n = std::min<qsizetype>(sequenceLength(c), line.size() - i);
    const QString one = QString::fromUtf8(line.sliced(i, n));
    if (one.isEmpty() || !one.at(0).isSpace()) break;
    i += n;
  }
  return line.sliced(i);
}

bool startsWithVttBlockWord(QByteArrayView content) {
  return content.startsWith("WEBVTT") || content.startsWith("NOTE") || content.startsWith("STYLE") ||
         content.startsWith("REGION");
}

// The cues of UTF-8 TEXT (valid, its byte-order mark dropped), read line by line in one pass:
// blocks end at an empty line; in each, the first line that holds an arrow is the timing line,
// what comes before it (a counter, a cue identifier) is ignored and the lines after it, joined
// with a blank, are the text. A cue's text is gathered only up to kMaxCueTextBytes.
QList<SubtitleCue> parseBlocks(QByteArrayView text, bool isVTT, ParseReport* report) {
  QList<SubtitleCue> cues;
  qsizetype oversized = 0;

  enum class Stage { Start, BeforeTiming, Text, Skip };
  Stage stage = Stage::Start;
  std::pair<double, double> timing{0, 0};  // read once the block reaches Stage::Text
  QByteArray body;  // the cue's text lines as written, joined with a blank
  bool hasText = false;
  bool tooLong = false;

  const auto endBlock = [&] {
    if (stage == Stage::Text) {
      if (tooLong) {
        ++oversized;
      } else {
        const QString cueText = stripTags(QString::fromUtf8(body)).trimmed();
        if (!cueText.isEmpty()) appendCue(cues, SubtitleCue{cueText, timing.first, timing.second});
      }
    }
    stage = Stage::Start;
    body.clear();
    hasText = false;
    tooLong = false;
  };
  const auto readTiming = [&](QByteArrayView line) {
    const std::optional<std::pair<double, double>> t = parseTimingLine(QString::fromUtf8(line));
    // A broken timing line, or one with times out of range, drops its block.
    if (!t || !withinRange(t->first) || !withinRange(t->second)) {
      stage = Stage::Skip;
      return;
    }
    timing = *t;
    stage = Stage::Text;
  };

  LineReader lines(text);
  QByteArrayView line;
  while (lines.next(&line)) {
    if (line.isEmpty()) {
      endBlock();
      continue;
    }
    switch (stage) {
      case Stage::Start: {
        // White space before a block's first word belongs to no line that counts.
        const QByteArrayView content = leftTrimmed(line);
        if (content.isEmpty()) break;
        if (isVTT && startsWithVttBlockWord(content)) {
          stage = Stage::Skip;
        } else if (content.contains("-->")) {
          readTiming(content);
        } else {
          stage = Stage::BeforeTiming;
        }
        break;
      }
      case Stage::BeforeTiming:
        if (line.contains("-->")) readTiming(line);
        break;
      case Stage::Text: {
        if (tooLong) break;
        const qsizetype added = (hasText ? 1 : 0) + line.size();
        if (body.size() + added > kMaxCueTextBytes) {
          tooLong = true;
          body = QByteArray();
          break;
        }
        if (hasText) body.append(' ');
        body.append(line);
        hasText = true;
        break;
      }
      case Stage::Skip:
        break;
    }
  }
  endBlock();
  if (report) report->oversizedCues += oversized;
  if (cues.isEmpty()) throw ParseError(ParseError::Kind::emptyFile);
  return cues;
}

// TEXT's UTF-8 without a leading byte-order mark.
QByteArrayView withoutByteOrderMark(QByteArrayView text) {
  return text.startsWith("\xEF\xBB\xBF") ? text.sliced(3) : text;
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
    case Kind::tooManyCues:
      return timedImportLimitMessage(TimedImportItems::cues);
  }
  return {};
}

QList<SubtitleCue> parseSRT(QStringView text) { return parseBlocks(withoutByteOrderMark(text.toUtf8()), false, nullptr); }

QList<SubtitleCue> parseVTT(QStringView text) { return parseBlocks(withoutByteOrderMark(text.toUtf8()), true, nullptr); }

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
      if (withinRange(cue.startTime) && withinRange(cue.endTime)) appendCue(cues, std::move(cue));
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

QList<SubtitleCue> parseFile(const QByteArray& bytes, QStringView extension, ParseReport* report) {
  if (extension == u"json") return parseTTSMeta(bytes);
  if (extension != u"srt" && extension != u"vtt") throw ParseError(ParseError::Kind::unrecognizedFormat);
  // The bytes are read where they lie: a whole file as UTF-16 would take twice its size again.
  if (!bytes.isValidUtf8()) throw ParseError(ParseError::Kind::notUtf8);
  return parseBlocks(withoutByteOrderMark(bytes), extension == u"vtt", report);
}

}  // namespace tovalen::SubtitleParser
