#include "ui/editor/state/emoji_text.h"
#include "ui/editor/state/toolbar_group_style.h"

#include <gtest/gtest.h>

namespace tovalen {
namespace {

TEST(EmojiTextTest, NonEmojiScalars) {
  struct Case {
    QString text;
    bool containsNonEmoji;
  };
  const Case cases[] = {
      {QString(), false},
      {QStringLiteral("😀"), false},                 // grinning face
      {QStringLiteral("7"), false},                  // digits carry the Emoji property, above 0x23
      {QStringLiteral("*"), false},                  // 0x2A, Emoji property
      {QStringLiteral("😀🚀"), false},
      {QStringLiteral("a"), true},
      {QStringLiteral("#"), true},                   // 0x23 itself
      {QStringLiteral("❤\uFE0F"), true},             // the variation selector has no Emoji property
      {QStringLiteral("😀a"), true},
      {QString(QChar(0xD83D)), true},                // an unpaired surrogate is not an emoji
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsNonEmojiScalar(c.text), c.containsNonEmoji) << c.text.toStdString();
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
