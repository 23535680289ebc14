// Timed text: subtitle cues and the readers of the three timed-text files the editor imports,
// SubRip (".srt"), WebVTT (".vtt") and the JSON transcript a companion recorder writes beside its
// audio (".tts.json").
//
// The readers only read; nothing here writes these formats. They take the file's bytes (or its
// text) and give the cues in file order: nothing is sorted, merged or de-duplicated. Malformed
// blocks are skipped silently, cues whose text is longer than kMaxCueTextBytes are skipped and
// counted; a file from which no cue can be read fails with ParseError::emptyFile, one with more
// cues than a timed import takes (kMaxTimedImportEntries) with ParseError::tooManyCues as soon as
// the reader meets the first cue past the limit. SubRip and WebVTT
// are read line by line in one pass over the UTF-8 bytes, so time and memory grow linearly with
// the file; a line ends at LF, CR LF, CR CR LF or a CR alone.
//
// Everything here reads text from outside, so it is written to be safe on any input: numbers are
// read without looking at the locale, markup is removed by a linear scan (a backtracking regular
// expression can exhaust the stack on a long run of "<"), text must be valid UTF-8, and a cue
// whose times are not finite or lie beyond kMaxCueSeconds is dropped (such a time cannot be placed
// on a timeline of whole 1/600 s ticks).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tovalen {

/// A line of timed text, in seconds from the start of the media or timeline it belongs to.
/// Nothing checks that the end is not before the start; consumers that need a length enforce it.
struct SubtitleCue {
  QString text;          ///< One line; line breaks of the source are joined with a blank.
  double startTime = 0;  ///< Where the cue begins, seconds.
  double endTime = 0;    ///< Where the cue ends, seconds.
};

}  // namespace tovalen

// A cue is moved by copying its bytes (as QString is), so long lists grow without copying texts.
Q_DECLARE_TYPEINFO(tovalen::SubtitleCue, Q_RELOCATABLE_TYPE);

namespace tovalen {
namespace SubtitleParser {

/// Cues with a start or end beyond this many seconds (about 115 days) either way are dropped.
inline constexpr double kMaxCueSeconds = 1e7;
/// Cues whose text, as written (markup and line breaks included), is longer than this many bytes
/// of UTF-8 are skipped: no caption holds that much, and a file without blank lines would
/// otherwise become one cue of its whole length.
inline constexpr qsizetype kMaxCueTextBytes = 64 * 1024;

/// What a reader skipped that its caller may want to report.
struct ParseReport {
  qsizetype oversizedCues = 0;  ///< cues skipped for text longer than kMaxCueTextBytes
};

/// Why a timed-text file gives no cues.
class ParseError : public std::runtime_error {
 public:
  enum class Kind {
    emptyFile,           ///< no cue could be read
    unrecognizedFormat,  ///< an extension other than "srt", "vtt" and "json"
    notUtf8,             ///< a text file whose bytes are not valid UTF-8
    tooManyCues,         ///< more cues than one import takes (kMaxTimedImportEntries)
  };
  explicit ParseError(Kind kind);
  Kind kind() const { return kind_; }
  /// The user-readable description of KIND.
  static QString descriptionOf(Kind kind);
  QString description() const { return descriptionOf(kind_); }

 private:
  Kind kind_;
};

/// The cues of a SubRip file's whole TEXT; throws ParseError(emptyFile) when there are none.
/// Every reader throws ParseError(tooManyCues) for more than kMaxTimedImportEntries cues.
QList<SubtitleCue> parseSRT(QStringView text);
/// The cues of a WebVTT file's whole TEXT (header, NOTE, STYLE and REGION blocks dropped);
/// throws ParseError(emptyFile) when there are none.
QList<SubtitleCue> parseVTT(QStringView text);
/// The cues of a transcript's raw BYTES: one JSON object whose "segments" array holds objects
/// with a string "text" and the numbers "startTime" and "duration". Text is kept as written.
/// Throws the JSON reader's JsonCodingError for anything else, ParseError(emptyFile) for an
/// empty array (or one whose every segment has times out of range).
QList<SubtitleCue> parseTTSMeta(const QByteArray& bytes);

/// "START --> END[ settings]" as (start, end) seconds; nothing for any other line.
std::optional<std::pair<double, double>> parseTimingLine(QStringView line);
/// "[h:]m:s[.fraction]" (comma or point) as seconds; nothing when malformed or not finite.
std::optional<double> parseTimestamp(QStringView text);
/// TEXT without markup tags ("<...>") and with "&amp;", "&lt;", "&gt;", "&nbsp;" and "&#39;"
/// replaced, in that order.
QString stripTags(QStringView text);

/// BYTES as strict UTF-8 (a leading byte-order mark dropped); nothing when any byte sequence is
/// not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

/// The cues of a file's BYTES, read by the parser its lower-cased EXTENSION names ("srt", "vtt",
/// "json"); throws ParseError (unrecognizedFormat, notUtf8, emptyFile, tooManyCues) or the JSON
/// reader's error.
/// REPORT, when given, counts what was skipped (also when ParseError::emptyFile is thrown).
QList<SubtitleCue> parseFile(const QByteArray& bytes, QStringView extension, ParseReport* report = nullptr);

}  // namespace SubtitleParser
}  // namespace tovalen
