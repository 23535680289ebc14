// The emoji field's text tests: which characters a user sees as one emoji, and the last
// character of a text.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovalen {

/// True when CHARACTER (one grapheme cluster) is an emoji: it holds an Extended_Pictographic
/// scalar and otherwise only the parts an emoji sequence is built of (the emoji variation
/// selector, zero-width joiners, skin-tone modifiers, tag characters), or it is a whole keycap
/// ("5", U+FE0F, U+20E3) or a flag (two regional indicators). Bare text ("5", "#", "a") is not.
bool isEmojiCharacter(const QString& character);

/// True as soon as a character (grapheme cluster) of TEXT is not an emoji by isEmojiCharacter.
/// False for an empty text and for a text of emoji only. Unpaired surrogates count as text.
bool containsNonEmojiScalar(const QString& text);

/// The emoji of TEXT, character by character, in order (everything else dropped).
QStringList emojiCharacters(const QString& text);

/// The last character of TEXT as a user sees it (the last grapheme cluster: a flag, a family
/// joined by zero-width joiners, a heart with its variation selector), or nothing for "".
std::optional<QString> lastCharacter(const QString& text);

}  // namespace tovalen
