/*
 * Turns a prompt into the fixed row of 77 ids that a CLIP text encoder takes. Loading fills the
 * vocabulary and the merge ranks, and has to succeed before encoding, because the start and end
 * ids come from the vocabulary. Encoding cleans the text, cuts it into words, rewrites each word's
 * UTF-8 bytes as printable code points, merges those into pieces by rank and looks the pieces up.
 * Encoding changes none of the loaded tables.
 */
#include "clip_tokenizer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <limits>

namespace tovalen::ml {

namespace {

constexpr qint64 kMaxTokenizerFileBytes = 64ll * 1024 * 1024;
const QString kStartToken = QStringLiteral("<|startoftext|>");
const QString kEndToken = QStringLiteral("<|endoftext|>");
const QString kWordEnd = QStringLiteral("</w>");

// The size is tested before the read, so an oversized file is never pulled into memory. The bytes
// are untouched on failure, and error may be null.
bool readTokenizerFile(const QString& path, QByteArray* bytes, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  if (file.size() > kMaxTokenizerFileBytes) {
    if (error) *error = QStringLiteral("%1 is too large for a tokenizer file.").arg(path);
    return false;
  }
  *bytes = file.readAll();
  return true;
}

enum class ClipCharKind { Space, Letter, Number, Other };

// Combining marks are neither letters nor numbers to Qt, so they count as Other and end a run of
// letters.
ClipCharKind clipKindOf(char32_t c) {
  if (QChar::isSpace(c)) return ClipCharKind::Space;
  if (QChar::isLetter(c)) return ClipCharKind::Letter;
  if (QChar::isNumber(c)) return ClipCharKind::Number;
  return ClipCharKind::Other;
}

// The words of cleaned TEXT as CLIP's pattern finds them: the two special tokens, the
// contractions 's 't 're 've 'm 'll 'd, runs of letters, single digits, runs of other symbols.
QStringList clipWords(const QList<uint>& text) {
  static const std::array<QString, 7> contractions = {
      QStringLiteral("'s"), QStringLiteral("'t"), QStringLiteral("'re"), QStringLiteral("'ve"),
      QStringLiteral("'m"), QStringLiteral("'ll"), QStringLiteral("'d")};
  QStringList words;
  qsizetype i = 0;
  const qsizetype n = text.size();
  // Compares code points, not UTF-16 units. The length test comes first, so a token that would run
  // past the end of the text simply does not match.
  auto codePointsAt = [&](qsizetype from, const QString& token) {
    const QList<uint> tokenPoints = token.toUcs4();
    if (from + tokenPoints.size() > n) return false;
    for (qsizetype k = 0; k < tokenPoints.size(); ++k)
      if (text[from + k] != tokenPoints[k]) return false;
    return true;
  };
  while (i < n) {
    const char32_t c = text[i];
    const ClipCharKind kind = clipKindOf(c);
    if (kind == ClipCharKind::Space) {
      ++i;
      continue;
    }
    bool matched = false;
    // The special tokens must be tried before the character kinds; otherwise "<|endoftext|>" would
    // fall apart into "<|", "endoftext" and "|>".
    for (const QString& special : {kStartToken, kEndToken}) {
      if (codePointsAt(i, special)) {
        words << special;
        i += special.toUcs4().size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (c == U'\'') {
      // No contraction is a prefix of another, so their order does not matter. They match wherever
      // a word begins with an apostrophe: "'dog" gives "'d" and "og".
      for (const QString& contraction : contractions) {
        if (codePointsAt(i, contraction)) {
          words << contraction;
          i += contraction.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    // A number matches neither loop below and stays one code point long, so "abc12!?" gives "abc",
    // "1", "2" and "!?".
    qsizetype j = i + 1;
    if (kind == ClipCharKind::Letter) {
      while (j < n && clipKindOf(text[j]) == ClipCharKind::Letter) ++j;
    } else if (kind == ClipCharKind::Other) {
      while (j < n && clipKindOf(text[j]) == ClipCharKind::Other) ++j;
    }
    words << QString::fromUcs4(reinterpret_cast<const char32_t*>(text.data() + i), j - i);
    i = j;
  }
  return words;
}

}  // namespace

const std::array<char32_t, 256>& ClipTokenizer::byteAlphabet() {
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    std::array<bool, 256> direct{};
    for (int b = '!'; b <= '~'; ++b) direct[b] = true;
    for (int b = 0xA1; b <= 0xAC; ++b) direct[b] = true;
    for (int b = 0xAE; b <= 0xFF; ++b) direct[b] = true;
    // 188 bytes stand for themselves and the other 68 take 256 to 323 in byte order: byte 0
    // becomes 256, the space (32) becomes 288 and 0xAD, the last, becomes 323.
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) t[b] = direct[b] ? char32_t(b) : next++;
    return t;
  }();
  return table;
}

bool ClipTokenizer::load(const QString& vocabPath, const QString& mergesPath, QString* error) {
  vocab_.clear();
  mergeRanks_.clear();
  QByteArray vocabBytes;
  QByteArray mergesBytes;
  if (!readTokenizerFile(vocabPath, &vocabBytes, error) || !readTokenizerFile(mergesPath, &mergesBytes, error))
    return false;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(vocabBytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    if (error) *error = QStringLiteral("The vocabulary %1 is not a JSON object.").arg(vocabPath);
    return false;
  }
  const QJsonObject object = doc.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The range is tested before the cast to an integer, which is undefined for a double that does
    // not fit. Comparing with the cast value then refuses fractions such as 1.5.
    const double id = it.value().toDouble(-1);
    if (!it.value().isDouble() || id < 0 || id > double(std::numeric_limits<std::int32_t>::max()) ||
        id != double(std::int64_t(id))) {
      if (error) *error = QStringLiteral("The vocabulary %1 has an entry without a valid id.").arg(vocabPath);
      return false;
    }
    vocab_.insert(it.key(), std::int64_t(id));
  }
  const QStringList lines = QString::fromUtf8(mergesBytes).split(QLatin1Char('\n'));
  int rank = 0;
  for (qsizetype k = 0; k < lines.size(); ++k) {
    QString line = lines[k];
    // A carriage return left in place would become part of the right-hand piece, and the merge
    // would never match.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty() || (k == 0 && line.startsWith(QLatin1String("#version")))) continue;
    const QStringList pair = line.split(QLatin1Char(' '));
    if (pair.size() != 2 || pair[0].isEmpty() || pair[1].isEmpty()) {
      if (error) *error = QStringLiteral("Line %1 of %2 is not a merge.").arg(k + 1).arg(mergesPath);
      return false;
    }
    // The whole line is the key, in the "left right" form that bpe() builds. A repeated pair keeps
    // its first, better rank, yet still uses up a number, so later ranks follow the line order.
    if (!mergeRanks_.contains(line)) mergeRanks_.insert(line, rank);
    ++rank;
  }
  start_ = idOf(kStartToken);
  end_ = idOf(kEndToken);
  if (start_ < 0 || end_ < 0) {
    if (error) *error = QStringLiteral("The vocabulary %1 lacks the start or end token.").arg(vocabPath);
    return false;
  }
  return true;
}

// Repeatedly joins the neighbouring pair of lowest rank until no known pair is left. With "l o" at
// rank 0 and "lo w</w>" at rank 1, "low" goes from l, o, w</w> to lo, w</w> and then to low</w>.
// Each round removes at least one part, so the loop ends.
QStringList ClipTokenizer::bpe(const QString& word) const {
  QStringList parts;
  const QList<uint> points = word.toUcs4();
  for (uint p : points) parts << QString::fromUcs4(reinterpret_cast<const char32_t*>(&p), 1);
  if (parts.isEmpty()) return parts;
  parts.last() += kWordEnd;
  while (parts.size() > 1) {
    int best = std::numeric_limits<int>::max();
    qsizetype bestAt = -1;
    for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
      const auto it = mergeRanks_.constFind(parts[k] + QLatin1Char(' ') + parts[k + 1]);
      if (it != mergeRanks_.constEnd() && *it < best) {
        best = *it;
        bestAt = k;
      }
    }
    if (bestAt < 0) break;
    // Merge every occurrence of the best pair, left to right, as CLIP does.
    const QString left = parts[bestAt];
    const QString right = parts[bestAt + 1];
    QStringList merged;
    for (qsizetype k = 0; k < parts.size(); ++k) {
      // Skipping the right half keeps matches from overlapping: for the pair a, a the parts a, a,
      // a, b</w> become aa, a, b</w>.
      if (k + 1 < parts.size() && parts[k] == left && parts[k + 1] == right) {
        merged << left + right;
        ++k;
      } else {
        merged << parts[k];
      }
    }
    parts = merged;
  }
  return parts;
}

std::vector<std::int64_t> ClipTokenizer::encode(const QString& text, std::int64_t pad) const {
  const QString cleaned = text.simplified().toLower();
  std::vector<std::int64_t> ids{start_};
  const auto& alphabet = byteAlphabet();
  // Two of the 77 places are kept for the start and end tokens, which leaves 75. Long text is cut
  // there, possibly inside a word; empty text gives start, end and 75 pads.
  const std::size_t textRoom = kContextLength - 2;
  for (const QString& word : clipWords(cleaned.toUcs4())) {
    if (ids.size() - 1 >= textRoom) break;
    QString mapped;
    // Special tokens skip the byte mapping and the merging, which would add "</w>" and so miss
    // their vocabulary entry.
    if (word == kStartToken || word == kEndToken) {
      ids.push_back(idOf(word));
      continue;
    }
    for (unsigned char byte : word.toUtf8()) {
      const char32_t c = alphabet[byte];
      mapped += QString::fromUcs4(&c, 1);
    }
    for (const QString& piece : bpe(mapped)) {
      if (ids.size() - 1 >= textRoom) break;
      // A piece the vocabulary lacks is given the end token's id.
      ids.push_back(vocab_.value(piece, end_));
    }
  }
  ids.push_back(end_);
  while (ids.size() < std::size_t(kContextLength)) ids.push_back(pad);
  return ids;
}

}  // namespace tovalen::ml
