#include "ui/editor/state/emoji_text.h"
#include "ui/editor/state/toolbar_group_style.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

TEST(EmojiTextTest, EmojiAreWholeCharactersWithAPictographOrKeycapsOrFlags) {
  struct Case {
    QString text;
    bool containsNonEmoji;
    QStringList emoji;  // the emoji kept from it, in order
  };
  const QString family = QStringLiteral("👨\u200D👩\u200D👧");
  const QString scotland = QStringLiteral("🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
  const Case cases[] = {
      {QString(), false, {}},
      {QStringLiteral("😀"), false, {QStringLiteral("😀")}},
      {QStringLiteral("5"), true, {}},                          // a bare digit is text
      {QStringLiteral("*"), true, {}},
      {QStringLiteral("#"), true, {}},
      {QStringLiteral("a"), true, {}},
      {QStringLiteral("❤\uFE0F"), false, {QStringLiteral("❤\uFE0F")}},  // with the emoji selector
      {QStringLiteral("❤"), false, {QStringLiteral("❤")}},
      {family, false, {family}},                                 // joined by zero-width joiners
      {QStringLiteral("🇩🇪"), false, {QStringLiteral("🇩🇪")}},   // a flag
      {QStringLiteral("🇩"), true, {}},                           // half a flag
      {QStringLiteral("👍🏽"), false, {QStringLiteral("👍🏽")}},   // with its skin tone
      {scotland, false, {scotland}},                             // a flag spelt with tags
      {QStringLiteral("5\uFE0F\u20E3"), false, {QStringLiteral("5\uFE0F\u20E3")}},  // a whole keycap
      {QStringLiteral("a❤\uFE0Fb🎉"), true, {QStringLiteral("❤\uFE0F"), QStringLiteral("🎉")}},
      {QStringLiteral("😀 🚀"), true, {QStringLiteral("😀"), QStringLiteral("🚀")}},
      {QString(QChar(0xD83D)), true, {}},                        // an unpaired surrogate is not an emoji
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsNonEmojiScalar(c.text), c.containsNonEmoji) << c.text.toStdString();
    EXPECT_EQ(emojiCharacters(c.text), c.emoji) << c.text.toStdString();
  }
}

TEST(EmojiTextTest, LastCharacterIsTheLastGraphemeCluster) {
  struct Case {
    QString text;
    std::optional<QString> last;
  };
  const Case cases[] = {
      {QString(), std::nullopt},
      {QStringLiteral("abc"), QStringLiteral("c")},
      {QStringLiteral("a😀"), QStringLiteral("😀")},
      {QStringLiteral("😀❤\uFE0F"), QStringLiteral("❤\uFE0F")},
      {QStringLiteral("x🇩🇪"), QStringLiteral("🇩🇪")},                                    // a flag: two scalars
      {QStringLiteral("a👨\u200D👩\u200D👧"), QStringLiteral("👨\u200D👩\u200D👧")},    // a family joined by ZWJ
      {QStringLiteral("👍🏽"), QStringLiteral("👍🏽")},                                     // with its skin tone
      {QStringLiteral("e\u0301"), QStringLiteral("e\u0301")},                           // a combining accent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lastCharacter(c.text), c.last) << c.text.toStdString();
  }
}

TEST(ToolbarGroupStyleTest, PadsFourAcrossAndTwoDown) {
  EXPECT_EQ(ToolbarGroupStyle::margins(), QMargins(4, 2, 4, 2));
}

}  // namespace
}  // namespace tovalen
