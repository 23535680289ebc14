/*
 * Checks that outside() makes line feeds and control characters visible as escapes and leaves
 * accented letters and emoji alone.
 */
#include "platform/system/console_log.h"

#include <gtest/gtest.h>

using tovalen::ConsoleLog::outside;

TEST(ConsoleLog, OutsideTextCannotForgeLinesOrEscapes) {
  EXPECT_EQ(outside("/media/a b.mp4"), "/media/a b.mp4");
  EXPECT_EQ(outside("x\n✅ Engine: fake"), "x\\n✅ Engine: fake");
  EXPECT_EQ(outside(QString("a") + QChar(0x1b) + "[2J"), "a\\u{1b}[2J");
  // U+009B is the single-character form of ESC [, so it needs escaping as well.
  EXPECT_EQ(outside(QString(QChar(0x9b))), "\\u{9b}");
  EXPECT_EQ(outside(QString(QChar(0x7f))), "\\u{7f}");
  EXPECT_EQ(outside("🎬 ünïcode"), "🎬 ünïcode");
}
