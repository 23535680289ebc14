#include "ui/editor/state/emoji_text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <memory>

namespace tovalen {

bool containsNonEmojiScalar(const QString& text) {
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    char32_t c = units[i];
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
      c = QChar::surrogateToUcs4(units[i], units[i + 1]);
      i += 2;
    } else {
      ++i;
      if (QChar::isSurrogate(c)) return true;
    }
    if (c <= 0x23 || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI)) return true;
  }
  return false;
}

std::optional<QString> lastCharacter(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> it(
      ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()),
                &status),
      ubrk_close);
  if (U_FAILURE(status) || !it) return text.right(1);
  const int32_t end = ubrk_last(it.get());
  const int32_t start = ubrk_preceding(it.get(), end);
  if (start == UBRK_DONE) return text;
  return text.mid(start, end - start);
}

}  // namespace tovalen
