/*
 * Checks that a value written through one settings object is readable at once through another,
 * that the typed getters hand back the caller's default when a value is missing or cannot be
 * converted, and that numbers reach the settings file in a form independent of the locale. The
 * tests share the program's settings store, so each works under its own key prefix and removes
 * that prefix at the end.
 */
#include "platform/system/user_defaults.h"

#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <limits>

using tovalen::UserDefaults;

TEST(UserDefaults, TypedGettersReturnStoredValuesOrTheirDefaults) {
  UserDefaults d;
  d.set("ud/text", "https://example.test/feed.xml");
  d.set("ud/flag", true);
  d.set("ud/flagText", "false");
  d.set("ud/count", 42);
  d.set("ud/big", qint64(1) << 40);
  d.set("ud/ratio", 2.5);
  d.set("ud/junk", "abc");

  UserDefaults other;  // a second instance sees the writes at once
  EXPECT_EQ(other.stringValue("ud/text"), "https://example.test/feed.xml");
  EXPECT_TRUE(other.boolValue("ud/flag"));
  EXPECT_FALSE(other.boolValue("ud/flagText", true));
  EXPECT_EQ(other.intValue("ud/count"), 42);
  EXPECT_EQ(other.int64Value("ud/big"), qint64(1) << 40);
  EXPECT_DOUBLE_EQ(other.doubleValue("ud/ratio"), 2.5);

  // One key is missing and the other holds "abc", which is neither a flag nor a number. Both must
  // give the default, and the defaults differ from false and 0 so that a failed conversion cannot
  // pass for one.
  for (const char* key : {"ud/absent", "ud/junk"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(other.boolValue(key, true));
    EXPECT_EQ(other.intValue(key, -7), -7);
    EXPECT_EQ(other.int64Value(key, -8), -8);
    EXPECT_DOUBLE_EQ(other.doubleValue(key, 0.25), 0.25);
  }
  EXPECT_EQ(other.stringValue("ud/absent", "fallback"), "fallback");
  // 2^40 is 1099511627776, past the int limit of 2147483647; the getter must fall back to 5 and
  // not cut the value down to its low bits.
  EXPECT_EQ(other.intValue("ud/big", 5), 5);  // does not fit an int
  // Qt parses the text "inf" as a double, so the default comes back only because the getter turns
  // down values that are not finite.
  d.set("ud/inf", "inf");
  EXPECT_DOUBLE_EQ(other.doubleValue("ud/inf", 1.5), 1.5);

  EXPECT_TRUE(other.contains("ud/count"));
  d.remove("ud/count");
  EXPECT_FALSE(other.contains("ud/count"));
  // Removing a group name takes every key below it along.
  d.remove("ud");
  EXPECT_TRUE(other.allKeys().filter("ud/").isEmpty());
}

TEST(UserDefaults, NumbersAreWrittenLocaleFreeToTheProgramsSettingsFile) {
  const QLocale before;
  // German writes this number as 1.234,5, so a locale-dependent writer would show up in the file.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  UserDefaults d;
  d.set("numbers/scale", 1234.5);
  // The file is read directly below, so the pending write has to be on disk first.
  ASSERT_TRUE(d.sync());
  QLocale::setDefault(before);

  const QString file =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Tovalen/Tovalen.conf";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
  EXPECT_TRUE(f.readAll().contains("scale=1234.5"));
  EXPECT_DOUBLE_EQ(d.doubleValue("numbers/scale"), 1234.5);
  d.remove("numbers");
}
