/*
 * Checks how property list XML is turned into QVariant trees, and which input is refused. Most
 * cases hand the parser a body wrapped in a standard header and a plist element; the accepting
 * ones then look at both the type and the value of what comes back, since QVariant converts so
 * freely that a value alone could hide a wrong type. The refusing ones need an empty optional
 * together with a non-empty error text. The depth limit is tried from both sides, and the last
 * test goes through a real file.
 */
#include "platform/system/plist_reader.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tovalen::PlistReader;

namespace {

// BODY goes in unescaped and unchecked, so a case can pass broken markup, no value at all or two
// values and still have a valid prologue around it.
QByteArray plist(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>\n";
}

// A refusal is recorded with the body and the error but does not end the test: the caller gets an
// invalid QVariant, whose conversions give 0, an empty string or an empty map.
QVariant parseOk(const QByteArray& body) {
  QString error;
  const std::optional<QVariant> value = PlistReader::parse(plist(body), &error);
  EXPECT_TRUE(value.has_value()) << body.constData() << ": " << error.toStdString();
  return value.value_or(QVariant());
}

}  // namespace

TEST(PlistReader, ReadsEveryValueKind) {
  const QVariant root = parseOk(R"(
    <dict>
      <key>text</key><string>Caf&#233; &amp; &lt;tea&gt;</string>
      <key>empty</key><string/>
      <key>count</key><integer> -42 </integer>
      <key>hex</key><integer>0x1F</integer>
      <key>big</key><integer>18446744073709551615</integer>
      <key>low</key><integer>-9223372036854775808</integer>
      <key>ratio</key><real>+10.9</real>
      <key>exp</key><real>-2.5e3</real>
      <key>on</key><true/>
      <key>off</key><false/>
      <key>blob</key><data>
        aGVs
        bG8=
      </data>
      <key>when</key><date>2026-01-31T12:34:56Z</date>
      <key>list</key><array><integer>1</integer><array/><dict/></array>
      <!-- comments are ignored -->
      <key>cdata</key><string><![CDATA[<b>raw</b>]]></string>
    </dict>)");
  // Stops here on another type, because toMap() would give an empty map and every check below
  // would fail without telling why.
  ASSERT_EQ(root.typeId(), QMetaType::QVariantMap);
  const QVariantMap map = root.toMap();
  EXPECT_EQ(map.value("text").toString(), QString::fromUtf8("Café & <tea>"));
  // The type is checked first: a missing key would also read as an empty string.
  EXPECT_EQ(map.value("empty").typeId(), QMetaType::QString);
  EXPECT_TRUE(map.value("empty").toString().isEmpty());
  // The spaces around -42 in the element do not count as part of the number.
  EXPECT_EQ(map.value("count").typeId(), QMetaType::LongLong);
  EXPECT_EQ(map.value("count").toLongLong(), -42);
  // 0x1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(map.value("hex").toLongLong(), 31);
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so the type changes
  // to unsigned; -42 above stays signed.
  EXPECT_EQ(map.value("big").typeId(), QMetaType::ULongLong);
  EXPECT_EQ(map.value("big").toULongLong(), std::numeric_limits<quint64>::max());
  EXPECT_EQ(map.value("low").toLongLong(), std::numeric_limits<qint64>::min());
  EXPECT_EQ(map.value("ratio").typeId(), QMetaType::Double);
  EXPECT_DOUBLE_EQ(map.value("ratio").toDouble(), 10.9);
  EXPECT_DOUBLE_EQ(map.value("exp").toDouble(), -2500.0);
  EXPECT_EQ(map.value("on").typeId(), QMetaType::Bool);
  EXPECT_TRUE(map.value("on").toBool());
  EXPECT_FALSE(map.value("off").toBool());
  // The base64 is split over two indented lines: aGVs gives "hel" and bG8= gives "lo", with the
  // white space between them skipped.
  EXPECT_EQ(map.value("blob").toByteArray(), QByteArray("hello"));
  EXPECT_EQ(map.value("when").toDateTime(), QDateTime(QDate(2026, 1, 31), QTime(12, 34, 56), Qt::UTC));
  const QVariantList list = map.value("list").toList();
  // Must stop on a wrong size, as the indexing below has no bounds check of its own.
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[1].typeId(), QMetaType::QVariantList);
  EXPECT_EQ(list[2].typeId(), QMetaType::QVariantMap);
  EXPECT_EQ(map.value("cdata").toString(), QStringLiteral("<b>raw</b>"));
}

TEST(PlistReader, SpecialRealsAndBareRootsAreValues) {
  // NaN is unequal even to itself, so it needs isnan(); a failed parse would give 0 and not pass.
  EXPECT_TRUE(std::isnan(parseOk("<real>nan</real>").toDouble()));
  EXPECT_EQ(parseOk("<real>-infinity</real>").toDouble(), -std::numeric_limits<double>::infinity());
  // A value without the <plist> wrapper is read as the root.
  const std::optional<QVariant> bare = PlistReader::parse("<array><string>a</string></array>");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->toList().value(0).toString(), QStringLiteral("a"));
  // A repeated key keeps its last value.
  EXPECT_EQ(parseOk("<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>")
                .toMap()
                .value("k")
                .toLongLong(),
            2);
}

TEST(PlistReader, RefusesMalformedInputWithALocatedError) {
  // One level more than the cap, with every array closed, so that depth is the only thing wrong
  // with it.
  const QByteArray deep = QByteArray("<array>").repeated(PlistReader::kMaxDepth + 1) +
                          QByteArray("</array>").repeated(PlistReader::kMaxDepth + 1);
  // Fully expanded, b is ten times the ten letters of a, just 100 characters: the refusal does not
  // depend on the text growing large.
  const QByteArray laughs =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
      "<plist><string>&b;</string></plist>";
  const QByteArray external =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
      "<plist><string>&x;</string></plist>";
  // Several rows sit right beside an accepted value: the two 64-bit integers are one past the
  // limits read in the first test, and 1e999 overflows a double although a spelled-out infinity is
  // a value.
  const struct {
    const char* what;
    QByteArray input;
  } cases[] = {
      {"empty input", ""},
      {"not XML", "just text"},
      {"binary property list", QByteArray("bplist00\xd1\x01\x02", 11)},
      {"unclosed element", plist("<dict><key>a</key><string>x</string>")},
      {"mismatched tags", plist("<string>x</integer>")},
      {"empty plist", plist("")},
      {"two root values", plist("<true/><false/>")},
      {"unknown element", plist("<number>1</number>")},
      {"key without value", plist("<dict><key>a</key></dict>")},
      {"key followed by key", plist("<dict><key>a</key><key>b</key><true/></dict>")},
      {"value without key", plist("<dict><string>x</string></dict>")},
      {"text inside dict", plist("<dict>stray<key>a</key><true/></dict>")},
      {"key inside array", plist("<array><key>a</key></array>")},
      {"element inside string", plist("<string>a<b/>c</string>")},
      {"element inside key", plist("<dict><key>a<i/></key><true/></dict>")},
      {"text inside true", plist("<true>yes</true>")},
      {"integer with letters", plist("<integer>12abc</integer>")},
      {"integer empty", plist("<integer/>")},
      {"integer sign only", plist("<integer>-</integer>")},
      {"integer above 64 bits", plist("<integer>18446744073709551616</integer>")},
      {"integer below 64 bits", plist("<integer>-9223372036854775809</integer>")},
      {"real with text", plist("<real>1.5 m</real>")},
      {"real empty", plist("<real></real>")},
      {"real out of range", plist("<real>1e999</real>")},
      {"data not base64", plist("<data>!!!!</data>")},
      {"date without zone", plist("<date>2026-01-31T12:00:00</date>")},
      {"date impossible", plist("<date>2026-02-31T12:00:00Z</date>")},
      {"nesting too deep", plist(deep)},
      {"entity expansion", laughs},
      {"external entity", external},
      {"undeclared entity", plist("<string>&nope;</string>")},
      {"content after root", plist("<true/>") + "<plist><true/></plist>"},
      {"second bare root", "<array/><array/>"},
      {"text after root", plist("<true/>") + "trailing"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a message left by an earlier one cannot satisfy the check.
    QString error;
    EXPECT_FALSE(PlistReader::parse(c.input, &error).has_value()) << c.what;
    EXPECT_FALSE(error.isEmpty()) << c.what;
  }
}

// The cap is inclusive and the plist element does not use up a level: kMaxDepth arrays inside it
// pass, one more is refused above.
TEST(PlistReader, NestingUpToTheCapIsAccepted) {
  const int depth = PlistReader::kMaxDepth;
  const QByteArray deep = QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth);
  EXPECT_TRUE(PlistReader::parse(plist(deep)).has_value());
}

TEST(PlistReader, ReadsFilesAndReportsMissingOnes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("x.plist");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(plist("<dict><key>a</key><integer>7</integer></dict>"));
  // QFile buffers what is written; without closing, readFile could open the path and find it still
  // empty.
  file.close();
  const std::optional<QVariant> read = PlistReader::readFile(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->toMap().value("a").toLongLong(), 7);

  QString error;
  EXPECT_FALSE(PlistReader::readFile(dir.filePath("missing.plist"), &error).has_value());
  EXPECT_FALSE(error.isEmpty());
}
