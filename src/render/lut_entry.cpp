/*
 * Turns the text of a ".cube" file into an immutable table. The file reader hands its bytes to the
 * text parser, which cuts them into lines and pieces, collects the rows and checks their count
 * against the size only at the end, so the size line may come after the rows. Failures go through
 * one helper that sets the reason and returns null. The finished entry owns the values and builds
 * its YUV variants on demand under a lock.
 */
#include "render/lut_entry.h"

#include "platform/system/regular_file.h"

#include <QStringDecoder>
#include <QStringView>

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace tovalen {

namespace {

constexpr int64_t kMaxDimension = image::ColorCube::kMaxDimension;
constexpr int64_t kMaxRows = kMaxDimension * kMaxDimension * kMaxDimension;

bool isLineBreak(QChar q) {
  const char16_t c = q.unicode();
  // Line feed to carriage return, next line, and the two Unicode separators. A CR LF pair gives an
  // extra empty line, which the parser skips.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A tab or a space separator of any width.
bool isBlank(QChar q) {
  const char16_t c = q.unicode();
  return c == '\t' || c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

QStringView trimmed(QStringView s) {
  while (!s.isEmpty() && isBlank(s.front())) s = s.mid(1);
  while (!s.isEmpty() && isBlank(s.back())) s.chop(1);
  return s;
}

// The pieces of LINE between blanks, empty ones left out.
template <typename Piece>
void forEachPiece(QStringView line, Piece&& piece) {
  qsizetype start = 0;
  // Runs one step past the end so that the last piece is handed over too; the size test comes
  // first and keeps line[i] in range.
  for (qsizetype i = 0; i <= line.size(); ++i) {
    if (i < line.size() && !isBlank(line[i])) continue;
    if (i > start) piece(line.mid(start, i - start));
    start = i + 1;
  }
}

// PIECE as plain ASCII, with one leading '+' dropped when a digit or a point follows it (the
// conversions below take a sign only as '-'); nothing when PIECE holds anything else.
std::optional<std::string> numberText(QStringView piece) {
  std::string text;
  text.reserve(size_t(piece.size()));
  for (QChar c : piece) {
    if (c.unicode() > 127) return std::nullopt;
    text.push_back(char(c.unicode()));
  }
  // "+.5" becomes ".5", while "+-5" keeps its plus and is then refused by from_chars.
  if (text.size() > 1 && text[0] == '+' && (std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.'))
    text.erase(0, 1);
  return text;
}

// The whole of PIECE as a finite float, read without regard to the locale.
std::optional<float> parseFloat(QStringView piece) {
  const std::optional<std::string> text = numberText(piece);
  if (!text || text->empty()) return std::nullopt;
  float value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value, std::chars_format::general);
  // The end check refuses "1.0abc", where from_chars stops early, and the finite check refuses
  // "inf" and "nan", which it accepts.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole of PIECE as a decimal 64-bit integer with an optional sign.
std::optional<int64_t> parseInteger(QStringView piece) {
  const std::optional<std::string> text = numberText(piece);
  if (!text || text->empty() || text->front() == '+') return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::shared_ptr<const LUTEntry> refuse(QString* problem, const QString& why) {
  if (problem) *problem = why;
  return nullptr;
}

}  // namespace

// Members are initialised in the order the class declares them, so values_ must stay ahead of
// cubeData and cube_, which refer to it. The range test stands before the multiplication, so a
// huge dimension is never cubed. A dimension out of range or a wrong value count leaves a default
// cube.
LUTEntry::LUTEntry(int64_t dimension_, std::vector<float> cubeData_)
    : dimension(dimension_),
      values_(std::make_shared<const std::vector<float>>(std::move(cubeData_))),
      cubeData(*values_),
      cube_(dimension_ >= 1 && dimension_ <= kMaxDimension && cubeData.size() == size_t(dimension_ * dimension_ * dimension_ * 4)
                ? image::ColorCube(int(dimension_), cubeData.data(), values_)
                : image::ColorCube()) {}

std::shared_ptr<const image::YuvColorCube> LUTEntry::yuvCube(image::YuvCoding input, image::YuvCoding output) const {
  // Numbers a coding 0 to 3, so a pair gets a slot from 0 to 15. For example, BT709 without full
  // range (2) in and another matrix with full range (1) out give 4 * 2 + 1 = 9.
  const auto slot = [](image::YuvCoding c) { return (c.matrix == image::YuvMatrix::BT709 ? 2 : 0) + (c.fullRange ? 1 : 0); };
  std::shared_ptr<const image::YuvColorCube>& kept = yuvCubes_[size_t(4 * slot(input) + slot(output))];
  std::lock_guard lock(yuvMutex_);
  // Made under the lock: a few milliseconds, once, and two frames asking at once want the same.
  if (!kept) kept = std::make_shared<const image::YuvColorCube>(cube_, input, output);
  return kept;
}

std::shared_ptr<const LUTEntry> parseCubeData(const QByteArray& bytes, QString* problem) {
  // Stateless makes an incomplete sequence at the end of the bytes an error instead of holding it
  // back for more input.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return refuse(problem, QStringLiteral("it is not UTF-8 text"));

  int64_t size = 0;
  std::vector<float> values;
  int64_t rows = 0;
  const QStringView all(text);
  qsizetype start = 0;
  // The extra step at i == size closes a last line that has no line break.
  for (qsizetype i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !isLineBreak(all[i])) continue;
    const QStringView line = trimmed(all.mid(start, i - start));
    start = i + 1;
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u"LUT_3D_SIZE", Qt::CaseInsensitive)) {
      int piece = 0;
      forEachPiece(line, [&](QStringView p) {
        // Piece 0 is the keyword itself; only the piece right after it is read as the size.
        if (piece++ != 1) return;
        if (const std::optional<int64_t> n = parseInteger(p)) size = *n;
      });
      continue;
    }
    if (line.startsWith(u"DOMAIN_", Qt::CaseInsensitive) || line.startsWith(u"TITLE", Qt::CaseInsensitive)) continue;
    float row[3];
    int numbers = 0;
    // Pieces that are not numbers are passed over without ending the row: "0.1 x 0.2 0.3" gives
    // 0.1, 0.2, 0.3.
    forEachPiece(line, [&](QStringView p) {
      if (numbers >= 3) return;
      if (const std::optional<float> v = parseFloat(p)) row[numbers++] = *v;
    });
    // Also drops unknown keyword lines with fewer than three numbers.
    if (numbers < 3) continue;
    // More rows than the largest table has can never match its size.
    if (++rows > kMaxRows) return refuse(problem, QStringLiteral("it has more rows than a table of %1 points").arg(kMaxDimension));
    // The fourth float fills the entry up to the four that LUTEntry expects.
    values.insert(values.end(), {row[0], row[1], row[2], 1.0f});
  }
  // Both bounds are checked before the size is cubed below, which keeps the product within
  // kMaxRows. A size of 2 needs 8 rows, held as 32 floats.
  if (size < 1) return refuse(problem, QStringLiteral("it has no valid LUT_3D_SIZE"));
  if (size > kMaxDimension)
    return refuse(problem, QStringLiteral("its size %1 is above %2").arg(size).arg(kMaxDimension));
  if (rows != size * size * size)
    return refuse(problem, QStringLiteral("it has %1 rows where size %2 needs %3").arg(rows).arg(size).arg(size * size * size));
  return std::make_shared<const LUTEntry>(size, std::move(values));
}

std::shared_ptr<const LUTEntry> parseCubeFile(const QUrl& url, QString* problem) {
  if (!url.isLocalFile()) return refuse(problem, QStringLiteral("it is not a local file"));
  QByteArray bytes;
  if (const std::optional<QString> error = RegularFile::read(url.toLocalFile(), kMaxCubeFileBytes, &bytes))
    return refuse(problem, *error);
  std::shared_ptr<const LUTEntry> entry = parseCubeData(bytes, problem);
  // The parser knows only bytes, so the path is put before its reason here; an error from reading
  // is passed on unchanged.
  if (!entry && problem) *problem = url.toLocalFile() + QStringLiteral(": ") + *problem;
  return entry;
}

}  // namespace tovalen
