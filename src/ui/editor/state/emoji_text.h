// The emoji field's text tests: which scalars count as emoji, and the last character a user sees.
#pragma once

#include <QString>

#include <optional>

namespace tovalen {

/// True as soon as a scalar of TEXT is not an emoji scalar: one without the Unicode Emoji
/// property, or at most U+0023 (so "#" counts as text, the digits and "*" as emoji). False for
/// an empty text and for a text of emoji scalars only. Unpaired surrogates count as text.
bool containsNonEmojiScalar(const QString& text);

/// The last character of TEXT as a user sees it (the last grapheme cluster: a flag, a family
/// joined by zero-width joiners, a heart with its variation selector), or nothing for "".
std::optional<QString> lastCharacter(const QString& text);

}  // namespace tovalen
