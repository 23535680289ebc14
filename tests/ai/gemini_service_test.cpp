// The Gemini client against the local HTTP stub: the text model chain, the image request and
// its answers, decoding, style analysis, time-outs and refusals. The key must never show up in a
// request's address, a log line or an error text.
#include "ai/gemini_service.h"
#include "ai/gemini_wire.h"
#include "ai/hosted_api_key.h"

#include "platform/system/secret_store.h"
#include "ai_test_support.h"
#include "png_fixture.h"
#include "support/wait_until.h"
#include "support/http_stub.h"
#include "support/log_capture.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImageWriter>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovalen::ai {
namespace {

using test::HttpStub;
using test::LogCapture;
using Json = nlohmann::json;

// Made-up key that makeService() sets on each service it builds. expectKeyNowhere() searches for
// it as a substring, so it has to stay a string that cannot turn up by chance in a path, a log
// line or an error text.
const QString kKey = QStringLiteral("AIzaTestKey-123");

QByteArray modelPath(const QString& model) { return test::geminiModelPath(model); }
HttpStub::Reply reply(int status, QByteArray body) { return test::jsonReply(status, std::move(body)); }

QByteArray textAnswer(const QString& text) { return test::geminiTextAnswer(text); }

// Runs the event loop until the operation START begins has answered (at most a minute).
template <class T, class Start>
ServiceResult<T> await(Start start) {
  // Stays empty until the callback has run, which tells an answer apart from a loop that the timer
  // ended.
  std::optional<ServiceResult<T>> out;
  QEventLoop loop;
  start([&](ServiceResult<T> r) {
    out = std::move(r);
    loop.quit();
  });
  // An operation may answer inside start(), as a refusal before sending can. Its quit() then comes
  // before exec(), where it has no effect, so entering the loop anyway would sit out the full
  // minute.
  if (!out) {
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // ADD_FAILURE is used because the ASSERT macros need a function returning void. The made-up
  // error with code -1 lets the caller's checks run on instead of dereferencing an empty optional.
  if (!out) ADD_FAILURE() << "no answer within a minute";
  return out ? std::move(*out) : ServiceResult<T>(MediaError::make(QStringLiteral("test"), -1, QStringLiteral("none")));
}

// Folds success and failure into one string, so a table needs a single column for the expected
// outcome and a mismatch prints the error's own words.
QString describe(const ServiceResult<QString>& r) { return r ? r.value() : r.error().description; }

// The pixels depend on the arguments alone, so two calls with the same ones give equal pictures,
// and the seed shifts red and green to tell pictures apart. With seed 1 the pixel at (1, 0) has
// red 7 + 31 = 38, green 0 + 1 = 1 and blue 1 ^ 0 = 1.
QImage testPicture(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 7 + seed * 31) & 255, (y * 5 + seed) & 255, (x ^ y) & 255));
  }
  return image;
}

// Each test gets its own stub, log capture, secret store and service, because gtest builds a new
// fixture object per test. A test that needs another host or shorter time-outs replaces the
// service with a second makeService() result, which shares the same secret store.
class GeminiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { service = makeService(); }

  // Without a host the service talks to the stub. The scale shortens its time-outs, so a test can
  // reach them in a fraction of a second. The key is set here as well, so a service made for a
  // strange host is not refused merely for lacking one.
  std::unique_ptr<GeminiService> makeService(std::optional<QUrl> host = std::nullopt, double scale = 1.0) {
    GeminiService::Services s;
    s.secrets = secrets;
    s.host = host ? *host : stub.url();
    s.timing = ServiceTiming(std::make_shared<ManualClock>(), scale);
    auto made = std::make_unique<GeminiService>(s);
    made->setApiKey(kKey);
    return made;
  }

  ServiceResult<QString> text(const QString& prompt, const QString& model) {
    return await<QString>([&](auto done) { service->generateText(prompt, model, done); });
  }
  ServiceResult<QByteArray> image(const QString& prompt, std::optional<QString> ratio, QList<QImage> refs = {}) {
    return await<QByteArray>([&](auto done) { service->generateImage(prompt, ratio, refs, done); });
  }

  // Neither the stub's log nor the console nor ERRORTEXT holds any of the key.
  void expectKeyNowhere(const QString& errorText = {}) {
    // Covers the requests since the last clearLog(). Each of them must also carry exactly kKey in
    // its header, so this check fits only tests whose logged requests were sent with that key.
    for (const HttpStub::Request& r : stub.requests()) {
      EXPECT_FALSE(r.target.contains(kKey.toUtf8())) << r.target.toStdString();
      EXPECT_EQ(r.header("x-goog-api-key"), kKey.toUtf8());
    }
    for (const QString& line : LogCapture::lines()) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
    EXPECT_FALSE(errorText.contains(kKey));
  }

  // Members are destroyed in reverse order, so the service goes first, while the stub it talks to,
  // the log capture and the secret store still exist. Keep it declared last.
  HttpStub stub;
  LogCapture log;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<GeminiService> service;
};

// ---- the text chain ----

TEST_F(GeminiServiceTest, TheTextChainMovesOnOnlyForBusyAndRateLimitedModels) {
  struct Case {
    const char* name;
    QString key;
    QString preferred;
    std::vector<std::pair<QString, HttpStub::Reply>> replies;  // per model, in order
    QStringList expectedModels;
    QString expected;  // the text, or the error's description
    std::optional<int> status;
    // Counts moves, not requests: three models asked one after another give two lines, and a
    // single model gives none.
    int nextModelLines;
  };
  // 0xFF and 0xFE never occur in UTF-8, and the closing 0xC3 lacks its continuation byte, so these
  // 8 bytes cannot be read as text. The error is then expected to say "No body" in their place.
  const QByteArray notUtf8("\xff\xfe bad \xc3", 8);
  // A preferred model inside the chain starts the walk at its own place, so gemini-2.5-flash-lite
  // has nothing after it and its 429 is final. A model outside the chain, custom-x, goes ahead of
  // all three. Only 503 and 429 move on; 500, 400 and even 201 with a readable body end the walk,
  // and the error reported is that of the model asked last. The rows with an unusable key expect
  // no request at all.
  const std::vector<Case> cases = {
      {"busy three times",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(503, "busy-1")},
        {"gemini-2.5-flash", reply(503, "busy-2")},
        {"gemini-2.5-flash-lite", reply(503, "busy-3")}},
       {"gemini-3-flash-preview", "gemini-2.5-flash", "gemini-2.5-flash-lite"},
       "Gemini API error (503): busy-3",
       503,
       2},
      {"last of the chain rate-limited",
       kKey,
       "gemini-2.5-flash-lite",
       {{"gemini-2.5-flash-lite", reply(429, "slow down")}},
       {"gemini-2.5-flash-lite"},
       "Gemini API error (429): slow down",
       429,
       0},
      {"a model outside the chain first",
       kKey,
       "custom-x",
       {{"custom-x", reply(503, "a")},
        {"gemini-3-flash-preview", reply(429, "b")},
        {"gemini-2.5-flash", reply(503, "c")},
        {"gemini-2.5-flash-lite", reply(503, "d")}},
       {"custom-x", "gemini-3-flash-preview", "gemini-2.5-flash", "gemini-2.5-flash-lite"},
       "Gemini API error (503): d",
       503,
       3},
      {"busy then broken ends the chain",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(503, "busy")}, {"gemini-2.5-flash", reply(500, "boom")}},
       {"gemini-3-flash-preview", "gemini-2.5-flash"},
       "Gemini API error (500): boom",
       500,
       1},
      {"busy then answered",
       kKey,
       "gemini-2.5-flash",
       {{"gemini-2.5-flash", reply(429, "")}, {"gemini-2.5-flash-lite", reply(200, textAnswer("ok"))}},
       {"gemini-2.5-flash", "gemini-2.5-flash-lite"},
       "ok",
       std::nullopt,
       1},
      {"spaces only are no key", "   ", "gemini-3-flash-preview", {}, {},
       "Gemini API key not set. Enter your key in the AI Director settings.", std::nullopt, 0},
      {"a key with a line break inside is not sent", "AIza\r\nX-Evil: 1", "gemini-3-flash-preview", {}, {},
       "Gemini API key not set. Enter your key in the AI Director settings.", std::nullopt, 0},
      {"a key with a letter outside ASCII is not sent", QStringLiteral("AIzaé"), "gemini-3-flash-preview", {}, {},
       "Gemini API key not set. Enter your key in the AI Director settings.", std::nullopt, 0},
      {"a body that is not UTF-8",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(400, notUtf8)}},
       {"gemini-3-flash-preview"},
       "Gemini API error (400): No body",
       400,
       0},
      {"an empty error object",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(200, R"({"error":{},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})")}},
       {"gemini-3-flash-preview"},
       "Gemini: Unknown API error",
       std::nullopt,
       0},
      {"the text comes back untrimmed",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(200, textAnswer("  spaced answer\n"))}},
       {"gemini-3-flash-preview"},
       "  spaced answer\n",
       std::nullopt,
       0},
      {"only the first part's text counts",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"late"}]}}]})")}},
       {"gemini-3-flash-preview"},
       "Gemini returned an empty response.",
       std::nullopt,
       0},
      {"an empty text",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(200, textAnswer(""))}},
       {"gemini-3-flash-preview"},
       "Gemini returned an empty response.",
       std::nullopt,
       0},
      {"201 is a failure",
       kKey,
       "gemini-3-flash-preview",
       {{"gemini-3-flash-preview", reply(201, textAnswer("made"))}},
       {"gemini-3-flash-preview"},
       "Gemini API error (201): " + QString::fromUtf8(textAnswer("made")),
       201,
       0},
  };
  // One service and one stub serve all rows, so both logs are cleared and the key is set again
  // before each, or a row would see the traces of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.clearLog();
    LogCapture::clear();
    service->setApiKey(c.key);
    for (const auto& [model, r] : c.replies) stub.enqueue(modelPath(model), r);

    const ServiceResult<QString> result = text(QStringLiteral("Write a scene."), c.preferred);
    EXPECT_EQ(describe(result), c.expected);
    if (!result) {
      EXPECT_EQ(result.statusCode(), c.status);
    }

    QStringList asked;
    for (const HttpStub::Request& r : stub.requests()) {
      // Takes the model's name out of the path. For a path shaped like /a/b/custom-x:verb, the
      // part from field 3 on is "custom-x:verb", field 0 being the empty text before the first
      // slash, and cutting at the colon leaves "custom-x".
      asked << QString::fromUtf8(r.path).section(u'/', 3).section(u':', 0, 0);
      EXPECT_EQ(r.method, "POST");
      // A key sent as a query parameter would show up here.
      EXPECT_TRUE(r.query.isEmpty());
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      // Both sides are parsed, so member order and spacing do not matter, but an extra member such
      // as a generation setting would fail the comparison.
      EXPECT_EQ(Json::parse(r.body.toStdString()), Json::parse(R"({"contents":[{"parts":[{"text":"Write a scene."}]}]})"));
    }
    EXPECT_EQ(asked, c.expectedModels);
    EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Gemini ")).size(), c.nextModelLines);
    if (c.nextModelLines > 0) {
      // The line names the model that gave way and its status, not the model tried next. For the
      // first row it reads "gemini-3-flash-preview: 503".
      EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Gemini ")).first(),
                QStringLiteral("⚠️ Gemini %1: %2 — trying next model…")
                    .arg(c.expectedModels.first(), QString::number(c.replies.front().second.status)));
    }
    if (result) {
      // Comparing the whole list also proves that success is logged once, with the model that
      // answered, which is the last one asked.
      EXPECT_EQ(log.startingWith(QStringLiteral("✅ Gemini: response from ")),
                QStringList{QStringLiteral("✅ Gemini: response from ") + c.expectedModels.last()});
    } else {
      EXPECT_TRUE(log.startingWith(QStringLiteral("✅")).isEmpty());
    }
    // The helper looks for kKey alone, so it would prove nothing about rows that use a different
    // key.
    if (c.key == kKey) expectKeyNowhere(result ? QString() : result.error().description);
  }
}

TEST_F(GeminiServiceTest, TheKeyIsTrimmedAndTravelsOnlyInItsHeader) {
  // The blanks around the key separate two rules: the header gets the trimmed key, while the store
  // keeps what was typed.
  service->setApiKey(QStringLiteral(" \t") + kKey + QStringLiteral("\t "));
  stub.enqueue(modelPath("gemini-3-flash-preview"), reply(200, textAnswer("hi")));
  ASSERT_EQ(describe(text("p", "gemini-3-flash-preview")), "hi");
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].header("x-goog-api-key"), kKey.toUtf8());
  EXPECT_EQ(stub.requests()[0].target, modelPath("gemini-3-flash-preview"));
  // Storing is deferred, so the waiting write has to be carried out before the store is read.
  flushApiKeyWrites();
  EXPECT_EQ(secrets->stringValue(kGeminiKeyName), QStringLiteral(" \t") + kKey + QStringLiteral("\t "));
}

TEST_F(GeminiServiceTest, AnswersThatDoNotReadPassTheReadersErrorOn) {
  // Each body arrives with status 200 and fails on its shape: candidates that are no array, an
  // array at the top, no JSON, a number as text, a string as error code. The reader's domain must
  // come through unchanged. An empty error object, by contrast, does read and counts as an API
  // error in the chain test above.
  for (const char* body : {R"({"candidates":"x"})", "[1]", "not json", R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})",
                           R"({"error":{"code":"x"}})"}) {
    SCOPED_TRACE(body);
    stub.enqueue(modelPath("gemini-3-flash-preview"), reply(200, body));
    const ServiceResult<QString> r = text("p", "gemini-3-flash-preview");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, QStringLiteral("Tovalen.JSON"));
  }
}

// ---- images ----

TEST_F(GeminiServiceTest, TheImageRequestCarriesThePromptTheFirst14PicturesAndTheRatio) {
  QList<QImage> twenty;
  // Each usable picture has its own width, 24 + i, so the order can be checked later by width
  // alone. The null picture at index 2 stands for one that cannot be encoded.
  for (int i = 0; i < 20; ++i) twenty << (i == 2 ? QImage() : testPicture(24 + i, 16, i));
  const QByteArray png = test::encodedImage(testPicture(4, 4, 1), "png");
  // nlohmann turns a brace list into an object when each element is a pair starting with a string,
  // and into an array otherwise. The number of braces therefore decides the shape here: candidates
  // and parts must come out as arrays. Count them again after any edit.
  const QByteArray answer = QByteArray::fromStdString(
      Json{{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"data", png.toBase64().toStdString()}}}}}}}}}}}}.dump());
  struct Case {
    const char* name;
    std::optional<QString> ratio;
    QList<QImage> refs;
    int imageParts;
    // Compared with the whole generationConfig, so a request without a ratio must leave
    // image_config out entirely, while an empty ratio still produces it.
    Json config;
  };
  // The limit of 14 is applied before unusable pictures are dropped. From twenty, those at 0 to 13
  // are taken and the null one at 2 falls out, which leaves 13; the picture at 14 does not move up
  // to fill the gap.
  const std::vector<Case> cases = {
      {"twenty pictures, the third unusable", QStringLiteral("16:9"), twenty, 13,
       Json::parse(R"({"responseModalities":["TEXT","IMAGE"],"image_config":{"aspect_ratio":"16:9"}})")},
      {"no ratio", std::nullopt, {}, 0, Json::parse(R"({"responseModalities":["TEXT","IMAGE"]})")},
      {"an empty ratio is sent as it is", QString(""), {testPicture(8, 8, 3)}, 1,
       Json::parse(R"({"responseModalities":["TEXT","IMAGE"],"image_config":{"aspect_ratio":""}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.clearLog();
    stub.enqueue(modelPath(GeminiService::imageModel), reply(200, answer));
    // The quotation marks and the line break need escaping in JSON, so parsing the body back shows
    // whether the prompt survived unchanged.
    const ServiceResult<QByteArray> r = image(QStringLiteral("A \"quiet\" harbour\n"), c.ratio, c.refs);
    ASSERT_TRUE(r) << r.error().description.toStdString();
    EXPECT_EQ(r.value(), png);
    ASSERT_EQ(stub.requests().size(), 1u);
    const HttpStub::Request sent = stub.requests()[0];
    const Json body = Json::parse(sent.body.toStdString());
    EXPECT_EQ(body["generationConfig"], c.config);
    ASSERT_EQ(body["contents"].size(), 1u);
    const Json& parts = body["contents"][0]["parts"];
    // One more than the pictures, because the prompt is the first part.
    ASSERT_EQ(parts.size(), static_cast<size_t>(c.imageParts + 1));
    EXPECT_EQ(parts[0], Json({{"text", "A \"quiet\" harbour\n"}}));
    // Built on workers, the body is byte for byte the one built here from the same pictures.
    std::vector<QByteArray> expectedPngs;
    // Must follow the same order as the service, cut to 14 first and skip null pictures after, or
    // the byte comparison below would expect a different set.
    for (qsizetype i = 0; i < std::min<qsizetype>(c.refs.size(), 14); ++i) {
      if (!c.refs[i].isNull()) expectedPngs.push_back(GeminiService::pngBytes(c.refs[i]));
    }
    EXPECT_EQ(sent.body, GeminiService::imageRequestBody(QStringLiteral("A \"quiet\" harbour\n"), c.ratio, expectedPngs));
    for (size_t i = 1; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].size(), 1u);
      EXPECT_EQ(parts[i]["inline_data"]["mime_type"], "image/png");
      const QImage back = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(parts[i]["inline_data"]["data"])), "png");
      // Part i comes from picture i - 1, as part 0 is the prompt. In the row with 13 pictures the
      // dropped null one shifts the later parts by one more: part 2 is picture 1 with width 25,
      // part 3 is picture 3 with width 27, and part 13 is picture 13 with width 37.
      EXPECT_EQ(back.width(), c.refs[i - 1 + (c.imageParts == 13 && i >= 3 ? 1 : 0)].width()) << "pictures keep their order";
    }
    expectKeyNowhere();
  }
}

TEST_F(GeminiServiceTest, ImageAnswersAreReadInEitherSpellingAndStrictly) {
  const QByteArray png = test::encodedImage(testPicture(3, 3, 2), "png");
  const std::string good = png.toBase64().toStdString();
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    // Exactly one of bytes and code is set in each row. The failure branch below dereferences code
    // without a check, so a new row must keep to this.
    std::optional<QByteArray> bytes;
    std::optional<int> code;  // GeminiError, or -1 for the JSON reader's error
    // Left empty, the log is not checked for that row.
    QString line;             // the log line expected (the preview after it is the whole body)
  };
  const auto doc = [](const Json& j) { return QByteArray::fromStdString(j.dump()); };
  // Built ahead of the table because the expected log line repeats the body as its preview. The
  // blank and the exclamation mark make the data invalid base64, yet the part is still listed as
  // inlineData.
  const QByteArray noImage = doc({{"candidates", {{{"content", {{"parts", {{{"text", "sorry"}}, {{"inlineData", {{"data", "not base64!"}}}}}}}}}}}});
  // Json::array() is spelled out because an empty pair of braces would not make an empty array.
  const QByteArray empty = doc({{"candidates", {{{"content", {{"parts", Json::array()}}}}}}});
  // The safety finish reason wins even over a usable image. Otherwise the first part whose data
  // decodes strictly is taken, and parts that fail are passed over: "aGk" has three characters
  // where base64 comes in groups of four. An inline object with no data at all is different, a
  // reading error for the whole answer. No candidates gives emptyResponse, whereas a part list
  // that is present but yields nothing gives noImageInResponse.
  const std::vector<Case> cases = {
      {"refused by the safety filter, with an image", 200,
       doc({{"candidates", {{{"finishReason", "IMAGE_SAFETY"}, {"content", {{"parts", {{{"inlineData", {{"data", good}}}}}}}}}}}}),
       std::nullopt, GeminiService::imageSafety, QStringLiteral("⚠️ Gemini Image: Blocked by IMAGE_SAFETY filter.")},
      {"the first decodable part wins", 200,
       doc({{"candidates",
             {{{"content", {{"parts", {{{"text", "here"}}, {{"inlineData", {{"data", "@@"}}}}, {{"inlineData", {{"data", good}}}}}}}}}}}}),
       png, std::nullopt, {}},
      {"no decodable part", 200, noImage, std::nullopt, GeminiService::noImageInResponse,
       QStringLiteral("⚠️ Gemini Image: Response had parts [text, inlineData] but no image data. Raw preview: ") + QString::fromUtf8(noImage)},
      {"an empty part list", 200, empty, std::nullopt, GeminiService::noImageInResponse,
       QStringLiteral("⚠️ Gemini Image: Response had parts [] but no image data. Raw preview: ") + QString::fromUtf8(empty)},
      {"no candidates", 200, "{}", std::nullopt, GeminiService::emptyResponse,
       QStringLiteral("⚠️ Gemini Image: No parts in response. Raw: {}")},
      {"a part with neither text nor image", 200, doc({{"candidates", {{{"content", {{"parts", {Json::object()}}}}}}}}), std::nullopt,
       GeminiService::noImageInResponse, {}},
      {"snake case", 200,
       doc({{"candidates", {{{"content", {{"parts", {{{"inline_data", {{"mime_type", "image/png"}, {"data", good}}}}}}}}}}}}), png,
       std::nullopt, {}},
      {"a line break inside the data is not base64", 200,
       doc({{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"data", good.substr(0, 4) + "\n" + good.substr(4)}}}}}}}}}}}}),
       std::nullopt, GeminiService::noImageInResponse, {}},
      {"missing padding is not base64", 200,
       doc({{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"data", "aGk"}}}}}}}}}}}}), std::nullopt,
       GeminiService::noImageInResponse, {}},
      {"an inline object without data does not read", 200,
       doc({{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"mimeType", "image/png"}}}}}}}}}}}}), std::nullopt, -1, {}},
      {"a wrongly typed camel key gives way to its snake twin on the second reading", 200,
       R"({"candidates":[{"content":{"parts":[{"inline_data":{"data":")" + QByteArray::fromStdString(good) +
           R"("},"inlineData":5}]}}]})",
       png, std::nullopt, {}},
      {"an error", 200, R"({"error":{"message":"quota","code":429}})", std::nullopt, GeminiService::apiError, {}},
      {"a failing status is not retried", 503, "busy", std::nullopt, GeminiService::httpError, {}},
      // Read a second time with its keys renamed, it would be walked a level at a time.
      {"nested a million deep", 200, R"({"candidates":5,"x":)" + QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']') + "}",
       std::nullopt, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.clearLog();
    LogCapture::clear();
    stub.enqueue(modelPath(GeminiService::imageModel), reply(c.status, c.body));
    const ServiceResult<QByteArray> r = image(QStringLiteral("p"), std::nullopt);
    // Holds for the 503 row too: unlike text, an image request does not move on to another model.
    EXPECT_EQ(stub.requests().size(), 1u);
    if (c.bytes) {
      ASSERT_TRUE(r) << r.error().description.toStdString();
      EXPECT_EQ(r.value(), *c.bytes);
    } else {
      ASSERT_FALSE(r);
      if (*c.code < 0) {
        EXPECT_EQ(r.error().domain, QStringLiteral("Tovalen.JSON"));
      } else {
        EXPECT_TRUE(r.is(GeminiService::errorDomain, *c.code)) << r.error().description.toStdString();
      }
    }
    if (!c.line.isEmpty()) {
      // The whole log is compared, so the service may write this one line and nothing else during
      // the call.
      EXPECT_EQ(LogCapture::lines(), QStringList{c.line});
    }
  }
}

TEST(GeminiWire, PreviewsAreCutAtGraphemesAndBadUtf8IsNil) {
  QString long_;
  // 600 pairs make 1200 code units, and the expected 1000 are 500 whole pairs, so the cut leaves
  // no letter without its accent.
  for (int i = 0; i < 600; ++i) long_ += QStringLiteral("e\u0301");  // one grapheme, two code units
  EXPECT_EQ(geminiwire::preview(long_.toUtf8()), long_.left(1000));
  EXPECT_EQ(geminiwire::preview("short"), QStringLiteral("short"));
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so the body is not UTF-8 and
  // the preview is the word nil.
  EXPECT_EQ(geminiwire::preview(QByteArray("\xc3\x28", 2)), QStringLiteral("nil"));
  EXPECT_EQ(geminiwire::snakeToCamel("mime_type"), QStringLiteral("mimeType"));
  // Underscores at either end are kept; those between words are removed, with the words
  // lower-cased and each one after the first given a capital.
  EXPECT_EQ(geminiwire::snakeToCamel("_inline_DATA_"), QStringLiteral("_inlineData_"));
  EXPECT_EQ(geminiwire::snakeToCamel("Finish_Reason"), QStringLiteral("finishReason"));
  // With no underscore the key is returned untouched. Lower-casing it like the others would lose
  // the capital D and break keys that are already in camel case.
  EXPECT_EQ(geminiwire::snakeToCamel("inlineData"), QStringLiteral("inlineData"));
}

TEST_F(GeminiServiceTest, DecodedImagesArePngFirstThenAnyFormat) {
  const QImage picture = testPicture(16, 9, 5);
  struct Case {
    const char* name;
    QByteArray bytes;
    bool decodes;
  };
  // All three are valid base64 inside a well-formed answer, so "hello" gets past the reading of
  // the response and fails only when it is decoded as a picture.
  const std::vector<Case> cases = {
      {"png", test::encodedImage(picture, "png"), true},
      {"jpeg", test::encodedImage(picture, "jpeg"), true},
      {"not a picture", "hello", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.enqueue(modelPath(GeminiService::imageModel),
                 reply(200, QByteArray::fromStdString(Json{{"candidates", {{{"content", {{"parts", {{{"inlineData", {{"data", c.bytes.toBase64().toStdString()}}}}}}}}}}}}.dump())));
    const ServiceResult<QImage> r =
        await<QImage>([&](auto done) { service->generateCGImage(QStringLiteral("p"), std::nullopt, {}, done); });
    if (c.decodes) {
      ASSERT_TRUE(r) << r.error().description.toStdString();
      // JPEG is lossy, so the size is compared and not the pixels.
      EXPECT_EQ(r.value().size(), picture.size());
    } else {
      EXPECT_TRUE(r.is(GeminiService::errorDomain, GeminiService::invalidImage));
    }
  }
}

TEST_F(GeminiServiceTest, ImagesNeedAKeyAndASafeHost) {
  // Blanks and tabs are trimmed away, which leaves no key. Both image calls must refuse, and the
  // stub must see nothing.
  service->setApiKey(QStringLiteral(" \t "));
  EXPECT_TRUE(image("p", std::nullopt).is(GeminiService::errorDomain, GeminiService::noAPIKey));
  EXPECT_TRUE(await<QImage>([&](auto done) { service->generateCGImage("p", std::nullopt, {}, done); })
                  .is(GeminiService::errorDomain, GeminiService::noAPIKey));
  EXPECT_TRUE(stub.requests().empty());

  // The new service has a valid key, so the refusal is about plain HTTP to a host other than the
  // local stub. It carries the network domain, not the Gemini one.
  service = makeService(QUrl(QStringLiteral("http://gemini.example.com")));
  const ServiceResult<QByteArray> plain = image("p", std::nullopt);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().domain, QStringLiteral("Tovalen.Network")) << "refused before sending";
  const ServiceResult<QString> plainText = text("p", "gemini-3-flash-preview");
  ASSERT_FALSE(plainText);
  EXPECT_EQ(plainText.error().domain, QStringLiteral("Tovalen.Network"));
  EXPECT_FALSE(plainText.error().description.contains(kKey));

  // An unsupported scheme is a different failure from plain HTTP: it is reported as invalidURL in
  // the service's own domain.
  service = makeService(QUrl(QStringLiteral("ftp://host")));
  EXPECT_TRUE(text("p", "gemini-3-flash-preview").is(GeminiService::errorDomain, GeminiService::invalidURL));
}

// ---- style analysis ----

TEST_F(GeminiServiceTest, StyleAnalysisSendsTheFileAsItIsAndTrimsTheAnswer) {
  // Byte count, line breaks and ending together pin the prompt. Any change to its wording will
  // most likely need new numbers here.
  EXPECT_EQ(GeminiService::styleAnalysisPrompt().toUtf8().size(), 802);
  EXPECT_EQ(GeminiService::styleAnalysisPrompt().count(u'\n'), 7);
  EXPECT_TRUE(GeminiService::styleAnalysisPrompt().endsWith(QStringLiteral("subtle paper texture.\"")));

  QTemporaryDir dir;
  struct Case {
    const char* file;
    QString mime;
    QString answer;
    QString style;
  };
  // White space goes first, then the quotation marks at both ends, however many. Blanks that were
  // inside the quotes stay, as in " spaced inside ", and so do quotes within the sentence. The
  // MIME type follows the extension in any case, and .tiff or no extension falls back to
  // image/png.
  const std::vector<Case> cases = {
      {"look.JPG", "image/jpeg", "\"Ink wash on rice paper.\"\n", "Ink wash on rice paper."},
      {"look.tiff", "image/png", "  \" spaced inside \"  ", " spaced inside "},
      {"look", "image/png", "\n\"\"A \"quoted\" word\"\"\t", "A \"quoted\" word"},
      {"look.webp", "image/webp", "plain", "plain"},
  };
  // The length is given because the first byte is zero, where a plain C string would end. The
  // bytes are no picture in any format, which shows that the file is sent without being decoded.
  const QByteArray bytes("\x00\x01 any bytes \xff", 14);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    stub.clearLog();
    const QString path = dir.filePath(c.file);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closing flushes the buffered bytes to disk, so the service reads the complete file.
    f.close();
    stub.enqueue(modelPath("gemini-3-flash-preview"), reply(503, "busy"));
    stub.enqueue(modelPath("gemini-2.5-flash"), reply(200, textAnswer(c.answer)));
    const ServiceResult<QString> r = await<QString>([&](auto done) { service->extractStyleFromFile(path, done); });
    EXPECT_EQ(describe(r), c.style);
    ASSERT_EQ(stub.requests().size(), 2u) << "the style analysis follows the model chain";
    // The second request, made after the first model was busy, has to carry the prompt and the
    // file again in full.
    const Json body = Json::parse(stub.requests()[1].body.toStdString());
    const Json expected = {{"contents",
                            {{{"parts",
                               {{{"text", GeminiService::styleAnalysisPrompt().toStdString()}},
                                {{"inline_data", {{"mime_type", c.mime.toStdString()}, {"data", bytes.toBase64().toStdString()}}}}}}}}}};
    EXPECT_EQ(body, expected);
  }
}

TEST_F(GeminiServiceTest, StyleAnalysisReadsTheFileBeforeLookingAtTheKey) {
  QTemporaryDir dir;
  service->setApiKey(QString());
  // File and key are both missing here. An error from outside the Gemini domain shows that the
  // file is tried first; once a readable file exists, the missing key is what gets reported.
  const ServiceResult<QString> missing =
      await<QString>([&](auto done) { service->extractStyleFromFile(dir.filePath("none.png"), done); });
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().domain, GeminiService::errorDomain);
  const QString path = dir.filePath("there.png");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  EXPECT_TRUE(await<QString>([&](auto done) { service->extractStyleFromFile(path, done); })
                  .is(GeminiService::errorDomain, GeminiService::noAPIKey));
  // A null picture is likewise reported before the missing key.
  EXPECT_TRUE(await<QString>([&](auto done) { service->extractStyleFromImage(QImage(), done); })
                  .is(GeminiService::errorDomain, GeminiService::invalidImage));
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(GeminiServiceTest, AStyleFromAPictureSendsItAsPng) {
  const QImage picture = testPicture(10, 6, 9);
  stub.enqueue(modelPath("gemini-3-flash-preview"), reply(200, textAnswer("\"Flat design.\"")));
  EXPECT_EQ(describe(await<QString>([&](auto done) { service->extractStyleFromImage(picture, done); })),
            QStringLiteral("Flat design."));
  ASSERT_EQ(stub.requests().size(), 1u);
  const Json parts = Json::parse(stub.requests()[0].body.toStdString())["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "image/png");
  // Compared with the service's own encoder, so the picture must be sent exactly as pngBytes()
  // encodes it.
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(parts[1]["inline_data"]["data"])),
            GeminiService::pngBytes(picture));
}

TEST(GeminiMimeType, ByExtensionLowerCased) {
  // An unknown extension or none gives image/png, and a dot in a folder name, as in /a.jpg/b, does
  // not count as an extension.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/a/b.png", "image/png"},   {"/a/b.JPG", "image/jpeg"}, {"/a/b.jpeg", "image/jpeg"}, {"/a/b.WebP", "image/webp"},
      {"/a/b.heic", "image/heic"}, {"/a/b.tiff", "image/png"}, {"/a/b", "image/png"},       {"/a.jpg/b", "image/png"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(GeminiService::mimeType(path), QString(mime)) << path;
}

// ---- time-outs, cancels, lifetime ----

TEST_F(GeminiServiceTest, AStalledServerEndsInTheTimeOut) {
  // The services' 180 s and 120 s become 200 ms through the time scale.
  HttpStub::Reply stall;
  stall.stall = true;
  service = makeService(std::nullopt, 0.2 / 180);
  stub.enqueue(modelPath("gemini-3-flash-preview"), stall);
  const ServiceResult<QString> t = text("p", "gemini-3-flash-preview");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().domain, QStringLiteral("QNetworkReply"));
  EXPECT_EQ(t.error().code, QNetworkReply::TimeoutError);

  // The image limit is the shorter one and needs its own scale: 120 s times 0.2 / 120 is 200 ms,
  // while the scale used for text would leave about 133 ms.
  service = makeService(std::nullopt, 0.2 / 120);
  stub.enqueue(modelPath(GeminiService::imageModel), stall);
  const ServiceResult<QByteArray> i = image("p", std::nullopt, {testPicture(4, 4, 0)});
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().code, QNetworkReply::TimeoutError);
  // The log was not cleared in between, so the text request and the image request are both
  // checked, along with both error texts.
  expectKeyNowhere(t.error().description + i.error().description);
}

TEST_F(GeminiServiceTest, CancelledCallsAnswerOnceAndADestroyedServiceNever) {
  HttpStub::Reply stall;
  stall.stall = true;
  // A default reply and not a queued one, because this path is asked twice in the test: by the
  // call that is cancelled and by the one that outlives its service.
  stub.setDefault(modelPath("gemini-3-flash-preview"), stall);
  int answers = 0;
  std::optional<ServiceResult<QString>> last;
  ServiceCallHandle call = service->generateText("p", "gemini-3-flash-preview", [&](ServiceResult<QString> r) {
    ++answers;
    last = std::move(r);
  });
  // Waiting for the request to arrive makes sure that the cancel meets a call in flight, not one
  // still to be sent.
  ASSERT_TRUE(test::waitUntil([&] { return !stub.requests().empty(); }));
  call->cancel();
  call->cancel();
  ASSERT_TRUE(test::waitUntil([&] { return answers > 0; }));
  // One more turn of the event loop gives a second answer, from the repeated cancel, the chance to
  // arrive before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last->error().code, 3 /* cancelled */);

  // Cancelled while its pictures are still being encoded.
  bool imageAnswered = false;
  ServiceCallHandle imageCall = service->generateImage("p", "1:1", {testPicture(64, 64, 1)}, [&](ServiceResult<QByteArray> r) {
    imageAnswered = true;
    EXPECT_FALSE(r);
  });
  imageCall->cancel();
  ASSERT_TRUE(test::waitUntil([&] { return imageAnswered; }));

  stub.setDefault(modelPath(GeminiService::imageModel), stall);
  // Drops the earlier requests, so the count of two below refers to the text and image calls
  // started next.
  stub.clearLog();
  bool called = false;
  service->generateText("p", "gemini-3-flash-preview", [&](ServiceResult<QString>) { called = true; });
  service->generateImage("p", std::nullopt, {testPicture(64, 64, 1)}, [&](ServiceResult<QByteArray>) { called = true; });
  test::waitUntil([&] { return stub.requests().size() >= 2; });
  // Destroys the service while its calls are stalled at the stub. Both callbacks write to a local
  // variable, which shows why a destroyed service must not call them.
  service.reset();
  QEventLoop loop;
  // A late callback would need the event loop to run, so 50 ms of it must pass before its absence
  // means anything.
  QTimer::singleShot(50, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tovalen::ai
