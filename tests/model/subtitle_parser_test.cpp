// The timed-text readers: SubRip, WebVTT and JSON transcripts, with ffprobe's own subtitle
// demuxers as a second opinion on the times of well-formed files.
#include "model/json_coding.h"
#include "model/subtitle_parser.h"
#include "model/timed_import_limit.h"

#include "support/media_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Lets GoogleTest print a QString readably when a check fails. It stands in the global namespace
// because argument-dependent lookup searches there for a QString; inside tovalen it would not be
// found.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tovalen {
namespace {

using namespace SubtitleParser;

// An expected cue: UTF-8 text, and times in seconds.
struct Cue {
  const char* text;
  double start;
  double end;
};

// The cues of TEXT, or the ParseError kind thrown instead.
struct Outcome {
  // Stays empty when the parser throws, since the assignment is then never reached.
  QList<SubtitleCue> cues;
  std::optional<ParseError::Kind> error;
};

// Turns a ParseError into a value, so that cases that read and cases that fail can share one
// table. Other exceptions pass through and fail the test.
Outcome parseWith(QList<SubtitleCue> (*parse)(QStringView), const QString& text) {
  Outcome o;
  try {
    o.cues = parse(text);
  } catch (const ParseError& e) {
    o.error = e.kind();
  }
  return o;
}

void expectCues(const Outcome& o, const std::vector<Cue>& want, const char* name) {
  SCOPED_TRACE(name);
  // No expected cues means that the parser must throw emptyFile; returning an empty list without
  // an error does not pass.
  if (want.empty()) {
    EXPECT_EQ(o.error, ParseError::Kind::emptyFile);
    EXPECT_TRUE(o.cues.isEmpty());
    return;
  }
  ASSERT_FALSE(o.error.has_value());
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the caller goes on with
  // its next case.
  ASSERT_EQ(o.cues.size(), qsizetype(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(o.cues[qsizetype(i)].text, QString::fromUtf8(want[i].text)) << "cue " << i;
    // Allows a few units in the last place, because the times are sums of scaled fields:
    // 1:02:03,25 is 3600 + 120 + 3.25 = 3723.25.
    EXPECT_DOUBLE_EQ(o.cues[qsizetype(i)].startTime, want[i].start) << "cue " << i;
    EXPECT_DOUBLE_EQ(o.cues[qsizetype(i)].endTime, want[i].end) << "cue " << i;
  }
}

// Line breaks inside a cue become one blank each and the blanks around them stay: "A", a line of
// three blanks and "B" give five blanks between the letters. Only an entirely empty line ends a
// block. A block with a bad timing line, or with no text left once tags are gone, is dropped
// without harming its neighbours. An end before the start, or a negative time ("-1:00" is -60), is
// kept as written.
TEST(SubtitleParserTest, ReadsSubRipFiles) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Cue> cues;  // empty: the file gives none
  } cases[] = {
      {"counters and CR LF line ends",
       "1\r\n00:00:01,000 --> 00:00:02,500\r\nOne\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\n\r\n"
       "3\r\n00:00:05,000 --> 00:00:06,000\r\nThree\r\n",
       {{"One", 1, 2.5}, {"Two", 3, 4}, {"Three", 5, 6}}},
      {"carriage returns alone end lines", "1\r00:00:01,000 --> 00:00:02,000\rOne\r\r2\r00:00:03,000 --> 00:00:04,000\rTwo\r",
       {{"One", 1, 2}, {"Two", 3, 4}}},
      {"CR CR LF is one line end",
       "1\r\r\n00:00:01,000 --> 00:00:02,000\r\r\nOne\r\r\nline\r\r\n\r\r\n2\r\r\n00:00:03,000 --> 00:00:04,000\r\r\nTwo\r\r\n",
       {{"One line", 1, 2}, {"Two", 3, 4}}},
      {"CR and CR LF mixed after a byte-order mark",
       "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\n\r\n2\r00:00:03,000 --> 00:00:04,000\rTwo\r\r"
       "3\n00:00:05,000 --> 00:00:06,000\nThree\n",
       {{"One", 1, 2}, {"Two", 3, 4}, {"Three", 5, 6}}},
      {"comma or point, missing hours, a short fraction",
       "1\n00:00:01.250 --> 00:00:02,750\nA\n\n2\n00:03,5 --> 1:02:03,25\nB\n", {{"A", 1.25, 2.75}, {"B", 3.5, 3723.25}}},
      {"multi-line text with tags and entities",
       "1\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i>\n<b>world</b>\n\n2\n00:00:03,000 --> 00:00:04,000\n"
       "Tom &amp; Jerry &lt;b&gt; &amp;lt; it&#39;s&nbsp;on\n\n3\n00:00:05,000 --> 00:00:06,000\n<font color=\"red\">a < b\n",
       {{"Hello world", 1, 2}, {"Tom & Jerry <b> < it's on", 3, 4}, {"a < b", 5, 6}}},
      {"inner trailing blanks kept, ends trimmed", "1\n00:00:01,000 --> 00:00:02,000\n  Hello \nworld  \n",
       {{"Hello  world", 1, 2}}},
      {"a blank-only line does not end a block", "1\n00:00:01,000 --> 00:00:02,000\nA\n   \nB\n", {{"A     B", 1, 2}}},
      {"empty and tag-only cues skipped",
       "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n2\n00:00:03,000 --> 00:00:04,000\n\n3\n00:00:05,000 --> "
       "00:00:06,000\nKept\n",
       {{"Kept", 5, 6}}},
      {"broken timing lines skip their block only",
       "1\n00:00:01,000-->00:00:02,000\nNo blanks\n\n2\n00:00:03,000 --> 00:00:04,000\tline:0\nTab\n\n"
       "3\n00:00:05,000 --> x\nBad end\n\n4\n00:00:07,000 --> 00:00:08,000\nGood\n\n5\nno arrow at all\n",
       {{"Good", 7, 8}}},
      {"only the first arrow line is the timing line",
       "1\n00:00:01-->00:00:02\n00:00:03,000 --> 00:00:04,000\nText\n", {}},
      {"end before start and negative times kept", "1\n00:00:05,000 --> 00:00:04,000\nBack\n\n2\n-1:00 --> 00:01\nNeg\n",
       {{"Back", 5, 4}, {"Neg", -60, 1}}},
      {"times not finite or out of range skipped",
       "1\n00:00:1e400 --> 00:00:02\nHuge\n\n2\n9999999:00:00,000 --> 9999999:00:01,000\nFar\n\n"
       "3\n00:00:inf --> 00:00:02\nInf\n\n4\n00:00:01 --> 00:00:02\nOK\n",
       {{"OK", 1, 2}}},
      {"a byte-order mark rides on the counter", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nBOM\n", {{"BOM", 1, 2}}},
      {"WebVTT blocks hold no timing line", "WEBVTT\n\nNOTE x\n\n00:01.000 --> 00:02.000\nCue\n", {{"Cue", 1, 2}}},
      {"empty file", "", {}},
  };
  // Every text is read twice, as decoded text by parseSRT and as raw bytes by parseFile, and both
  // must agree.
  for (const Case& c : cases) {
    expectCues(parseWith(parseSRT, QString::fromUtf8(c.text)), c.cues, c.name);
    // The file's bytes give the same cues.
    Outcome fromBytes;
    try {
      fromBytes.cues = parseFile(QByteArray(c.text), u"srt");
    } catch (const ParseError& e) {
      // emptyFile has to come out of parseFile as well, so the error is recorded for the same
      // comparison.
      fromBytes.error = e.kind();
    }
    expectCues(fromBytes, c.cues, c.name);
  }
}

TEST(SubtitleParserTest, CuesWithTooMuchTextAreSkippedAndCounted) {
  // Builds one block lasting from second N to N + 1. The seconds are written as "0" and one digit,
  // so N must stay at 8 or below.
  const auto cue = [](int n, const QByteArray& text) {
    return QByteArray::number(n) + "\n00:00:0" + QByteArray::number(n) + ",000 --> 00:00:0" + QByteArray::number(n + 1) +
           ",000\n" + text + "\n\n";
  };
  // The longest text still accepted. It is ASCII, so its byte count equals the character count
  // checked below.
  const QByteArray longest(kMaxCueTextBytes, 'a');
  // The limit counts the text as written, its line breaks as one byte each.
  const QByteArray file = cue(1, "first") + cue(2, longest) + cue(3, longest + "b") + cue(4, "x\n" + longest) +
                          cue(5, QByteArray(3 * kMaxCueTextBytes, 'c')) + cue(6, "last");
  ParseReport report;
  const QList<SubtitleCue> cues = parseFile(file, u"srt", &report);
  // Cues 1, 2 and 6 remain. Cue 3 is one byte over the limit, cue 4 two bytes over ("x" and its
  // line break), and cue 5 three times the limit, which makes the three that are reported.
  ASSERT_EQ(cues.size(), 3);
  EXPECT_EQ(cues[0].text, QStringLiteral("first"));
  EXPECT_EQ(cues[1].text.size(), kMaxCueTextBytes);
  EXPECT_EQ(cues[2].text, QStringLiteral("last"));
  EXPECT_EQ(report.oversizedCues, 3);

  // A file without blank lines is one block: its text is not made into one huge cue.
  ParseReport alone;
  // With its only cue dropped the file has none left, so the call throws. The report is filled in
  // all the same, which lets a caller tell this file from an empty one.
  EXPECT_THROW(parseFile("1\n00:00:01,000 --> 00:00:02,000\n" + QByteArray(200'000, 'z'), u"vtt", &alone), ParseError);
  EXPECT_EQ(alone.oversizedCues, 1);
}

// Every reader takes as many cues as one import does and stops at the first cue past that,
// counting only the cues it keeps (a broken block costs nothing).
TEST(SubtitleParserTest, ReadsAtMostTheCuesOfOneImport) {
  // Builds the same COUNT cues in each format. In the SubRip and WebVTT texts a broken block
  // follows every good one, so a reader that counted blocks instead of cues would reach the limit
  // at half of COUNT.
  const auto files = [](qsizetype count) {
    QByteArray srt, json = R"({"segments":[)";
    for (qsizetype i = 0; i < count; ++i) {
      srt += "00:00:01,000 --> 00:00:02,000\nx\n\nbroken --> block\nx\n\n";
      // The comma goes before every segment but the first, as JSON allows none after the last.
      json += QByteArray(i ? "," : "") + R"({"text":"x","startTime":1,"duration":1})";
    }
    return std::vector<std::pair<QByteArray, const char*>>{{srt, "srt"}, {"WEBVTT\n\n" + srt, "vtt"}, {json + "]}", "json"}};
  };
  // Exactly the limit must still read in full.
  for (const auto& [bytes, ext] : files(kMaxTimedImportEntries)) {
    EXPECT_EQ(parseFile(bytes, QString::fromLatin1(ext)).size(), kMaxTimedImportEntries) << ext;
  }
  // One cue more must fail the whole file; a list cut off at the limit would not pass.
  for (const auto& [bytes, ext] : files(kMaxTimedImportEntries + 1)) {
    // Stays empty if nothing is thrown, and the comparison after the try block then fails.
    std::optional<ParseError::Kind> error;
    try {
      parseFile(bytes, QString::fromLatin1(ext));
    } catch (const ParseError& e) {
      error = e.kind();
      EXPECT_EQ(e.description(), timedImportLimitMessage(TimedImportItems::cues));
    }
    EXPECT_EQ(error, ParseError::Kind::tooManyCues) << ext;
  }
  // Pins the wording itself, since the comparison above holds for any text that both sides share.
  // The number in the message also has to follow the limit if that changes.
  EXPECT_EQ(timedImportLimitMessage(TimedImportItems::cues),
            QStringLiteral("Too many cues to import: one import takes at most 25,000 cues, and a cue counts once more for "
                           "every other cue that starts or ends while it is shown."));
}

// A block is dropped whole when its first line starts with WEBVTT, NOTE, STYLE or REGION, even as
// the beginning of a longer word: "NOTES" takes its cue along. A cue directly under the header,
// with no empty line between, belongs to the header's block and is lost with it.
TEST(SubtitleParserTest, ReadsWebVttFiles) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Cue> cues;
  } cases[] = {
      {"header, note, style and region blocks dropped",
       "WEBVTT - Title\n\nNOTE a comment\nover lines\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r\n\n"
       "intro\n00:01.000 --> 00:04.000 align:start position:10%\n<v Bob>Hi</v>\n\n00:00:05.000 --> 00:00:06.000\nBye\n",
       {{"Hi", 1, 4}, {"Bye", 5, 6}}},
      {"a cue glued to the header goes with it", "WEBVTT\n00:01.000 --> 00:02.000\nLost\n\n00:03.000 --> 00:04.000\nKept\n",
       {{"Kept", 3, 4}}},
      {"a cue whose identifier starts with a dropped word goes too", "WEBVTT\n\nNOTES\n00:01.000 --> 00:02.000\nGone\n", {}},
      {"cue settings after a tab make the line invalid", "WEBVTT\n\n00:01.000 --> 00:02.000\talign:start\nTab\n", {}},
      {"CR LF and a byte-order mark", "\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nA\r\nB\r\n", {{"A B", 1, 2}}},
      {"header only", "WEBVTT\n\n", {}},
  };
  for (const Case& c : cases) {
    // parseVTT takes text, not bytes, so the case is decoded first. The ASSERT below makes it
    // valid to dereference the result.
    const std::optional<QString> text = decodeUtf8(QByteArray(c.text));
    ASSERT_TRUE(text.has_value()) << c.name;
    expectCues(parseWith(parseVTT, *text), c.cues, c.name);
  }
  // Read as SubRip, the first file gives the same cues: its extra blocks hold no timing line.
  expectCues(parseWith(parseSRT, QString::fromUtf8(cases[0].text)), cases[0].cues, "first file as SubRip");
}

TEST(SubtitleParserTest, ReadsTimestampsAndTimingLines) {
  // Two or three fields, each a decimal number that may exceed 59: "90:75" is 90 * 60 + 75 = 5475.
  // Exponents and bare fractions count as numbers, so "1e1:0" is 600 and ".5:.5" is 30 + 0.5. A
  // sign belongs to its own field only: "-1:30" is -60 + 30 = -30. Blanks around the stamp,
  // hexadecimal, inf, nan and full-width digits are refused.
  const struct {
    const char* text;
    std::optional<double> seconds;
  } stamps[] = {
      {"1:02:03,25", 3723.25}, {"01:02", 62},      {"00:00:01,5", 1.5},   {"00:01.000", 1},  {"+1:00", 60},
      {"-1:30", -30},          {"90:75", 5475},    {"100:00:00", 360000}, {"1e1:0", 600},   {".5:.5", 30.5},
      {"5", std::nullopt},     {"1:2:3:4", std::nullopt}, {"1:", std::nullopt}, {" 1:00", std::nullopt},
      {"1:00 ", std::nullopt}, {"1:inf", std::nullopt},   {"1:nan", std::nullopt}, {"0x1:00", std::nullopt},
      {"+-1:00", std::nullopt}, {"1:0e", std::nullopt},   {"１:00", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& s : stamps) {
    const std::optional<double> got = parseTimestamp(QString::fromUtf8(s.text));
    EXPECT_EQ(got.has_value(), s.seconds.has_value()) << s.text;
    // Values are compared only when both exist; the check above has already reported a mismatch.
    if (got && s.seconds) {
      EXPECT_DOUBLE_EQ(*got, *s.seconds) << s.text;
    }
  }
  // The arrow needs blanks around it, and the line's own ends are trimmed, including the wide
  // U+3000 blank. Whatever follows the end time after a blank is ignored, but a tab there becomes
  // part of the time and spoils it.
  const struct {
    const char* line;
    std::optional<std::pair<double, double>> timing;
  } lines[] = {
      {"00:01.000 --> 00:04.000 align:start", std::pair{1.0, 4.0}},
      {"\t00:01.000 -->  00:04.000\u3000", std::pair{1.0, 4.0}},
      {"00:00:01,000-->00:00:02,000", std::nullopt},
      {"00:01.000 --> 00:04.000\tline:0", std::nullopt},
      {"00:01.000 --> ", std::nullopt},
  };
  // Exact comparison is fine here, as the expected times are whole seconds.
  for (const auto& l : lines) EXPECT_EQ(parseTimingLine(QString::fromUtf8(l.line)), l.timing) << l.line;
}

TEST(SubtitleParserTest, StripsTagsInOneLinearPass) {
  // A tag runs from the first opener to the next closer, so an opener inside it is swallowed too.
  EXPECT_EQ(stripTags(u"a<b<c>d"), QStringLiteral("ad"));
  // "<<a>" is the tag; the second closer has no opener and stays as text.
  EXPECT_EQ(stripTags(u"<<a>>b"), QStringLiteral(">b"));
  EXPECT_EQ(stripTags(u"x < y"), QStringLiteral("x < y"));
  // The ampersand entity is decoded before the others, so "&amp;lt;" first becomes "&lt;" and then
  // "<". "&#38;" is not among the entities decoded and stays as written.
  EXPECT_EQ(stripTags(u"&amp;lt;&#38;"), QStringLiteral("<&#38;"));
  // A long run of openers (which a backtracking matcher recurses on) and a long tag.
  const QString openers(2'000'000, QLatin1Char('<'));
  // No closer follows, so nothing is a tag. Searching the rest of the text again from each opener
  // would take about two million million steps.
  EXPECT_EQ(stripTags(openers), openers);
  // The reverse: all the openers belong to one tag, closed by the single ">" near the end.
  EXPECT_EQ(stripTags(QLatin1Char('<') + openers + QStringLiteral(">x")), QStringLiteral("x"));
}

TEST(SubtitleParserTest, ReadsTranscripts) {
  // Four segments, two cues: the last two have times out of range. 1e300 + 1e300 is still a finite
  // number, while 1e308 + 1e308 overflows a double to infinity, so checking only for finite values
  // would let the first of them through.
  const QList<SubtitleCue> cues = parseTTSMeta(
      R"({"version":3,"segments":[{"text":" <i>Hi</i> ","startTime":1,"duration":1.5,"voice":"x"},)"
      R"({"text":"","startTime":2,"duration":0.5},{"text":"far","startTime":1e300,"duration":1e300},)"
      R"({"text":"sum","startTime":1e308,"duration":1e308}]})");
  ASSERT_EQ(cues.size(), 2);
  EXPECT_EQ(cues[0].text, QStringLiteral(" <i>Hi</i> "));  // neither trimmed nor stripped
  EXPECT_DOUBLE_EQ(cues[0].startTime, 1);
  EXPECT_DOUBLE_EQ(cues[0].endTime, 2.5);
  // Unlike a SubRip cue, a segment with empty text is kept. A null QString compares equal to an
  // empty one.
  EXPECT_EQ(cues[1].text, QString());
  EXPECT_DOUBLE_EQ(cues[1].startTime, 2);
  EXPECT_DOUBLE_EQ(cues[1].endTime, 2.5);

  // Well-formed but without segments: this is the "no cues" error, not a JSON error.
  EXPECT_THROW(parseTTSMeta(R"({"segments":[]})"), ParseError);
  // A missing key, a wrong type, a wrong root or invalid JSON refuses the whole transcript,
  // whereas a time out of range costs only its own segment.
  for (const char* bad : {R"({"segments":[{"text":"a","startTime":1}]})", R"({"segments":[{"text":"a","startTime":true,"duration":1}]})",
                          R"({"segments":[{"text":7,"startTime":1,"duration":1}]})", R"({"segs":[]})",
                          R"([{"text":"a","startTime":1,"duration":1}])", "not json", ""}) {
    EXPECT_THROW(parseTTSMeta(bad), JsonCodingError) << bad;
  }
}

TEST(SubtitleParserTest, ChoosesTheReaderAndDecodesStrictUtf8) {
  // Gives nullopt when the file reads. Only ParseError is caught, so a JSON error would escape and
  // fail the test.
  const auto errorOf = [](const QByteArray& bytes, const char* ext) -> std::optional<ParseError::Kind> {
    try {
      parseFile(bytes, QString::fromLatin1(ext));
    } catch (const ParseError& e) {
      return e.kind();
    }
    return std::nullopt;
  };
  const QByteArray srt = "1\n00:00:01,000 --> 00:00:02,000\nCaf\xC3\xA9\n";
  EXPECT_EQ(errorOf(srt, "srt"), std::nullopt);
  EXPECT_EQ(parseFile(srt, u"srt").at(0).text, QString::fromUtf8("Café"));
  // The extension alone picks the reader: the same valid SubRip bytes are refused under another
  // name, with no guess from the content.
  EXPECT_EQ(errorOf(srt, "txt"), ParseError::Kind::unrecognizedFormat);
  EXPECT_EQ(errorOf(srt, ""), ParseError::Kind::unrecognizedFormat);
  // In UTF-8 the byte E9 opens a three-byte sequence, but a line break follows it. The file must
  // be refused rather than read with a replacement character.
  EXPECT_EQ(errorOf("1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n", "srt"), ParseError::Kind::notUtf8);  // Latin-1
  // C0 AF would spell "/" in two bytes where one is enough.
  EXPECT_EQ(errorOf("WEBVTT\n\n00:01.000 --> 00:02.000\n\xC0\xAF\n", "vtt"), ParseError::Kind::notUtf8);  // overlong
  // ED A0 80 would be U+D800, half of a surrogate pair and not a character.
  EXPECT_EQ(errorOf("WEBVTT\n\n00:01.000 --> 00:02.000\n\xED\xA0\x80\n", "vtt"), ParseError::Kind::notUtf8);  // surrogate
  EXPECT_EQ(errorOf("WEBVTT\n\n", "vtt"), ParseError::Kind::emptyFile);
  // The caller passes only the last suffix, so a ".tts.json" file arrives here as "json".
  EXPECT_EQ(parseFile(R"({"segments":[{"text":"a","startTime":1,"duration":1}]})", u"json").size(), 1);
  EXPECT_EQ(ParseError::descriptionOf(ParseError::Kind::emptyFile),
            QStringLiteral("The subtitle file contains no parseable cues."));
  EXPECT_EQ(ParseError::descriptionOf(ParseError::Kind::unrecognizedFormat),
            QStringLiteral("File must be .srt, .vtt, or .tts.json."));
}

// ffprobe's SubRip and WebVTT demuxers read the same times from well-formed files (where they
// read "00:00:01,5" as 1.005 s and this reader as 1.5 s, the file is left out).
TEST(SubtitleParserTest, AgreesWithFfmpegOnWellFormedFiles) {
  if (!test::haveFfmpeg()) GTEST_SKIP() << "ffprobe is not installed";
  QTemporaryDir dir;
  const struct {
    const char* name;
    const char* text;
  } files[] = {
      {"a.srt",
       "1\r\n00:00:01,000 --> 00:00:02,500\r\nOne\r\n\r\n2\r\n00:00:03,250 --> 00:00:04,000\r\n<i>Two</i>\r\nlines\r\n\r\n"
       "3\r\n01:02:03,040 --> 01:02:05,960\r\nThree\r\n"},
      {"b.vtt",
       "WEBVTT - Title\n\nNOTE skip me\n\n1\n00:01.000 --> 00:04.000 align:start position:10%\nHi\n\n"
       "00:00:05.500 --> 00:00:06.125\nA\nB\n\nx\n12:34.567 --> 12:40.000\nLate\n"},
  };
  for (const auto& f : files) {
    const QString path = dir.filePath(QString::fromLatin1(f.name));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f.text);
    // Closed before ffprobe starts, so that the buffered bytes are in the file it opens.
    out.close();
    // Asks for one line per packet, "start,duration" in seconds; p=0 leaves out the section name
    // that would otherwise come first. In these files each cue is one packet.
    const QString csv = test::ffprobe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), path});
    const QStringList rows = csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The part after the last dot, "srt" or "vtt", which parseFile uses to choose its reader.
    const QString ext = QString::fromLatin1(f.name).section(QLatin1Char('.'), -1);
    const QList<SubtitleCue> cues = parseFile(QByteArray(f.text), ext);
    // Rows and cues are paired by index below, so the counts must match first.
    ASSERT_EQ(rows.size(), cues.size()) << f.name << "\n" << csv.toStdString();
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // Trimming removes a carriage return that may be left at the end of the row.
      const QStringList cols = rows[i].trimmed().split(QLatin1Char(','));
      ASSERT_GE(cols.size(), 2) << rows[i].toStdString();
      const double start = cols[0].toDouble();
      EXPECT_NEAR(cues[i].startTime, start, 1e-3) << f.name << " cue " << i;
      // ffprobe reports a duration, not an end, so the end is computed: the third cue of a.srt
      // starts at 3723.04 and lasts 2.92, which gives 3725.96, or 01:02:05,960. A millisecond of
      // tolerance covers the rounding of the printed decimals.
      EXPECT_NEAR(cues[i].endTime, start + cols[1].toDouble(), 1e-3) << f.name << " cue " << i;
    }
  }
}

}  // namespace
}  // namespace tovalen
