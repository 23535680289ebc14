// Strict JSON reading and writing shared by the model's records.
#include "model/json_coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen {
namespace {

// Pins down the JSON layer that the model's records are read and written with. Text is parsed into
// a JsonDocument under size and depth limits, a JsonReader then takes typed values out of it, and
// a JsonWriter appends compact text to a string. Reading converts nothing silently: a value of the
// wrong kind or range throws a JsonCodingError whose text carries the key path. The writer tests
// feed their output back through the parser, so both directions have to agree on numbers, escapes
// and URLs.
JsonDocument parse(const char* text) { return parseJsonDocument(QByteArray(text)); }

// Runs FN and returns the description of the JsonCodingError it throws ("" when none).
template <typename Fn>
std::string errorOf(Fn&& fn) {
  // Only JsonCodingError is caught. An exception of another type leaves the helper and fails the
  // test, so an unexpected kind of failure cannot pass for a message.
  try {
    fn();
  } catch (const JsonCodingError& e) {
    return e.what();
  }
  return "";
}

TEST(JsonReaderTest, IntegersAreWholeAndWithinTheirWidth) {
  // An empty optional means that the accessor of that width has to throw.
  struct Case {
    const char* value;
    std::optional<int64_t> asInt64;
    std::optional<int32_t> asInt32;
    std::optional<uint64_t> asUInt64;
  };
  // The literals sit on both sides of each limit: 2147483648 is one past the largest int32, and
  // 9223372036854775808 is one past the largest int64 yet still fits uint64. 1e19 would also fit
  // uint64 by size, but it is written as a floating-point number above 2^53, where doubles no
  // longer hold every integer.
  const Case cases[] = {
      {"30", 30, 30, 30},
      {"30.0", 30, 30, 30},  // an integral literal below 2^53 is whole
      {"-7", -7, -7, std::nullopt},
      {"2.5", std::nullopt, std::nullopt, std::nullopt},
      {"2147483648", 2147483648LL, std::nullopt, 2147483648ULL},
      {"-2147483649", -2147483649LL, std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt, 9223372036854775807ULL},
      {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808ULL},
      {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},  // past 64 bits
      {"1e19", std::nullopt, std::nullopt, std::nullopt},                   // a float above 2^53
      {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const JsonDocument v = parse(c.value);
    const JsonReader r(v);
    // Each width is judged on its own, so one literal can pass and fail in the same round:
    // 2147483648 reads as int64 and uint64 but throws as int32.
    if (c.asInt64) EXPECT_EQ(r.asInt64(), *c.asInt64); else EXPECT_THROW(r.asInt64(), JsonCodingError);
    if (c.asInt32) EXPECT_EQ(r.asInt32(), *c.asInt32); else EXPECT_THROW(r.asInt32(), JsonCodingError);
    if (c.asUInt64) EXPECT_EQ(r.asUInt64(), *c.asUInt64); else EXPECT_THROW(r.asUInt64(), JsonCodingError);
  }
}

TEST(JsonReaderTest, NumbersBooleansAndStringsAreStrict) {
  // A whole number is accepted where a double is asked for. The reverse holds only for integral
  // values, as the integer test shows.
  EXPECT_EQ(JsonReader(parse("7")).asDouble(), 7.0);
  EXPECT_EQ(JsonReader(parse("0.8")).asFloat(), 0.8f);
  EXPECT_THROW(JsonReader(parse("1e39")).asFloat(), JsonCodingError);  // beyond the float range
  EXPECT_EQ(JsonReader(parse("1e39")).asDouble(), 1e39);
  EXPECT_THROW(JsonReader(parse("\"1.5\"")).asDouble(), JsonCodingError);
  // Neither the number 1 nor the text "true" counts as a boolean, since the reader makes no
  // conversions between kinds.
  EXPECT_THROW(JsonReader(parse("1")).asBool(), JsonCodingError);
  EXPECT_THROW(JsonReader(parse("\"true\"")).asBool(), JsonCodingError);
  EXPECT_THROW(JsonReader(parse("3")).asString(), JsonCodingError);
  EXPECT_EQ(JsonReader(parse("\"a\\u00e9\"")).asString(), QStringLiteral("a\u00e9"));
}

TEST(JsonReaderTest, IdentifiersUrlsAndBase64) {
  const QUuid upper = JsonReader(parse("\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"")).asUuid();
  const QUuid lower = JsonReader(parse("\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"")).asUuid();
  EXPECT_EQ(upper, lower);
  // Letter case does not matter when reading, but the written form is upper case. An identifier
  // read in lower case therefore changes its spelling once saved, not its value.
  EXPECT_EQ(uuidText(lower), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
  // The reader takes only the hyphenated form without braces. The bad inputs have braces, no
  // hyphens, a final character that is not hexadecimal, and no text.
  for (const char* bad : {"\"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}\"", "\"6ba7b8109dad11d180b400c04fd430c8\"",
                          "\"6ba7b810-9dad-11d1-80b4-00c04fd430cZ\"", "\"\""}) {
    EXPECT_THROW(JsonReader(parse(bad)).asUuid(), JsonCodingError) << bad;
  }

  // The path is percent-encoded inside the document, and %20 becomes a space again only when a
  // local file name is asked for.
  EXPECT_EQ(JsonReader(parse("\"file:///media/a%20b.mp4\"")).asUrl().toLocalFile(), QStringLiteral("/media/a b.mp4"));
  // A literal "#" after the first one is part of the fragment: the URL reads the same from its
  // written form (a saved document opens as it was).
  for (const char* spelt : {"\"file:///tmp/####p.mov\"", "\"http://x/a?q=#b#c\""}) {
    const QUrl url = JsonReader(parse(spelt)).asUrl();
    const QByteArray written = "\"" + url.toEncoded(QUrl::FullyEncoded) + "\"";
    EXPECT_EQ(JsonReader(parseJsonDocument(written)).asUrl(), url) << spelt;
  }
  // Refused are a raw space, which would have to be written as %20, the empty string, and a
  // percent sign that no two hexadecimal digits follow.
  for (const char* bad : {"\"file:///a b.mp4\"", "\"\"", "\"http://x/%zz\""}) {
    EXPECT_THROW(JsonReader(parse(bad)).asUrl(), JsonCodingError) << bad;
  }

  EXPECT_EQ(JsonReader(parse("\"YWI=\"")).asBase64(), QByteArray("ab"));
  // Empty text is valid Base64 for zero bytes, so it yields an empty array and not an error.
  EXPECT_EQ(JsonReader(parse("\"\"")).asBase64(), QByteArray());
  // Decoding is strict about form: missing padding, a space inside the text and a character
  // outside the alphabet each throw, where a lenient decoder would skip or guess.
  for (const char* bad : {"\"YWI\"", "\"YW I=\"", "\"Y*I=\""}) {
    EXPECT_THROW(JsonReader(parse(bad)).asBase64(), JsonCodingError) << bad;
  }
}

TEST(JsonReaderTest, OptionalKeysReadNullAsAbsentAndErrorsCarryTheKeyPath) {
  const JsonDocument doc = parse(R"({"a":null,"b":{"items":[{"n":1},{"n":"x"}]}})");
  const JsonReader r(doc);
  EXPECT_FALSE(r.getOptional<int64_t>("a").has_value());
  EXPECT_FALSE(r.getOptional<int64_t>("missing").has_value());
  // The required read reports null in the same words as a missing key, so callers need not tell
  // the two apart.
  EXPECT_EQ(errorOf([&] { r.get<int64_t>("a"); }), "a: required key is missing or null");

  // The two withJsonPath calls supply "b" and "items", the element loop adds the index and the
  // typed read adds "n". Stepping down with member() adds nothing here, or the names would show
  // twice. The first element holds a number and passes, so the error names index 1, counted from
  // zero.
  const std::string e = errorOf([&] {
    withJsonPath("b", [&] {
      withJsonPath("items", [&] {
        r.member("b").member("items").forEachElement(
            [](const JsonReader& item, std::size_t) { item.get<int64_t>("n"); });
      });
    });
  });
  EXPECT_EQ(e, "b.items[1].n: expected a signed 64-bit integer");
}

TEST(JsonDocumentTest, RefusesDeepNestingAndOversizedInputCleanly) {
  // 10,000 nested arrays would overflow the stack of a recursive copy or dump; they are refused
  // before any value is built.
  const QByteArray deep = QByteArray(10000, '[') + QByteArray(10000, ']');
  EXPECT_EQ(errorOf([&] { parseJsonDocument(deep); }), "the document is nested deeper than 64 levels");
  // The nesting sits under a key that no record asks for. It is still refused, because depth is
  // checked for the whole text and not just for the parts that are read.
  const QByteArray deepInUnknownKey = "{\"version\":1,\"x\":" + deep + "}";
  EXPECT_THROW(parseJsonDocument(deepInUnknownKey), JsonCodingError);

  // Brackets inside strings do not count, and 64 levels are fine.
  EXPECT_NO_THROW(parseJsonDocument("[\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\\"[[\"]"));
  // Exactly 64 levels is the deepest document accepted, so the limit itself is included.
  EXPECT_NO_THROW(parseJsonDocument(QByteArray(64, '[') + QByteArray(64, ']')));

  JsonLimits small;
  small.maxBytes = 8;
  // The text is valid JSON but 11 bytes long, so the limit of 8 bytes is what refuses it.
  EXPECT_THROW(parseJsonDocument("[1,2,3,4,5]", small), JsonCodingError);
  EXPECT_THROW(parseJsonDocument("{\"a\":}"), JsonCodingError);
  EXPECT_THROW(parseJsonDocument(""), JsonCodingError);
  EXPECT_THROW(parseJsonDocument("[\"\xff\xfe\"]"), JsonCodingError);  // not UTF-8
  EXPECT_THROW(parseJsonDocument("[NaN]"), JsonCodingError);
  // 1e400 is well-formed JSON but exceeds the range of a double. It is refused and does not become
  // infinity.
  EXPECT_THROW(parseJsonDocument("[1e400]"), JsonCodingError);
}

TEST(JsonDocumentTest, NestingLimitIsExactWhateverTheInnermostValue) {
  const auto nested = [](int depth, const QByteArray& inner) {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
  };
  for (const QByteArray& inner : {QByteArray(), QByteArray("1"), QByteArray("{}"), QByteArray("{\"a\":[]}")}) {
    SCOPED_TRACE(inner.toStdString());
    // The depth counts the levels of the inner value too. For {"a":[]} that is 2, so 62 brackets
    // around it make 64 and pass, while 63 make 65 and fail. A plain number adds no level.
    const int own = inner.startsWith("{\"") ? 2 : inner.startsWith('{') ? 1 : 0;  // levels INNER adds
    EXPECT_NO_THROW(parseJsonDocument(nested(64 - own, inner)));
    EXPECT_EQ(errorOf([&] { parseJsonDocument(nested(65 - own, inner)); }),
              "the document is nested deeper than 64 levels");
  }
  JsonLimits shallow;
  // The object and the array inside it use up both levels, so a number fits in the array but a
  // further object, even an empty one, does not.
  shallow.maxDepth = 2;
  EXPECT_NO_THROW(parseJsonDocument(R"({"a":[1]})", shallow));
  EXPECT_THROW(parseJsonDocument(R"({"a":[{}]})", shallow), JsonCodingError);
}

TEST(JsonDocumentTest, ReadsWhatTheTreeReaderRead) {
  // A byte order mark before the document is skipped; anywhere else it is not JSON.
  EXPECT_EQ(JsonReader(parseJsonDocument("\xEF\xBB\xBF{\"a\":1}")).get<int64_t>("a"), 1);
  EXPECT_THROW(parseJsonDocument("[\xEF\xBB\xBF]"), JsonCodingError);

  // Integers beyond 64 bits are numbers (never integers), also inside a document; digits in
  // strings stay as they are.
  const JsonDocument big = parse(R"({"s":"123456789012345678901234567890","n":123456789012345678901234567890,)"
                                 R"("m":-9223372036854775809,"u":18446744073709551615,"i":-9223372036854775808})");
  const JsonReader r(big);
  EXPECT_EQ(r.get<std::string>("s"), "123456789012345678901234567890");
  EXPECT_EQ(r.get<double>("n"), 1.2345678901234568e29);
  EXPECT_EQ(errorOf([&] { r.get<uint64_t>("n"); }), "n: expected an unsigned 64-bit integer");
  // The literal is one below INT64_MIN, and its nearest double is exactly -2^63. The integer read
  // after it must still fail, so the decision has to rest on the written digits and not on the
  // rounded double.
  EXPECT_EQ(r.get<double>("m"), -9223372036854775808.0);
  EXPECT_EQ(errorOf([&] { r.get<int64_t>("m"); }), "m: expected a signed 64-bit integer");
  EXPECT_EQ(r.get<uint64_t>("u"), UINT64_MAX);
  EXPECT_EQ(r.get<int64_t>("i"), INT64_MIN);
  EXPECT_THROW(parse("[1e400]"), JsonCodingError);
  // A long run of digits followed by a letter is malformed. Accepting integers beyond 64 bits must
  // not let the rest of the token through.
  EXPECT_THROW(parse("[123456789012345678901234567890x]"), JsonCodingError);
}

TEST(JsonDocumentTest, TheLastOfARepeatedKeyCounts) {
  struct Case {
    const char* object;
    std::optional<int64_t> value;  // of "a"; no value: missing or null
    const char* error;             // of reading "a" as required
  };
  // The last occurrence decides even when it is null or of the wrong kind, with no return to an
  // earlier usable value. {"a":1,"a":null} therefore counts as missing although a 1 came first.
  const Case cases[] = {
      {R"({"a":1,"a":2})", 2, ""},
      {R"({"a":"x","b":0,"a":3})", 3, ""},  // the value that does not count is not read
      {R"({"a":1,"a":null})", std::nullopt, "a: required key is missing or null"},
      {R"({"a":null,"a":4})", 4, ""},
      {R"({"a":1,"a":"x"})", std::nullopt, "a: expected a signed 64-bit integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const JsonDocument doc = parse(c.object);
    const JsonReader r(doc);
    // An empty error text marks the cases where the read succeeds, and there the optional and the
    // required read must agree.
    if (*c.error == 0) {
      EXPECT_EQ(r.getOptional<int64_t>("a"), c.value);
      EXPECT_EQ(r.get<int64_t>("a"), c.value);
    } else {
      EXPECT_EQ(errorOf([&] { r.get<int64_t>("a"); }), c.error);
    }
  }
}

TEST(JsonDocumentTest, EachDocumentKeepsItsValuesWhileOthersAreRead) {
  JsonDocument first = parse(R"({"name":"first","list":[1,2,3]})");
  {
    // The second document is parsed and destroyed while the first is still alive. If documents
    // shared storage, the later reads of the first would show it.
    const JsonDocument second = parse(R"({"name":"second"})");
    EXPECT_EQ(JsonReader(second).get<std::string>("name"), "second");
  }
  const JsonDocument third = parse(R"({"name":"third"})");
  EXPECT_EQ(JsonReader(first).get<std::string>("name"), "first");
  EXPECT_EQ(JsonReader(first).get<QList<int64_t>>("list"), (QList<int64_t>{1, 2, 3}));
  EXPECT_EQ(JsonReader(third).get<std::string>("name"), "third");
  // Moving hands the values over intact, and a new reader is made on the document that now holds
  // them.
  const JsonDocument moved = std::move(first);
  EXPECT_EQ(JsonReader(moved).get<std::string>("name"), "first");
}

TEST(JsonWriterTest, NumbersReadBackExactlyInTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Each text uses the fewest digits that read back to the same double. Whole values keep ".0",
  // and the exponent form takes over at 1e-05 and at 1e+15, with at least two exponent digits.
  const Case cases[] = {{0, "0.0"}, {-0.0, "-0.0"}, {2, "2.0"}, {0.1, "0.1"}, {1e-4, "0.0001"}, {1e-5, "1e-05"},
                        {123456789012345.0, "123456789012345.0"}, {1e15, "1e+15"}, {1e16, "1e+16"},
                        {10.0 / 3.0, "3.3333333333333335"}, {-2.5e-300, "-2.5e-300"}, {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const Case& c : cases) {
    std::string out;
    appendJsonDouble(out, c.value);
    EXPECT_EQ(out, c.text);
    // Zero and negative zero compare equal, so the sign of -0.0 is pinned by the text check above
    // and not by this one.
    EXPECT_EQ(JsonReader(parseJsonDocument(QByteArray::fromStdString(out))).asDouble(), c.value) << c.text;
  }
  // 32-bit floats in their own shortest digits, read back through a double.
  struct FloatCase {
    float value;
    const char* text;
  };
  // A float gets the digits of its own type: widened to double first, 0.8f would print as
  // 0.800000011920929. 16777217 is 2^24 + 1, which a float cannot hold, so the literal is already
  // 16777216 before it is written.
  const FloatCase floats[] = {{0.8f, "0.8"},          {1.1f, "1.1"},     {0.3f, "0.3"},
                              {-0.0f, "-0.0"},        {100.0f, "100.0"}, {1e-4f, "0.0001"},
                              {9.9e-5f, "9.9e-05"},   {1e-45f, "1e-45"}, {3.4028235e38f, "3.4028235e+38"},
                              {16777217.0f, "16777216.0"}, {1e-30f, "1e-30"}};
  for (const FloatCase& c : floats) {
    std::string out;
    JsonWriter w(out);
    w.valueFloat(c.value);
    EXPECT_EQ(out, c.text);
    const float back = JsonReader(parseJsonDocument(QByteArray::fromStdString(out))).asFloat();
    // The sign is compared separately because -0.0f == 0.0f is true and the value check alone
    // would miss a lost minus.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << out;
    EXPECT_EQ(back, c.value) << out;
  }
}

TEST(JsonWriterTest, WritesCompactTextAndRefusesNonFiniteNumbersWithTheirPath) {
  std::string text;
  JsonWriter w(text);
  w.beginObject();
  w.putFloat("f", 0.8f);
  w.putDouble("d", 1.0);
  w.putUInt64("u", UINT64_MAX);
  w.putInt64("i", INT64_MIN);
  w.putBase64("b", QByteArray("ab"));
  w.putUrl("url", QUrl::fromLocalFile("/media/a b.mp4"));
  w.putString("s", QStringLiteral("q\"\\/\n\x01é"));
  // Inside an object a value written by hand needs its key first. The put calls above write the
  // key and the value together.
  w.key("list");
  w.beginArray();
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.endObject();
  w.valueNull();
  w.endArray();
  w.endObject();
  // Commas appear between members but not after an opening bracket, including around the empty
  // array and object. The slash and the é stay as they are, whereas the quote, the backslash and
  // the control characters are escaped.
  EXPECT_EQ(text, R"({"f":0.8,"d":1.0,"u":18446744073709551615,"i":-9223372036854775808,"b":"YWI=",)"
                  R"("url":"file:///media/a%20b.mp4","s":"q\"\\/\n\u0001é","list":[[],{},null]})");
  // What we write, a standard reader reads back.
  EXPECT_EQ(JsonReader(parseJsonDocument(QByteArray::fromStdString(text))).get<QString>("s"),
            QStringLiteral("q\"\\/\n\x01é"));

  // JSON has no notation for NaN or infinity, so writing one is an error and does not produce text
  // that the parser would refuse later. Each round uses a new writer, because the failed one still
  // has an open object.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::string out;
    JsonWriter v(out);
    v.beginObject();
    const std::string e = errorOf([&] { withJsonPath("outer", [&] { v.putDouble("x", bad); }); });
    EXPECT_EQ(e, "outer.x: the number is not finite");
  }
  std::string out;
  JsonWriter f(out);
  f.beginObject();
  EXPECT_THROW(f.putFloat("x", -std::numeric_limits<float>::infinity()), JsonCodingError);
}

TEST(JsonWriterTest, StringsAreEscapedAndReadBack) {
  QString controls;
  // The string starts with the character zero. A QString carries its own length, so that character
  // does not end it and has to come out as an escape.
  for (char16_t c = 0; c < 0x20; ++c) controls += QChar(c);
  // A low surrogate followed by a high one forms no pair, so each half has to be handled by
  // itself.
  const QString lowFirst = QString(QChar(0xDC00)) + QChar(0xD800);
  struct Case {
    const char* name;
    QString text;
    std::string json;  // what the writer produces
    QString readBack;  // what a reader gets from it
  };
  const Case cases[] = {
      {"control characters", controls,
       R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")",
       controls},
      {"quotes, backslash, slash, DEL", QStringLiteral("\"\\/\x7f"), "\"\\\"\\\\/\x7f\"",
       QStringLiteral("\"\\/\x7f")},
      {"outside the basic plane", QStringLiteral("a😀b"), "\"a\xf0\x9f\x98\x80" "b\"", QStringLiteral("a😀b")},
      {"lone high surrogate", QStringLiteral("x") + QChar(0xD800), "\"x\xef\xbf\xbd\"", QStringLiteral("x\uFFFD")},
      {"lone low surrogate", QString(QChar(0xDC00)) + u'y', "\"\xef\xbf\xbdy\"", QStringLiteral("\uFFFDy")},
      {"pair in the wrong order", lowFirst, "\"\xef\xbf\xbd\xef\xbf\xbd\"", QStringLiteral("\uFFFD\uFFFD")},
      {"lone surrogate before a pair", QString(QChar(0xD800)) + QStringLiteral("😀"), "\"\xef\xbf\xbd\xf0\x9f\x98\x80\"",
       QStringLiteral("\uFFFD😀")},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter w(out);
    w.valueString(c.text);
    EXPECT_EQ(out, c.json) << c.name;
    // For unpaired surrogates the text read back differs from the input, because the replacement
    // is permanent.
    EXPECT_EQ(JsonReader(parseJsonDocument(QByteArray::fromStdString(out))).asString(), c.readBack) << c.name;
  }
}

TEST(JsonWriterTest, UrlsArePercentEncodedAndReadBack) {
  struct Case {
    QUrl url;
    const char* json;
  };
  // A local file name is taken literally, so its percent sign, hash and question mark become %25,
  // %23 and %3F. Left bare, the hash would start a fragment and the question mark a query, cutting
  // the path short.
  const Case cases[] = {
      {QUrl::fromLocalFile("/media/a b.mp4"), R"("file:///media/a%20b.mp4")"},
      // Brackets stay bare, as Qt writes them (and as web URLs keep them in paths), so that a URL
      // read back equals the one made from the same file name.
      {QUrl::fromLocalFile("/media/clip [1].mp4"), R"("file:///media/clip%20[1].mp4")"},
      {QUrl::fromLocalFile("/m/%#?\"\\é😀;=&'.mov"), R"("file:///m/%25%23%3F%22%5C%C3%A9%F0%9F%98%80;=&'.mov")"},
      {QUrl("http://[::1]:8080/a%20b?q=1#f"), R"("http://[::1]:8080/a%20b?q=1#f")"},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.putUrl("u", c.url);
    w.endObject();
    EXPECT_EQ(out, std::string(R"({"u":)") + c.json + "}");
    const QUrl back = JsonReader(parseJsonDocument(QByteArray::fromStdString(out))).get<QUrl>("u");
    EXPECT_EQ(back, c.url) << c.json;
    EXPECT_EQ(back.toLocalFile(), c.url.toLocalFile()) << c.json;
    std::string again;
    JsonWriter w2(again);
    w2.beginObject();
    w2.putUrl("u", back);
    w2.endObject();
    // Writing the URL that was read back must not encode it twice, which would turn %20 into %2520
    // and change the address with each save.
    EXPECT_EQ(again, out) << "written again";
  }
}

}  // namespace
}  // namespace tovalen
