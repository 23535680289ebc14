// The hosted image clients against the local HTTP stub: request bodies and headers by model and
// ratio, the answers each client turns into bytes or errors, the rate-limit waits and polls on a
// manual clock, the checked image download, and no key anywhere but in the Authorization header.
#include "ai/deep_infra_service.h"
#include "ai/hosted_api_key.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/system/secret_store.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "png_fixture.h"

#include <QEventLoop>
#include <QImage>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

// GoogleTest finds PrintTo by the namespace of its argument, so the overload has to stand in the
// namespace Qt was built with, which these macros open and close. With it, a failed comparison
// shows a QString as readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tovalen::test {
namespace image_clients_test {

using ai::DeepInfraService;
using ai::ImageDone;
using ai::ServiceCallHandle;
using ai::ServiceResult;
using ai::ReplicateService;
using ai::SiliconFlowService;
using Json = nlohmann::json;

// The key starts with SECRET so that the checks can search for that word alone and also catch a
// key that was shortened before it was printed.
const QString kKey = QStringLiteral("SECRET-KEY-0123456789");

HttpStub::Reply reply(int status, QByteArray body = {}) {
  HttpStub::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// For bodies that are valid JSON text. dump() throws on strings that are not UTF-8, so a reply
// with raw bytes has to be built with reply() instead.
HttpStub::Reply json(int status, const Json& body) { return reply(status, QByteArray::fromStdString(body.dump())); }

// A stub standing in for every host, a private key store and a manual clock for the waits.
struct Rig {
  HttpStub stub;
  // Held in common with the services, so a key written through setKey() after construction reaches
  // the clients through the same store.
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  // Time on this clock moves only when a test advances it, so minutes of waiting between attempts
  // pass at once and can be measured exactly.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  LogCapture log;

  // Writes the stub's address into the application's settings for each host. The two SiliconFlow
  // regions get different path prefixes, so the path of a request tells which region was called.
  // These settings are shared by the whole process, so two Rigs alive at once would overwrite each
  // other's hosts.
  explicit Rig(double timeScale = 1) {
    QSettings settings;
    settings.setValue(QStringLiteral("hosts/replicate"), stub.url().toString());
    settings.setValue(QStringLiteral("hosts/siliconFlowChina"), stub.url().toString() + QStringLiteral("/cn"));
    settings.setValue(QStringLiteral("hosts/siliconFlowIntl"), stub.url().toString() + QStringLiteral("/intl"));
    settings.setValue(QStringLiteral("hosts/deepInfra"), stub.url().toString());
    services.secrets = secrets;
    services.timing = ai::ServiceTiming(clock, timeScale);
  }
  // Removes the whole hosts group, so the address of a stub that is gone does not leak into the
  // next test.
  ~Rig() { QSettings().remove(QStringLiteral("hosts")); }

  void setKey(const QString& name, const QString& value) { secrets->write(name, value); }
  QByteArray address(const QByteArray& path) const { return stub.url().toString().toUtf8() + path; }

  struct Outcome {
    // Stays empty until the callback runs, which lets run() tell an unfinished generation from a
    // failed one.
    std::optional<ServiceResult<QByteArray>> result;
    std::vector<double> waits;  ///< every wait on the clock, in seconds
  };

  // Starts a generation and runs it to its end, moving the clock to each wait as it comes.
  Outcome run(const std::function<ServiceCallHandle(ImageDone)>& start) {
    // The callback writes into this local by reference, so the loop below keeps running until the
    // result is there or the time limit has passed.
    Outcome o;
    ServiceCallHandle task = start([&o](ServiceResult<QByteArray> r) { o.result.emplace(std::move(r)); });
    while (!o.result) {
      // Each pass waits for one of two things: the result, or a timer on the manual clock. The 30
      // s are real time and stop a test that gets neither from hanging.
      if (!waitUntil([&] { return o.result.has_value() || clock->pendingTimerCount() > 0; }, 30'000)) break;
      // The result takes precedence over a pending timer. Otherwise the clock could be moved once
      // more and a wait recorded that was not part of the generation.
      if (o.result) break;
      // The wait is read off the clock as the difference before and after the step. Values such as
      // 20 and 1.5 s are exact as doubles, so the tests can compare the lists for equality.
      const Clock::Duration before = clock->now();
      clock->advanceToNextTimer(std::chrono::hours(1));
      o.waits.push_back(std::chrono::duration<double>(clock->now() - before).count());
    }
    // An EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. Callers must therefore check the result before they read it.
    EXPECT_TRUE(o.result.has_value()) << "the generation never ended";
    return o;
  }

  // One set of services is passed to the Replicate, SiliconFlow and DeepInfra clients alike, so
  // they share the key store, the clock and the time scale.
  ReplicateService::Services services;

  // No key character in any request address, log line or the error.
  void expectKeyKeptSecret(const Outcome& o) const {
    // Request targets are searched but headers are not, since the Authorization header is where
    // the key belongs.
    for (const HttpStub::Request& r : stub.requests()) {
      EXPECT_FALSE(r.target.contains(kKey.toUtf8())) << r.target.toStdString();
      EXPECT_FALSE(r.target.contains("SECRET"));
    }
    for (const QString& line : LogCapture::lines()) EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << line.toStdString();
    // The description exists only for a failure; a missing result or a successful one has no error
    // to read.
    if (o.result && !o.result->ok()) {
      EXPECT_FALSE(o.result->error().description.contains(QStringLiteral("SECRET")));
    }
  }
};

// Gives the failure messages of the assertions a text for each of the three states, so it can also
// be called when no result ever came.
std::string describe(const std::optional<ServiceResult<QByteArray>>& result) {
  if (!result) return "(none)";
  if (result->ok()) return "bytes: " + std::to_string(result->value().size());
  return result->error().domain.toStdString() + " " + std::to_string(result->error().code) + ": " +
         result->error().description.toStdString();
}

// A failure by an answer's status carries that status: the one its text names, 422 for a
// validation error, none otherwise.
void expectStatusOfFailure(const ServiceResult<QByteArray>& result) {
  // Works out the expected status from the error's own text: "Replicate API error (429): Rate
  // limited" gives 429, "Replicate validation error: ..." gives 422, and "Replicate returned no
  // image." gives none. The result must be a failure, because error() is read without a check.
  const QString& text = result.error().description;
  std::optional<int> status;
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\w+ API error \\((\\d+)\\)")).match(text);
  // A number of 0 in the text counts as no status at all.
  if (m.hasMatch() && m.captured(1).toInt() > 0) status = m.captured(1).toInt();
  if (text.startsWith(QStringLiteral("Replicate validation error"))) status = 422;
  EXPECT_EQ(result.statusCode(), status) << text.toStdString();
}

// The ASSERTs end this helper but not the test that called it, so a caller must not rely on the
// result being an error afterwards.
void expectError(const Rig::Outcome& o, const QString& domain, int code, const QString& description) {
  ASSERT_TRUE(o.result.has_value());
  ASSERT_FALSE(o.result->ok()) << describe(o.result);
  EXPECT_EQ(o.result->error().domain, domain);
  EXPECT_EQ(o.result->error().code, code);
  EXPECT_EQ(o.result->error().description, description);
  expectStatusOfFailure(*o.result);
}

// A body that is not JSON becomes a discarded value instead of an exception, so the comparison in
// the test fails and reports it.
Json bodyOf(const HttpStub::Request& r) { return Json::parse(r.body.toStdString(), nullptr, false); }

// ---- Replicate ----

const QByteArray kDevPath = "/v1/models/black-forest-labs/flux-dev/predictions";
const QByteArray kSchnellPath = "/v1/models/black-forest-labs/flux-schnell/predictions";
// Has to agree with the "urls.get" address in the replies below, because the client polls the
// address it is given.
const QByteArray kPollPath = "/v1/predictions/p1";
const QByteArray kImagePath = "/files/out.png";

// Each case plays a list of replies to one generation and then checks the result, the exact waits,
// the number of requests per path and the rate-limit log lines. A retry too many or too few shows
// up in several of these at once.
TEST(ReplicateService, AnswersRateLimitsAndPolls) {
  const QByteArray png = pngFixture();
  struct Case {
    const char* name;
    std::vector<std::pair<QByteArray, HttpStub::Reply>> script;  // path -> reply, in order
    // Answers the polls for which nothing is queued, so a prediction that never finishes need not
    // be written out 120 times.
    std::optional<HttpStub::Reply> pollDefault;
    std::vector<double> waits;
    int posts, polls, downloads;
    std::optional<std::pair<int, QString>> error;  // code and description; none: the image
    // How many of the rate-limit waits are announced in the log; the expected lines are built from
    // the first entries of rateWaits.
    int rateLines;
  };
  // The stub's port is known only once a Rig exists, so the table holds {stub} and the loop below
  // fills in the address.
  const auto running = [](const char* status) {
    return Json{{"id", "p1"}, {"status", status}, {"urls", {{"get", "{stub}/v1/predictions/p1"}, {"cancel", "x"}}}};
  };
  const auto done = [](Json output) { return Json{{"id", "p1"}, {"status", "succeeded"}, {"output", output}}; };
  // Json::array makes the list explicit, so the braces cannot be read as another JSON type.
  const Json out = Json::array({"{stub}/files/out.png"});
  // The wait grows by 20 s per attempt and stops at 60 s. Four waits mean five attempts, and a 429
  // on the fifth is final.
  const std::vector<double> rateWaits = {20, 40, 60, 60};
  // In the first case four 429s cost 20, 40, 60 and 60 s, the fifth POST starts the prediction,
  // and two polls follow after 1.5 s each: 5 posts, 2 polls, 1 download. The time-out case makes
  // 120 polls at 1.5 s, which is the 3 minutes its message names. Its status "Succeeded" has a
  // capital letter and so does not count as finished.
  std::vector<Case> cases = {
      {"429 x4, then a running prediction that succeeds on the second poll",
       {{kDevPath, reply(429)}, {kDevPath, reply(429)}, {kDevPath, reply(429)}, {kDevPath, reply(429)},
        {kDevPath, json(201, running("starting"))}, {kPollPath, json(200, running("processing"))},
        {kPollPath, json(200, done(out))}, {kImagePath, reply(200, png)}},
       {}, {20, 40, 60, 60, 1.5, 1.5}, 5, 2, 1, {}, 4},
      {"429 x5", {{kDevPath, reply(429)}, {kDevPath, reply(429)}, {kDevPath, reply(429)}, {kDevPath, reply(429)},
                  {kDevPath, reply(429)}}, {}, rateWaits, 5, 0, 0,
       std::pair{int(ReplicateService::httpError), QStringLiteral("Replicate API error (429): Rate limited")}, 4},
      {"422", {{kDevPath, reply(422, "prompt is required")}}, {}, {}, 1, 0, 0,
       std::pair{int(ReplicateService::validationError), QStringLiteral("Replicate validation error: prompt is required")}, 0},
      {"500 without a body", {{kDevPath, reply(500)}}, {}, {}, 1, 0, 0,
       std::pair{int(ReplicateService::httpError), QStringLiteral("Replicate API error (500): ")}, 0},
      {"500 with a body that is not UTF-8", {{kDevPath, reply(503, "busy \xff\xfe")}}, {}, {}, 1, 0, 0,
       std::pair{int(ReplicateService::httpError), QStringLiteral("Replicate API error (503): ")}, 0},
      {"201 finished: straight to the download", {{kDevPath, json(201, done(out))}, {kImagePath, reply(200, png)}},
       {}, {}, 1, 0, 1, {}, 0},
      {"200 finished with no output, and the poll finds none either",
       {{kDevPath, json(200, Json{{"id", "p1"}, {"status", "succeeded"}, {"output", Json::array()},
                                  {"urls", {{"get", "{stub}/v1/predictions/p1"}}}})},
        {kPollPath, json(200, Json{{"id", "p1"}, {"status", "succeeded"}})}},
       {}, {1.5}, 1, 1, 0, std::pair{int(ReplicateService::emptyResponse), QStringLiteral("Replicate returned no image.")}, 0},
      {"neither finished nor pollable", {{kDevPath, json(201, Json{{"id", "p1"}, {"status", "starting"}})}}, {}, {}, 1, 0, 0,
       std::pair{int(ReplicateService::emptyResponse), QStringLiteral("Replicate returned no image.")}, 0},
      {"failed without a message", {{kDevPath, json(201, running("starting"))}, {kPollPath, json(200, running("failed"))}},
       {}, {1.5}, 1, 1, 0, std::pair{int(ReplicateService::generationFailed), QStringLiteral("Image generation failed: Unknown error")}, 0},
      {"canceled with a message",
       {{kDevPath, json(201, running("starting"))},
        {kPollPath, json(200, Json{{"id", "p1"}, {"status", "canceled"}, {"error", "stopped by owner"}})}},
       {}, {1.5}, 1, 1, 0, std::pair{int(ReplicateService::generationFailed), QStringLiteral("Image generation failed: stopped by owner")}, 0},
      {"still processing after 120 polls", {{kDevPath, json(201, running("starting"))}}, json(200, running("Succeeded")),
       std::vector<double>(120, 1.5), 1, 120, 0,
       std::pair{int(ReplicateService::timeout), QStringLiteral("Image generation timed out after 3 minutes.")}, 0},
      {"a poll answer that is no prediction", {{kDevPath, json(201, running("starting"))}, {kPollPath, reply(500, "<html>")}},
       {}, {1.5}, 1, 1, 0, std::pair{3840, QStringLiteral("The data couldn't be read because it isn't in the correct format. (not JSON)")}, 0},
      {"a prediction without id", {{kDevPath, json(200, Json{{"status", "succeeded"}})}}, {}, {}, 1, 0, 0,
       std::pair{3840, QStringLiteral("The data couldn't be read because it isn't in the correct format. (\"id\" is missing)")}, 0},
      {"an output address that does not parse", {{kDevPath, json(201, done(Json::array({"http://[::1"})))}}, {}, {}, 1, 0, 0,
       std::pair{int(ReplicateService::invalidURL), QStringLiteral("Invalid Replicate API URL.")}, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.setKey(ai::kReplicateKeyName, kKey);
    // Takes the reply by value, so the table entry keeps its placeholder and the filled copy
    // belongs to this Rig's stub.
    const auto fill = [&](HttpStub::Reply r) {
      r.body.replace("{stub}", rig.stub.url().toString().toUtf8());
      return r;
    };
    // The replies must be queued before the generation starts, and those for one path are used up
    // in the order of the script.
    for (auto& [path, r] : c.script) rig.stub.enqueue(path, fill(r));
    if (c.pollDefault) rig.stub.setDefault(kPollPath, fill(*c.pollDefault));
    ReplicateService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("a fox", false, std::nullopt, std::move(d)); });
    if (c.error) {
      // 3840 marks an answer that could not be read as the expected JSON. It is reported under the
      // JSON domain instead of Replicate's own.
      const QString domain = c.error->first == 3840 ? QStringLiteral("Tovalen.JSON") : ReplicateService::errorDomain;
      expectError(o, domain, c.error->first, c.error->second);
    } else {
      ASSERT_TRUE(o.result && o.result->ok()) << describe(o.result);
      EXPECT_EQ(o.result->value(), png);
    }
    // The whole list is compared, so an empty list also proves that an error such as 422 or 500 is
    // not retried.
    EXPECT_EQ(o.waits, c.waits);
    EXPECT_EQ(int(rig.stub.requests(kDevPath).size()), c.posts);
    EXPECT_EQ(int(rig.stub.requests(kPollPath).size()), c.polls);
    EXPECT_EQ(int(rig.stub.requests(kImagePath).size()), c.downloads);
    QStringList expectedLines;
    // Rebuilds the messages from the same waits as the table; with rateLines 4 they name 20, 40,
    // 60 and 60 s.
    for (int i = 0; i < c.rateLines; ++i)
      expectedLines << QStringLiteral("⏳ Replicate: Rate limited, retrying in %1s…").arg(rateWaits[i]);
    EXPECT_EQ(rig.log.startingWith(QStringLiteral("⏳")), expectedLines);
    rig.expectKeyKeptSecret(o);
  }
}

// Surrounding white space is removed from the key but not from the prompt: the stored key has
// blanks and tabs around it and the header must not, while " a fox \n" has to arrive unchanged.
TEST(ReplicateService, SendsTheTrimmedKeyAndTheInputAsAsked) {
  struct Case {
    bool schnell;
    std::optional<QString> ratio;
    QByteArray path;
    Json input;
  };
  // Without a ratio the input has no "aspect_ratio" member at all, and the model is chosen by the
  // path rather than by a field of the body.
  const std::vector<Case> cases = {
      {false, std::nullopt, kDevPath, {{"prompt", " a fox \n"}, {"num_outputs", 1}, {"output_format", "png"}}},
      {true, QStringLiteral("16:9"), kSchnellPath,
       {{"prompt", " a fox \n"}, {"num_outputs", 1}, {"output_format", "png"}, {"aspect_ratio", "16:9"}}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.setKey(ai::kReplicateKeyName, QStringLiteral(" \t") + kKey + QStringLiteral("\t "));
    rig.stub.enqueue(c.path, json(201, Json{{"id", "p1"}, {"status", "starting"},
                                            {"urls", {{"get", rig.address(kPollPath).toStdString()}}}}));
    rig.stub.enqueue(kPollPath, json(200, Json{{"id", "p1"}, {"status", "succeeded"}, {"output", {rig.address(kImagePath).toStdString()}}}));
    rig.stub.enqueue(kImagePath, reply(200, pngFixture()));
    ReplicateService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage(" a fox \n", c.schnell, c.ratio, std::move(d)); });
    ASSERT_TRUE(o.result && o.result->ok()) << describe(o.result);
    const std::vector<HttpStub::Request> all = rig.stub.requests();
    // Exactly three requests, in the order POST, poll, download. The checks below rely on these
    // positions.
    ASSERT_EQ(all.size(), 3u);
    const HttpStub::Request& post = all[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, c.path);
    EXPECT_EQ(post.header("Authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Prefer"), "wait");
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(bodyOf(post), (Json{{"input", c.input}}));
    const HttpStub::Request& poll = all[1];
    EXPECT_EQ(poll.method, "GET");
    EXPECT_EQ(poll.header("Authorization"), "Bearer " + kKey.toUtf8());
    // The poll is a plain GET with the key; the headers that belong to the POST must not be
    // carried over.
    EXPECT_TRUE(poll.header("Prefer").isEmpty());
    EXPECT_TRUE(poll.header("Content-Type").isEmpty());
    // The image is fetched without the key.
    EXPECT_EQ(all[2].path, kImagePath);
    EXPECT_TRUE(all[2].header("Authorization").isEmpty());
    rig.expectKeyKeptSecret(o);
  }
}

// The poll request carries the key, and its address comes out of an answer. The client therefore
// has to compare that address with the configured host before it sends anything.
TEST(ReplicateService, KeyGoesToTheReplicateHostAlone) {
  // A poll address elsewhere than the configured host (scheme, host or port) is refused unsent.
  for (const QString& foreign : {QStringLiteral("http://localhost:{port}/v1/predictions/p1"),
                                 QStringLiteral("https://127.0.0.1:{port}/v1/predictions/p1"),
                                 QStringLiteral("http://127.0.0.1:1/v1/predictions/p1"),
                                 QStringLiteral("file:///v1/predictions/p1"), QStringLiteral("not an address")}) {
    SCOPED_TRACE(foreign.toStdString());
    Rig rig;
    rig.setKey(ai::kReplicateKeyName, kKey);
    QString address = foreign;
    // With the stub's real port filled in, the localhost address differs from the configured one
    // in its host name alone and the https address in its scheme, so each part of the comparison
    // is tested by itself.
    address.replace(QStringLiteral("{port}"), QString::number(rig.stub.url().port()));
    rig.stub.enqueue(kDevPath, json(201, Json{{"id", "p1"}, {"status", "processing"}, {"urls", {{"get", address.toStdString()}}}}));
    ReplicateService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("a fox", false, std::nullopt, std::move(d)); });
    expectError(o, ReplicateService::errorDomain, ReplicateService::invalidURL, QStringLiteral("Invalid Replicate API URL."));
    // The one request is the POST that started the prediction. That no wait was recorded shows the
    // address is refused at once and not when the first poll falls due.
    EXPECT_EQ(rig.stub.requests().size(), 1u);
    EXPECT_TRUE(o.waits.empty());
  }
}

// Covers a missing key, keys that are blank after trimming, one with a line break inside, which
// would break the header line, and one with letters outside ASCII. Each is reported as a key that
// is not set.
TEST(HostedImageClients, KeysThatCannotBeSentFailBeforeAnyRequest) {
  for (const QString& key : {QString(), QStringLiteral("  \t "), QStringLiteral("ab\ncd"), QStringLiteral("\n"),
                             QStringLiteral("ключ")}) {
    SCOPED_TRACE(key.toStdString());
    Rig rig;
    // The same bad key is stored under every hosted name, so no client can succeed by reading a
    // different entry.
    for (const QString& name : ai::hostedKeyNames()) rig.setKey(name, key);
    ReplicateService replicate(rig.services);
    SiliconFlowService siliconFlow(rig.services);
    DeepInfraService deepInfra(rig.services);
    // The four generations run one after another on the same Rig while this list is being built.
    // SiliconFlow appears twice because kolors and kontextDev use the keys of different regions.
    const std::vector<std::pair<Rig::Outcome, QString>> outcomes = {
        {rig.run([&](ImageDone d) { return replicate.generateImage("p", true, std::nullopt, std::move(d)); }),
         QStringLiteral("Replicate API key not set. Enter your key in Settings (Ctrl+,).")},
        {rig.run([&](ImageDone d) { return siliconFlow.generateImage("p", SiliconFlowService::Model::kolors, std::nullopt, std::nullopt, std::move(d)); }),
         QStringLiteral("SiliconFlow API key not set. Enter your key in Settings (Ctrl+,).")},
        {rig.run([&](ImageDone d) { return siliconFlow.generateImage("p", SiliconFlowService::Model::kontextDev, std::nullopt, std::nullopt, std::move(d)); }),
         QStringLiteral("SiliconFlow API key not set. Enter your key in Settings (Ctrl+,).")},
        {rig.run([&](ImageDone d) { return deepInfra.generateImage("p", true, std::nullopt, std::move(d)); }),
         QStringLiteral("DeepInfra API key not set. Enter your key in Settings (Ctrl+,).")},
    };
    for (const auto& [o, text] : outcomes) {
      ASSERT_TRUE(o.result && !o.result->ok());
      EXPECT_EQ(o.result->error().description, text);
    }
    // Checked after all four runs: nothing was sent and nothing was logged, so the key is examined
    // before the line that announces a request.
    EXPECT_TRUE(rig.stub.requests().empty());
    EXPECT_TRUE(rig.log.lines().isEmpty()) << rig.log.lines().join('\n').toStdString();
  }
}

// ---- the image download ----

TEST(HostedImageClients, DownloadsOnlyImagesFromSafeAddresses) {
  // DeepInfra serves as the way in, because its answer may hold an address instead of the image.
  // Each case puts one address into that answer and checks what the download makes of it.
  const QByteArray png = pngFixture(7, 5);
  struct Case {
    const char* name;
    QString address;  // "{stub}" stands for the stub
    std::optional<HttpStub::Reply> answer;
    std::optional<QString> error;  // none: the image
    int requests;
  };
  const QString empty = QStringLiteral("DeepInfra returned no image.");
  // One byte over the cap, with a real PNG written over the first zeros. The length stays the
  // same, so the size alone is the reason to refuse it and not a wrong file signature.
  HttpStub::Reply tooLarge = reply(200, QByteArray(ai::kMaxImageDownloadBytes + 1, '\0'));
  tooLarge.body.replace(0, png.size(), png);
  // The redirect is not followed, so the 302 itself is reported as the error and the local file it
  // points to is not opened.
  HttpStub::Reply redirect = reply(302);
  redirect.headers.push_back({"Location", "file:///etc/hostname"});
  // A count of 0 marks addresses that are refused before any request. The others are fetched once
  // and then judged by status, size and content; an HTML page with status 200 ends as "no image".
  const std::vector<Case> cases = {
      {"an image on loopback http", QStringLiteral("{stub}/img"), reply(200, png), {}, 1},
      {"404", QStringLiteral("{stub}/img"), reply(404, "gone"), QStringLiteral("DeepInfra API error (404): gone"), 1},
      {"204 without a body", QStringLiteral("{stub}/img"), reply(204), empty, 1},
      {"an error page with 200", QStringLiteral("{stub}/img"), reply(200, "<html>quota</html>"), empty, 1},
      {"larger than the cap", QStringLiteral("{stub}/img"), tooLarge, empty, 1},
      {"redirected to a file: the redirect is the answer", QStringLiteral("{stub}/img"), redirect,
       QStringLiteral("DeepInfra API error (302): "), 1},
      {"plain http elsewhere", QStringLiteral("http://images.example.com/img.png"), {}, empty, 0},
      {"a file", QStringLiteral("file:///etc/hostname"), {}, empty, 0},
      {"a resource", QStringLiteral("qrc:/icons/app.png"), {}, empty, 0},
      {"data", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()), {}, empty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.setKey(ai::kDeepInfraKeyName, kKey);
    QString address = c.address;
    address.replace(QStringLiteral("{stub}"), rig.stub.url().toString());
    rig.stub.enqueue("/v1/openai/images/generations", json(200, Json{{"data", {{{"url", address.toStdString()}}}}}));
    if (c.answer) rig.stub.enqueue("/img", *c.answer);
    DeepInfraService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("p", false, std::nullopt, std::move(d)); });
    if (c.error) {
      // Failures by status have code 0, while a refused address or unusable content has code 3.
      expectError(o, DeepInfraService::errorDomain, c.error->startsWith(QStringLiteral("DeepInfra API error")) ? 0 : 3, *c.error);
    } else {
      ASSERT_TRUE(o.result && o.result->ok()) << describe(o.result);
      EXPECT_EQ(o.result->value(), png);
    }
    EXPECT_EQ(int(rig.stub.requests("/img").size()), c.requests);
    // The image address comes from an answer and may belong to another host, so the key must not
    // go with the download.
    for (const HttpStub::Request& r : rig.stub.requests("/img")) EXPECT_TRUE(r.header("Authorization").isEmpty());
  }
}

// ---- SiliconFlow ----

const QByteArray kChinaPath = "/cn/v1/images/generations";
// The prefixes /cn and /intl are those the Rig puts into the host settings.
const QByteArray kIntlPath = "/intl/v1/images/generations";

// Turns the data URL of a request body back into a picture. A missing prefix or data that is not a
// PNG gives a null image, which the callers notice by its size or isNull(). rfind() with position
// 0 tests only the start of the text.
QImage imageOfDataUrl(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return QImage();
  return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))), "PNG");
}

// The model decides the region, and with it the address, the key and the shape of the body. Both
// keys are stored, so using the wrong one is seen in the header instead of ending in a missing-key
// error.
TEST(SiliconFlowService, SendsEachModelItsBodyWithTheKeyOfItsRegion) {
  using Model = SiliconFlowService::Model;
  struct Case {
    Model model;
    std::optional<QString> ratio;
    Json expected;  // without "image"
  };
  // Body shared by the two models of the China host. Guidance is sent for kolors alone, so its
  // presence in a fluxDev body makes the comparison fail.
  const auto china = [](const char* model, const char* size, bool guidance) {
    Json j{{"model", model}, {"prompt", "p "}, {"image_size", size}, {"batch_size", 1}, {"num_inference_steps", 25}};
    if (guidance) j["guidance_scale"] = 7.5;
    return j;
  };
  // There is no size member here: kontextDev is asked for 16:9 below and the ratio does not appear
  // in the body.
  const Json kontext{{"model", "black-forest-labs/FLUX.1-Kontext-dev"}, {"prompt", "p "}, {"prompt_enhancement", false}};
  // The same ratio gives different sizes by model: 16:9 is 1280x720 for kolors and 1344x768 for
  // fluxDev. A ratio outside the table, such as 21:9, and a missing one both fall back to
  // 1024x1024.
  const std::vector<Case> cases = {
      {Model::kolors, QStringLiteral("16:9"), china("Kwai-Kolors/Kolors", "1280x720", true)},
      {Model::kolors, QStringLiteral("9:16"), china("Kwai-Kolors/Kolors", "720x1280", true)},
      {Model::kolors, QStringLiteral("21:9"), china("Kwai-Kolors/Kolors", "1024x1024", true)},
      {Model::fluxDev, QStringLiteral("16:9"), china("black-forest-labs/FLUX.1-dev", "1344x768", false)},
      {Model::fluxDev, QStringLiteral("9:16"), china("black-forest-labs/FLUX.1-dev", "768x1344", false)},
      {Model::fluxDev, QStringLiteral("4:3"), china("black-forest-labs/FLUX.1-dev", "1024x768", false)},
      {Model::fluxDev, QStringLiteral("3:4"), china("black-forest-labs/FLUX.1-dev", "768x1024", false)},
      {Model::fluxDev, std::nullopt, china("black-forest-labs/FLUX.1-dev", "1024x1024", false)},
      {Model::kontextDev, QStringLiteral("16:9"), kontext},
  };
  // Different from kKey, so a mix-up of the regions is visible, yet it starts with the same word,
  // so expectKeyKeptSecret() covers it too.
  const QString intlKey = QStringLiteral("SECRET-INTL-99");
  for (const Case& c : cases) {
    SCOPED_TRACE(SiliconFlowService::label(c.model).toStdString() + " " + c.ratio.value_or("none").toStdString());
    Rig rig;
    rig.setKey(ai::kSiliconFlowKeyName, kKey);
    rig.setKey(ai::kSiliconFlowIntlKeyName, intlKey);
    const bool intl = c.model == Model::kontextDev;
    const QByteArray path = intl ? kIntlPath : kChinaPath;
    rig.stub.enqueue(path, json(200, Json{{"images", {{{"url", rig.address("/img").toStdString()}}}}}));
    rig.stub.enqueue("/img", reply(200, pngFixture()));
    SiliconFlowService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("p ", c.model, c.ratio, std::nullopt, std::move(d)); });
    ASSERT_TRUE(o.result && o.result->ok()) << describe(o.result);
    ASSERT_EQ(rig.stub.requests(path).size(), 1u);
    const HttpStub::Request r = rig.stub.requests(path)[0];
    EXPECT_EQ(r.header("Authorization"), "Bearer " + (intl ? intlKey : kKey).toUtf8());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    Json body = bodyOf(r);
    if (intl) {
      // No reference: a white picture of 1024 x 1024.
      const QImage white = imageOfDataUrl(body.value("image", ""));
      // Stops here if the picture could not be decoded, since reading pixels of a null image would
      // tell nothing.
      ASSERT_FALSE(white.isNull());
      EXPECT_EQ(white.size(), QSize(1024, 1024));
      EXPECT_EQ(white.pixelColor(0, 0), QColor(Qt::white));
      EXPECT_EQ(white.pixelColor(1023, 1023), QColor(Qt::white));
      // The picture has been checked by its pixels, because its encoded bytes depend on the PNG
      // writer. Without it the rest of the body can be compared exactly.
      body.erase("image");
    }
    EXPECT_EQ(body, c.expected);
    const QStringList links = rig.log.startingWith(QStringLiteral("🔗"));
    // One line per generation, which states that a key is set without showing any of it.
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0], QStringLiteral("🔗 SiliconFlow: ") + SiliconFlowService::label(c.model) + QStringLiteral(" → ") +
                            rig.address(path) + QStringLiteral(" (key: set)"));
    rig.expectKeyKeptSecret(o);
  }
}

// The stub answers with a 500 because only the request matters here; the generation then ends
// without a download.
TEST(SiliconFlowService, KontextSendsTheReferencePicture) {
  Rig rig;
  rig.setKey(ai::kSiliconFlowIntlKeyName, kKey);
  rig.stub.enqueue(kIntlPath, reply(500, "later"));
  SiliconFlowService service(rig.services);
  // Small and not square, so swapped sides would be noticed. PNG keeps colours exactly, which
  // allows the pixel to be compared for equality.
  QImage reference(3, 2, QImage::Format_ARGB32);
  reference.fill(QColor(10, 200, 30));
  const Rig::Outcome o = rig.run([&](ImageDone d) {
    return service.generateImage("p", SiliconFlowService::Model::kontextDev, std::nullopt, reference, std::move(d));
  });
  expectError(o, SiliconFlowService::errorDomain, SiliconFlowService::httpError, QStringLiteral("SiliconFlow API error (500): later"));
  ASSERT_EQ(rig.stub.requests(kIntlPath).size(), 1u);
  const QImage sent = imageOfDataUrl(bodyOf(rig.stub.requests(kIntlPath)[0]).value("image", ""));
  EXPECT_EQ(sent.size(), QSize(3, 2));
  EXPECT_EQ(sent.pixelColor(2, 1), QColor(10, 200, 30));
}

// Stores the key of one region and asks for a model of the other. The client must neither fall
// back to the key it has nor send anything.
TEST(SiliconFlowService, EachRegionNeedsItsOwnKey) {
  using Model = SiliconFlowService::Model;
  for (const bool chinaKeyOnly : {true, false}) {
    Rig rig;
    rig.setKey(chinaKeyOnly ? ai::kSiliconFlowKeyName : ai::kSiliconFlowIntlKeyName, kKey);
    SiliconFlowService service(rig.services);
    EXPECT_EQ(service.hasAPIKey(), chinaKeyOnly);
    EXPECT_EQ(service.hasIntlAPIKey(), !chinaKeyOnly);
    // Picks the model whose key is missing: with the China key stored that is kontextDev, with the
    // international key it is kolors.
    const Model model = chinaKeyOnly ? Model::kontextDev : Model::kolors;
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("p", model, std::nullopt, std::nullopt, std::move(d)); });
    expectError(o, SiliconFlowService::errorDomain, SiliconFlowService::noAPIKey,
                QStringLiteral("SiliconFlow API key not set. Enter your key in Settings (Ctrl+,)."));
    EXPECT_TRUE(rig.stub.requests().empty());
    EXPECT_TRUE(rig.log.lines().isEmpty());
  }
}

// Covers answers that hold no usable image, together with the rate limit, for a model of the China
// host. Unlike Replicate's client, this one accepts 200 alone: a 201 is an error even though its
// body names an image.
TEST(SiliconFlowService, AnswersOtherThanAnImage) {
  struct Case {
    const char* name;
    std::vector<HttpStub::Reply> replies;
    std::vector<double> waits;
    int code;
    QString description;
  };
  const QString empty = QStringLiteral("SiliconFlow returned no image.");
  // Five 429s give the waits 20, 40, 60 and 60 s, and the final message has a fixed text in place
  // of the server's "slow down". An address that does not parse ends as "no image", while an entry
  // without the "url" member counts as unreadable data.
  const std::vector<Case> cases = {
      {"201", {json(201, Json{{"images", {{{"url", "https://x.example/i.png"}}}}})}, {}, SiliconFlowService::httpError,
       QStringLiteral("SiliconFlow API error (201): {\"images\":[{\"url\":\"https://x.example/i.png\"}]}")},
      {"429 x5", std::vector<HttpStub::Reply>(5, reply(429, "slow down")), {20, 40, 60, 60}, SiliconFlowService::httpError,
       QStringLiteral("SiliconFlow API error (429): Rate limited")},
      {"no images", {json(200, Json{{"images", Json::array()}})}, {}, SiliconFlowService::emptyResponse, empty},
      {"an image address that does not parse", {json(200, Json{{"images", {{{"url", "::"}}}}})}, {},
       SiliconFlowService::emptyResponse, empty},
      {"an image without its address", {json(200, Json{{"images", {Json::object()}}})}, {}, 3840,
       QStringLiteral("The data couldn't be read because it isn't in the correct format. (an image has no \"url\")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.setKey(ai::kSiliconFlowKeyName, kKey);
    for (const HttpStub::Reply& r : c.replies) rig.stub.enqueue(kChinaPath, r);
    SiliconFlowService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) {
      return service.generateImage("p", SiliconFlowService::Model::kolors, QStringLiteral("16:9"), std::nullopt, std::move(d));
    });
    ASSERT_TRUE(o.result && !o.result->ok()) << describe(o.result);
    EXPECT_EQ(o.result->error().code, c.code);
    EXPECT_EQ(o.result->error().description, c.description);
    expectStatusOfFailure(*o.result);
    EXPECT_EQ(o.waits, c.waits);
    // As many requests as replies means that every queued attempt was made and no download
    // followed.
    EXPECT_EQ(rig.stub.requests().size(), c.replies.size());
    // The request is announced once per generation and not once per attempt, even when five
    // attempts are made.
    EXPECT_EQ(rig.log.startingWith(QStringLiteral("🔗")).size(), 1);
    // One message for each wait, so the number of lines equals the number of recorded waits.
    EXPECT_EQ(rig.log.startingWith(QStringLiteral("⏳ SiliconFlow: Rate limited, retrying…")).size(), qsizetype(c.waits.size()));
    rig.expectKeyKeptSecret(o);
  }
}

// ---- DeepInfra ----

const QByteArray kDeepInfraPath = "/v1/openai/images/generations";

TEST(DeepInfraService, SendsTheModelAndSizeAsked) {
  struct Case {
    bool schnell;
    std::optional<QString> ratio;
    const char* model;
    const char* size;
  };
  // Only the four listed ratios have a size of their own; 21:9 and no ratio at all both become
  // 1024x1024, whichever model is asked for.
  const std::vector<Case> cases = {
      {true, QStringLiteral("9:16"), "black-forest-labs/FLUX-1-schnell", "768x1344"},
      {false, QStringLiteral("16:9"), "black-forest-labs/FLUX-1-dev", "1344x768"},
      {false, QStringLiteral("4:3"), "black-forest-labs/FLUX-1-dev", "1024x768"},
      {false, QStringLiteral("3:4"), "black-forest-labs/FLUX-1-dev", "768x1024"},
      {true, QStringLiteral("21:9"), "black-forest-labs/FLUX-1-schnell", "1024x1024"},
      {false, std::nullopt, "black-forest-labs/FLUX-1-dev", "1024x1024"},
  };
  const QByteArray png = pngFixture();
  for (const Case& c : cases) {
    Rig rig;
    // The leading tab has to be trimmed off, as the header below is compared with the bare key.
    rig.setKey(ai::kDeepInfraKeyName, QStringLiteral("\t") + kKey);
    rig.stub.enqueue(kDeepInfraPath, json(200, Json{{"data", {{{"b64_json", png.toBase64().toStdString()}}}}}));
    DeepInfraService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("p", c.schnell, c.ratio, std::move(d)); });
    ASSERT_TRUE(o.result && o.result->ok()) << describe(o.result);
    EXPECT_EQ(o.result->value(), png);
    // at() throws if nothing was sent, which fails the test instead of reading past the end.
    const HttpStub::Request r = rig.stub.requests(kDeepInfraPath).at(0);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kKey.toUtf8());
    // The whole body is compared, so an additional member would fail as well as a wrong one.
    EXPECT_EQ(bodyOf(r), (Json{{"model", c.model}, {"prompt", "p"}, {"size", c.size}, {"n", 1}}));
    rig.expectKeyKeptSecret(o);
  }
}

// An answer may hold the image itself, an address, or both. The inline image is preferred, the
// address is used when the inline data cannot be decoded, and a 429 is reported at once without
// the waits the other two clients make.
TEST(DeepInfraService, TakesTheInlineImageFirstAndNeverRetries) {
  // Different sizes and colours make the two files differ in their bytes, so the result shows
  // which source was used.
  const QByteArray inlinePng = pngFixture(2, 2, Qt::blue);
  const QByteArray linkedPng = pngFixture(5, 5, Qt::green);
  struct Case {
    const char* name;
    HttpStub::Reply answer;
    std::optional<QByteArray> image;
    int code;
    QString description;
    int downloads;
  };
  const std::string link = "{stub}/img";
  const std::string b64 = inlinePng.toBase64().toStdString();
  // Decoding is strict: a "$" or a line break makes the Base64 unusable. With an address beside it
  // the linked image is fetched (1 download); without one the result is "no image". An empty list
  // also means no image, whereas a missing "data" member is unreadable data with code 3840.
  const std::vector<Case> cases = {
      {"both: the inline one", json(200, Json{{"data", {{{"b64_json", b64}, {"url", link}}}}}), inlinePng, 0, {}, 0},
      {"bad Base64 with an address", json(200, Json{{"data", {{{"b64_json", "iVBOR$$"}, {"url", link}}}}}), linkedPng, 0, {}, 1},
      {"Base64 with a line break", json(200, Json{{"data", {{{"b64_json", b64.substr(0, 8) + "\n" + b64.substr(8)}}}}}),
       std::nullopt, DeepInfraService::emptyResponse, QStringLiteral("DeepInfra returned no image."), 0},
      {"no data", json(200, Json{{"data", Json::array()}}), std::nullopt, DeepInfraService::emptyResponse,
       QStringLiteral("DeepInfra returned no image."), 0},
      {"an entry with neither", json(200, Json{{"data", {Json::object()}}}), std::nullopt, DeepInfraService::emptyResponse,
       QStringLiteral("DeepInfra returned no image."), 0},
      {"429", reply(429, "too many"), std::nullopt, DeepInfraService::httpError, QStringLiteral("DeepInfra API error (429): too many"), 0},
      {"201", reply(201, "{}"), std::nullopt, DeepInfraService::httpError, QStringLiteral("DeepInfra API error (201): {}"), 0},
      {"no data member", json(200, Json::object()), std::nullopt, 3840,
       QStringLiteral("The data couldn't be read because it isn't in the correct format. (\"data\" is missing)"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.setKey(ai::kDeepInfraKeyName, kKey);
    // A copy, since the table is const and the stub's address differs for each Rig.
    HttpStub::Reply answer = c.answer;
    answer.body.replace("{stub}", rig.stub.url().toString().toUtf8());
    rig.stub.enqueue(kDeepInfraPath, answer);
    // Queued in every case, even where it must not be fetched. The download count then shows
    // whether the client really left the address alone.
    rig.stub.enqueue("/img", reply(200, linkedPng));
    DeepInfraService service(rig.services);
    const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("p", true, std::nullopt, std::move(d)); });
    if (c.image) {
      ASSERT_TRUE(o.result && o.result->ok()) << describe(o.result);
      EXPECT_EQ(o.result->value(), *c.image);
    } else {
      ASSERT_TRUE(o.result && !o.result->ok()) << describe(o.result);
      EXPECT_EQ(o.result->error().code, c.code);
      EXPECT_EQ(o.result->error().description, c.description);
      expectStatusOfFailure(*o.result);
    }
    EXPECT_EQ(rig.stub.requests(kDeepInfraPath).size(), 1u);
    EXPECT_EQ(int(rig.stub.requests("/img").size()), c.downloads);
    // No timer was ever waited for, not even after the 429.
    EXPECT_TRUE(o.waits.empty());
  }
}

// ---- time-outs and cancellation ----

TEST(HostedImageClients, StalledServerEndsInTheTimeOut) {
  // The time scale makes the 120 s of a generation request 200 ms.
  Rig rig(0.2 / 120);
  rig.setKey(ai::kDeepInfraKeyName, kKey);
  // A stalled reply keeps the request open without an answer, so that the time-out is what ends
  // it.
  HttpStub::Reply stall;
  stall.stall = true;
  rig.stub.enqueue(kDeepInfraPath, stall);
  DeepInfraService service(rig.services);
  const Rig::Outcome o = rig.run([&](ImageDone d) { return service.generateImage("p", true, std::nullopt, std::move(d)); });
  ASSERT_TRUE(o.result && !o.result->ok());
  // A time-out is reported by the transport under Qt's own error code and not under DeepInfra's
  // domain, as no HTTP status was received.
  EXPECT_EQ(o.result->error().domain, net::kTransportDomain);
  EXPECT_EQ(o.result->error().code, int(QNetworkReply::TimeoutError));
  rig.expectKeyKeptSecret(o);
}

// Cancels once while the client waits on the clock and once while a request is open. In both cases
// there must be exactly one callback, with the cancelled error, and no further request.
TEST(HostedImageClients, CancelEndsAWaitOrARequestAtOnce) {
  for (const bool duringWait : {true, false}) {
    SCOPED_TRACE(duringWait ? "during the rate-limit wait" : "during the request");
    Rig rig;
    rig.setKey(ai::kReplicateKeyName, kKey);
    HttpStub::Reply stall;
    stall.stall = true;
    // The 429 leads the client into its 20 s wait; the stalled reply holds it in the request.
    rig.stub.enqueue(kDevPath, duringWait ? reply(429) : stall);
    ReplicateService service(rig.services);
    std::optional<ServiceResult<QByteArray>> result;
    int calls = 0;
    const ServiceCallHandle task = service.generateImage("p", false, std::nullopt, [&](ServiceResult<QByteArray> r) {
      ++calls;
      result.emplace(std::move(r));
    });
    if (duringWait) {
      // The cancel must come after the wait has begun, or the case would test the request a second
      // time.
      ASSERT_TRUE(waitUntil([&] { return rig.clock->pendingTimerCount() > 0; }));
    } else {
      ASSERT_TRUE(waitUntil([&] { return rig.stub.requests().size() == 1; }));
    }
    task->cancel();
    // Waits for the callback instead of expecting it inside cancel(), so the test holds whether it
    // comes at once or through the event loop.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error().domain, net::kNetworkDomain);
    EXPECT_EQ(result->error().code, int(net::Cancelled));
    // The pending wait has to be taken off the clock as well, or the retry would still be due.
    EXPECT_EQ(rig.clock->pendingTimerCount(), 0);
    // Five minutes is well past the 20 s wait, so a retry left behind would fire now. The second
    // cancel and the event loop then give a repeated callback the chance to show itself before the
    // counts are checked.
    rig.clock->advance(std::chrono::minutes(5));
    task->cancel();
    QEventLoop().processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.stub.requests().size(), 1u);
  }
}

// Unlike a cancel, destroying the service reports nothing: the owner may be going away too, so the
// callback must not run.
TEST(HostedImageClients, DestroyingTheServiceEndsItsWorkWithoutCallingBack) {
  Rig rig;
  rig.setKey(ai::kReplicateKeyName, kKey);
  rig.stub.enqueue(kDevPath, reply(429));
  // Declared outside the inner block, as is the handle, so that both outlive the service and can
  // still be used after it is gone.
  bool called = false;
  ServiceCallHandle task;
  {
    ReplicateService service(rig.services);
    task = service.generateImage("p", false, std::nullopt, [&](ServiceResult<QByteArray>) { called = true; });
    // Makes sure the service is destroyed in the middle of the rate-limit wait, with a timer
    // pending.
    ASSERT_TRUE(waitUntil([&] { return rig.clock->pendingTimerCount() > 0; }));
  }
  EXPECT_EQ(rig.clock->pendingTimerCount(), 0);
  // The handle outlives its service here, so cancelling through it must do no harm and must not
  // bring the callback back.
  task->cancel();
  QEventLoop().processEvents();
  EXPECT_FALSE(called);
}

}  // namespace image_clients_test
}  // namespace tovalen::test
