/*
 * Decides which grapheme clusters count as emoji, and tests or filters a text by that. The text is
 * split with Qt's boundary finder and each cluster goes to one classifier, which decodes it to
 * scalars and looks at their ICU Unicode properties. The last character takes another path: ICU's
 * own break iterator finds it from the end, with no classification. No state is kept between
 * calls.
 */
#include "ui/editor/state/emoji_text.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <memory>
#include <vector>

namespace tovalen {

namespace {

constexpr char32_t kVariationSelector16 = 0xFE0F;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kCombiningKeycap = 0x20E3;

/// The scalars of TEXT, or nothing when it holds an unpaired surrogate.
std::optional<std::vector<char32_t>> scalars(const QString& text) {
  std::vector<char32_t> out;
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    char32_t c = units[i];
    // A valid pair gives one scalar and moves on by two units: D83D DE00 becomes 1F600. A high
    // surrogate at the very end, or without a low one after it, takes the other branch and voids
    // the whole result.
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
      c = QChar::surrogateToUcs4(units[i], units[i + 1]);
      i += 2;
    } else {
      ++i;
      if (QChar::isSurrogate(c)) return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property); }
bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

/// The characters of TEXT (grapheme clusters), in order.
QStringList characters(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype from = 0;
  while (finder.toNextBoundary() >= 0) {
    const qsizetype to = finder.position();
    if (to > from) out.append(text.mid(from, to - from));
    from = to;
  }
  return out;
}

}  // namespace

bool isEmojiCharacter(const QString& character) {
  const std::optional<std::vector<char32_t>> s = scalars(character);
  if (!s || s->empty()) return false;
  // A keycap: a digit, "#" or "*", the optional variation selector, the combining keycap.
  const char32_t first = s->front();
  // These bases are plain ASCII, so they are settled here: a bare "5" has one scalar and fails
  // both length tests, and the loop below never sees it.
  const bool keycapBase = (first >= '0' && first <= '9') || first == '#' || first == '*';
  if (keycapBase) {
    return (s->size() == 2 && (*s)[1] == kCombiningKeycap) ||
           (s->size() == 3 && (*s)[1] == kVariationSelector16 && (*s)[2] == kCombiningKeycap);
  }
  // A flag: two regional indicators.
  if (s->size() == 2 && has((*s)[0], UCHAR_REGIONAL_INDICATOR) && has((*s)[1], UCHAR_REGIONAL_INDICATOR)) return true;
  // Joiners, selectors, modifiers and tags are allowed but don't set this flag, so a cluster made
  // only of them is not an emoji.
  bool pictographic = false;
  for (char32_t c : *s) {
    if (c < 0x80) return false;  // no ASCII inside an emoji sequence (keycaps are handled above)
    if (has(c, UCHAR_EXTENDED_PICTOGRAPHIC)) {
      pictographic = true;
    } else if (!(c == kVariationSelector16 || c == kZeroWidthJoiner || has(c, UCHAR_EMOJI_MODIFIER) || isTag(c))) {
      return false;
    }
  }
  return pictographic;
}

bool containsNonEmojiScalar(const QString& text) {
  if (!scalars(text)) return true;
  for (const QString& character : characters(text))
    if (!isEmojiCharacter(character)) return true;
  return false;
}

QStringList emojiCharacters(const QString& text) {
  QStringList out;
  for (const QString& character : characters(text))
    if (isEmojiCharacter(character)) out.append(character);
  return out;
}

std::optional<QString> lastCharacter(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads the text's own buffer without copying it, so the text must outlive the iterator. The
  // deleter closes the iterator on every return.
  std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> it(
      ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()),
                &status),
      ubrk_close);
  // Without an iterator the answer falls back to the last UTF-16 unit.
  if (U_FAILURE(status) || !it) return text.right(1);
  // The last boundary is the text's end, and the one before it starts the last cluster. For "a"
  // and a two-unit emoji that is 3 and 1, so two units are cut from index 1.
  const int32_t end = ubrk_last(it.get());
  const int32_t start = ubrk_preceding(it.get(), end);
  if (start == UBRK_DONE) return text;
  return text.mid(start, end - start);
}

}  // namespace tovalen
