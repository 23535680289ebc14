// The HTTP client against the local stub: what it refuses before sending, proxies, redirects, the
// inactivity limit, cancel, form encoding, and hostile servers (credentials and redirects, cut and
// endless answers).
#include "core/sanitizers.h"
#include "platform/net/http_client.h"
#include "platform/net/service_hosts.h"
#include "platform/net/streamed_exchange.h"
#include "platform/system/process_memory.h"
#include "support/http_stub.h"
#include "support/program_run.h"
#include "support/resident_memory.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>


namespace tovalen::test {
namespace {

using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;

// Sends REQUEST and waits for its callback.
MediaResult<HttpResponse> sendAndWait(HttpClient& client, HttpRequest request) {
  // The callback writes to these two locals by reference, and call is declared after them, so it
  // is destroyed first. When the wait runs out, dropping the call is what keeps a late callback
  // from writing into locals that are gone.
  std::optional<MediaResult<HttpResponse>> result;
  QEventLoop loop;
  auto call = client.send(std::move(request), [&](MediaResult<HttpResponse> r) {
    result.emplace(std::move(r));
    loop.quit();
  });
  // The longest wait for the callback is 30 seconds. Tests that expect a time-out of their own
  // have to set an idleTimeoutMs well below that, or they would see the "no answer" error instead.
  QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
  // Quitting a loop that is not running has no effect, so had the callback already run inside
  // send, exec would sit here until the timer fires.
  if (!result) loop.exec();
  EXPECT_TRUE(result.has_value());
  // The caller still gets a value to examine. The code -1 stands beside the failed expectation
  // above, so the test is already marked as failed when this is returned.
  if (!result) return MediaError::make(-1, QStringLiteral("no answer"));
  return std::move(*result);
}

// An ASSERT leaves only the function it stands in, so after a failure here the calling test goes
// on with its next line. The result has to be checked first, because the error is there to read
// only when the request failed.
void expectRefused(const MediaResult<HttpResponse>& r) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().domain, net::kNetworkDomain);
  EXPECT_EQ(r.error().code, net::InsecureAddress);
}

// The rule is checked twice: first as a plain function over a table of addresses, then through a
// real send, which has to report the refusal by its callback and not from inside send.
TEST(HttpClientTest, RefusesUnencryptedAddressesBeforeSending) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://oauth2.googleapis.com/token", true},
      {"http://127.0.0.1:9/x", true},
      {"http://localhost:9/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.com/token", false},
      {"http://127.0.0.1.example.com/token", false},
      {"http://10.0.0.1/token", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(net::isAllowedAddress(QUrl(QString::fromLatin1(c.url))), c.allowed);
  }

  // A refused address fails on a later turn of the event loop with its own error.
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(QStringLiteral("http://example.com/token"));
  request.body = "secret=1";
  bool calledInside = false;
  bool called = false;
  std::optional<MediaError> error;
  auto call = client.send(request, [&](MediaResult<HttpResponse> r) {
    called = true;
    if (!r) error = r.error();
  });
  // The flag is copied before the event loop gets a turn, so a true value here could only come
  // from a callback made inside send. Callers may rely on holding the call object before their
  // callback runs.
  calledInside = called;
  EXPECT_FALSE(calledInside);
  ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, net::kNetworkDomain);
  EXPECT_EQ(error->code, net::InsecureAddress);
}

// A 403 is a successful result here: an error status is still an answer, with its body, and only a
// request that got no usable answer comes back as an error. The comma in the query must reach the
// server as it was written, not as %2C.
TEST(HttpClientTest, SendsAndReadsAnyStatus) {
  HttpStub stub;
  HttpStub::Reply reply;
  reply.status = 403;
  reply.body = R"({"error":"forbidden"})";
  stub.enqueue("/thing", reply);
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(stub.url().toString() + QStringLiteral("/thing?a=1,2"));
  request.headers.append(qMakePair(QByteArray("X-Test"), QByteArray("yes")));
  request.body = "hello";
  const MediaResult<HttpResponse> r = sendAndWait(client, request);
  ASSERT_TRUE(r) << r.error().description.toStdString();
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, QByteArray(R"({"error":"forbidden"})"));
  const auto log = stub.requests("/thing");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].query, "a=1,2");
  EXPECT_EQ(log[0].header("X-Test"), "yes");
  EXPECT_EQ(log[0].header("User-Agent"), "Tovalen");
  EXPECT_EQ(log[0].body, "hello");
}

TEST(HttpClientTest, HttpsGoesThroughTheProxyTheSystemNamesAndLoopbackGoesDirect) {
  HttpStub proxy;
  HttpStub::Reply refuse;
  refuse.status = 403;
  refuse.close = true;
  proxy.setDefault("example.invalid:443", refuse);
  HttpStub direct;
  direct.setDefault("/here", jsonReply(200, "{}"));
  // The proxy settings as the system gives them, for this test only.
  struct ProxySetting {
    const char* name;
    std::optional<QByteArray> saved;
    ProxySetting(const char* n, const QByteArray& value) : name(n) {
      // An unset variable and one set to an empty value are kept apart: saved stays empty only for
      // the unset one, and the destructor then removes the variable instead of setting it to
      // nothing.
      if (qEnvironmentVariableIsSet(name)) saved = qgetenv(name);
      qputenv(name, value);
    }
    ~ProxySetting() { saved ? qputenv(name, *saved) : qunsetenv(name); }
  };
  // Building the object in place matters: a temporary copied into the optional would run its
  // destructor at once and put the old value back before the test has begun.
  std::optional<ProxySetting> https(std::in_place, "https_proxy", proxy.url().toEncoded());
  std::optional<ProxySetting> http(std::in_place, "http_proxy", proxy.url().toEncoded());

  HttpClient client;
  HttpRequest request;
  request.url = QUrl(QStringLiteral("https://example.invalid/x"));
  request.headers = {{"Authorization", "Bearer t0k"}};
  // This fails because the proxy answers the CONNECT with 403, so no tunnel is opened. The name
  // example.invalid never has to resolve on this machine.
  const MediaResult<HttpResponse> viaProxy = sendAndWait(client, request);
  request.url = QUrl(direct.url().toString() + QStringLiteral("/here"));
  const MediaResult<HttpResponse> loopback = sendAndWait(client, request);

  https.reset();
  http.reset();
  // The proxy is asked for a tunnel to the host and sees nothing of the request inside it.
  ASSERT_FALSE(viaProxy);
  const auto log = proxy.requests();
  // Two requests were sent while both variables were set. A single entry in the proxy's log
  // therefore also shows that the loopback one did not pass through it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "CONNECT");
  EXPECT_EQ(log[0].target, "example.invalid:443");
  EXPECT_EQ(log[0].header("Authorization"), "");
  ASSERT_TRUE(loopback) << loopback.error().description.toStdString();
  EXPECT_EQ(loopback->status, 200);
  EXPECT_EQ(direct.requests("/here").size(), 1u);
}

// Both redirects start at the loopback stub. The one that stays on loopback is followed to its
// body; the one in clear to example.com must end in the same error as asking for that address
// directly.
TEST(HttpClientTest, FollowsOnlySafeRedirects) {
  HttpStub stub;
  HttpStub::Reply toLoopback;
  toLoopback.status = 302;
  toLoopback.headers.push_back({"Location", stub.url().toEncoded() + "/there"});
  stub.enqueue("/here", toLoopback);
  HttpStub::Reply there;
  there.body = "arrived";
  stub.enqueue("/there", there);
  HttpStub::Reply toClear;
  toClear.status = 302;
  toClear.headers.push_back({"Location", "http://example.com/steal"});
  stub.enqueue("/away", toClear);

  HttpClient client;
  HttpRequest request;
  request.url = QUrl(stub.url().toString() + QStringLiteral("/here"));
  MediaResult<HttpResponse> r = sendAndWait(client, request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "arrived");

  request.url = QUrl(stub.url().toString() + QStringLiteral("/away"));
  r = sendAndWait(client, request);
  expectRefused(r);
}

TEST(HttpClientTest, StalledServerEndsInTimeOutOrCancel) {
  HttpStub stub;
  HttpStub::Reply stall;
  stall.stall = true;
  stub.setDefault("/slow", stall);
  HttpClient client;
  HttpRequest request;
  request.url = QUrl(stub.url().toString() + QStringLiteral("/slow"));
  request.idleTimeoutMs = 300;
  // The stub never answers, so the 300 ms inactivity limit ends this request. The error comes from
  // the transport domain with Qt's own code, unlike the cancellation further down.
  MediaResult<HttpResponse> r = sendAndWait(client, request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().domain, net::kTransportDomain);
  EXPECT_EQ(r.error().code, static_cast<int>(QNetworkReply::TimeoutError));

  // With a minute's limit, a time-out cannot come before the cancel within the 10 seconds the test
  // waits, so the error seen must come from cancel.
  request.idleTimeoutMs = 60'000;
  std::optional<MediaResult<HttpResponse>> result;
  auto call = client.send(request, [&](MediaResult<HttpResponse> x) { result.emplace(std::move(x)); });
  // Waiting for the stub's log makes sure the request is really under way. The count is 2 because
  // the timed-out request was logged too, and it is 3 for the dropped one below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stub.requests("/slow").size() == 2; }, 10'000));
  call->cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10'000));
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().code, net::Cancelled);

  // Destroying a call in flight never calls back.
  bool called = false;
  auto dropped = client.send(request, [&](MediaResult<HttpResponse>) { called = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return stub.requests("/slow").size() == 3; }, 10'000));
  dropped.reset();
  // The loop turns for a while after the call is gone, which gives a callback that was already
  // queued the chance to show itself.
  QTest::qWait(50);
  EXPECT_FALSE(called);
}

// The body of 100,000 bytes is a hundred times the cap of 1000. The caller gets an error and not
// the first part of the body, so a shortened answer cannot be mistaken for a whole one.
TEST(HttpClientTest, OversizedAnswerFails) {
  HttpStub stub;
  HttpStub::Reply big;
  big.body = QByteArray(100'000, 'x');
  stub.enqueue("/big", big);
  HttpClient client;
  HttpRequest request;
  request.url = QUrl(stub.url().toString() + QStringLiteral("/big"));
  request.maxResponseBytes = 1000;
  const MediaResult<HttpResponse> r = sendAndWait(client, request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, net::ResponseTooLarge);
}

TEST(HttpClientTest, FormEncodingEscapesEverythingButUnreserved) {
  // A space becomes %20 and not a plus sign, and a plus sign in the data becomes %2B, so the two
  // stay distinct. Letters outside ASCII are escaped byte by byte in UTF-8: é gives C3 A9. An
  // empty value keeps its equals sign.
  EXPECT_EQ(net::formEncode({{"a b", "x+y&z=w"}, {"k", "é/~._-"}, {"empty", ""}}),
            QByteArray("a%20b=x%2By%26z%3Dw&k=%C3%A9%2F~._-&empty="));
}

TEST(ServiceHostsTest, HostsAreSettingsWithPublicDefaults) {
  QSettings settings;
  // The settings outlive the test, so the group is removed both before, to see the defaults, and
  // after, so that later tests do not find the token host set here.
  settings.remove(QStringLiteral("hosts"));
  net::YouTubeHosts hosts = net::YouTubeHosts::configured();
  EXPECT_EQ(hosts.auth.scheme(), "https");
  EXPECT_EQ(hosts.token.scheme(), "https");
  EXPECT_EQ(hosts.upload.scheme(), "https");
  settings.setValue(QStringLiteral("hosts/youtubeToken"), QStringLiteral("http://127.0.0.1:1234/"));
  hosts = net::YouTubeHosts::configured();
  EXPECT_EQ(hosts.token.toString(), "http://127.0.0.1:1234");
  settings.remove(QStringLiteral("hosts"));
}

// ---- bodies streamed from a device ----

QByteArray patternBytes(qsizetype size) {
  // The bytes are the same on every run. The state is multiplied and added to with the wrap-around
  // of 32 bits, and its top byte is taken, as the low bits of such a generator repeat soon. From 7
  // the first state is 1025555898, whose top byte is 61. A lost, repeated or swapped block
  // therefore changes the hash.
  QByteArray data(size, Qt::Uninitialized);
  uint32_t x = 7;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

std::shared_ptr<QIODevice> bufferOf(const QByteArray& data) {
  // The buffer keeps its own hold on the data, so the argument may go away while a request is
  // still reading. The data must be set before the buffer is opened, as QBuffer ignores setData on
  // an open device.
  auto buffer = std::make_shared<QBuffer>();
  buffer->setData(data);
  buffer->open(QIODevice::ReadOnly);
  return buffer;
}

// A body whose bytes never come (a writer that stopped): reads give nothing, it is never at its end.
class StarvedDevice : public QIODevice {
 public:
  // Unbuffered makes the reads go straight to readData, with no buffer of QIODevice in between.
  StarvedDevice() { open(ReadOnly | Unbuffered); }
  // The device announces 1000 bytes that it never delivers, so a sender that trusts the size keeps
  // waiting for them.
  qint64 size() const override { return 1000; }
  bool atEnd() const override { return false; }

 protected:
  // Zero means nothing for now, while -1 would report an error or the end. Together with atEnd it
  // leaves the sender no reason to stop except its inactivity limit, a cancel or its own
  // destruction.
  qint64 readData(char*, qint64) override { return 0; }
  qint64 writeData(const char*, qint64) override { return -1; }
};

HttpRequest streamedPost(const HttpStub& stub, const char* target, std::shared_ptr<QIODevice> body) {
  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(stub.url().toString() + QLatin1String(target));
  request.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer t0k")));
  // The request shares ownership of the device, and a copy of the request shares the same device
  // with its read position. The tests therefore make a new device for each send instead of sending
  // one request twice.
  request.bodyDevice = std::move(body);
  return request;
}

TEST(HttpClientStreamTest, DeviceBodyArrivesWholeWithItsProgress) {
  HttpStub stub;
  HttpStub::Reply ok;
  ok.body = R"({"id":"v"})";
  stub.setDefault("/up", ok);
  HttpClient client;
  // Empty, one byte, and more than two of the sender's blocks with an odd end.
  for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(9 * 1024 * 1024 + 3)}) {
    SCOPED_TRACE(size);
    // The stub serves all three sizes, so its log is emptied each round to keep the count of one
    // below meaningful.
    stub.clearLog();
    const QByteArray data = patternBytes(size);
    std::vector<std::pair<qint64, qint64>> progress;
    std::optional<MediaResult<HttpResponse>> result;
    auto call = client.send(
        streamedPost(stub, "/up?part=a,b", bufferOf(data)), [&](MediaResult<HttpResponse> r) { result.emplace(std::move(r)); },
        [&](qint64 sent, qint64 total) { progress.emplace_back(sent, total); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30'000));
    ASSERT_TRUE(*result) << result->error().description.toStdString();
    EXPECT_EQ((*result)->status, 200);
    EXPECT_EQ((*result)->body, ok.body);
    const auto log = stub.requests("/up");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].query, "part=a,b");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer t0k");
    EXPECT_EQ(log[0].header("Content-Length"), QByteArray::number(size));
    EXPECT_EQ(log[0].bodySize, size);
    // Size and hash are compared instead of the bytes. The size alone would miss blocks sent in
    // the wrong order or sent twice in place of others.
    EXPECT_EQ(log[0].bodyHash, HttpStub::fnv(HttpStub::fnvStart, data.constData(), static_cast<size_t>(size)));
    // The total must be the full size in every report and the count sent may never go back. An
    // empty body need not report anything, so the final figure is asked for only when there were
    // bytes to send.
    for (size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].second, size);
      if (i > 0) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
      }
    }
    if (size > 0) {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back().first, size);
    }
  }
}

TEST(HttpClientStreamTest, AnswersAreReadByTheirFraming) {
  struct Case {
    const char* name;
    HttpStub::Reply reply;
    int status;            // expected, when the answer is read
    QByteArray body;
    // Zero means that the answer is read, and status and body are compared; otherwise only the
    // code is. The "not HTTP" case leaves it at zero, so it expects a result with status 0 and an
    // empty body, not an error.
    int errorCode = 0;     // expected instead, in the network or transport domain
  };
  // The text is taken up to its first zero byte, so a raw answer given this way cannot contain
  // one. An early answer is sent before the request's body has been received.
  const auto raw = [](const char* text, bool close = false, bool early = false) {
    HttpStub::Reply r;
    r.raw = text;
    r.close = close;
    r.early = early;
    return r;
  };
  const Case cases[] = {
      {"chunked, with an extension and a trailer",
       raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n5\r\npedia\r\n0\r\nX-T: 1\r\n\r\n"), 200,
       "Wikipedia"},
      {"an interim answer first", raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"),
       201, "ok"},
      {"ended by the close", raw("HTTP/1.1 200 OK\r\n\r\nuntil close", true), 200, "until close"},
      {"no body", raw("HTTP/1.1 204 No Content\r\n\r\n"), 204, ""},
      {"before the body was sent", raw("HTTP/1.1 413 Too Large\r\nContent-Length: 3\r\n\r\nbig", false, true), 413, "big"},
      {"not HTTP", raw("SSH-2.0-OpenSSH\r\n\r\n", true), 0, ""},
      {"announced over the cap", raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"), 0, "", net::ResponseTooLarge},
      {"chunked over the cap", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'x') + "\r\n0\r\n\r\n"),
       0, "", net::ResponseTooLarge},
      {"a chunk size that is no number", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"), 0, "",
       static_cast<int>(QNetworkReply::ProtocolFailure)},
      {"cut short by the close", raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true), 0, "",
       static_cast<int>(QNetworkReply::RemoteHostClosedError)},
  };
  HttpStub stub;
  HttpClient client;
  // Six mebibytes keep the sender busy for a while, which is what gives the early 413 a body still
  // on its way when the answer comes.
  const QByteArray data = patternBytes(6 * 1024 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.enqueue("/answer", c.reply);
    HttpRequest request = streamedPost(stub, "/answer", bufferOf(data));
    // The cap of 50 bytes lies above every body that is to be read and below the two that are not:
    // one announces 100 bytes, the other has a chunk of hexadecimal 40, which is 64. The first
    // must be refused on its header, since its body never comes.
    request.maxResponseBytes = 50;
    const MediaResult<HttpResponse> r = sendAndWait(client, request);
    if (c.errorCode != 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.errorCode) << r.error().description.toStdString();
      continue;
    }
    ASSERT_TRUE(r) << r.error().description.toStdString();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(HttpClientStreamTest, RedirectsSendTheBodyAgainOnlyToSafeAddresses) {
  HttpStub stub;
  const QByteArray origin = stub.url().toEncoded();
  const auto redirect = [](int status, const QByteArray& to) {
    HttpStub::Reply r;
    r.status = status;
    r.headers.push_back({"Location", to});
    return r;
  };
  HttpStub::Reply ok;
  ok.body = "stored";
  stub.setDefault("/there", ok);
  const QByteArray data = patternBytes(5 * 1024 * 1024 + 1);
  const uint64_t hash = HttpStub::fnv(HttpStub::fnvStart, data.constData(), static_cast<size_t>(data.size()));
  HttpClient client;

  // 307 and 308 repeat the request with its whole body; the credentials go only to the same origin.
  const QByteArray otherOrigin = "http://localhost:" + QByteArray::number(stub.url().port());
  // The stub hands out queued answers in the order they were added, so the first round gets the
  // redirect within the origin and the second the one to localhost. The list of expected
  // credentials below must keep the same order.
  stub.enqueue("/here", redirect(307, "/there"));
  stub.enqueue("/here", redirect(308, otherOrigin + "/there"));
  for (const char* expectedAuthorization : {"Bearer t0k", ""}) {
    stub.clearLog();
    const MediaResult<HttpResponse> r = sendAndWait(client, streamedPost(stub, "/here", bufferOf(data)));
    ASSERT_TRUE(r) << r.error().description.toStdString();
    EXPECT_EQ(r->body, "stored");
    const auto log = stub.requests("/there");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    // The body has already been offered to /here once. A client that went on reading the device
    // from where that left off, and did not go back to its start, would send too little and give
    // another hash.
    EXPECT_EQ(log[0].bodyHash, hash);
    EXPECT_EQ(log[0].header("Authorization"), expectedAuthorization);
  }

  // Other redirects are answers: an upload is not turned into a GET.
  stub.clearLog();
  stub.enqueue("/here", redirect(303, origin + "/there"));
  MediaResult<HttpResponse> r = sendAndWait(client, streamedPost(stub, "/here", bufferOf(data)));
  ASSERT_TRUE(r);
  // The redirect itself is the result: the caller sees status 303 and decides, and the empty log
  // shows that nothing was asked of /there.
  EXPECT_EQ(r->status, 303);
  EXPECT_TRUE(stub.requests("/there").empty());

  // A redirect in clear to another host is refused before anything goes there.
  stub.enqueue("/here", redirect(307, "http://example.com/steal"));
  r = sendAndWait(client, streamedPost(stub, "/here", bufferOf(data)));
  expectRefused(r);
}

TEST(HttpClientStreamTest, StalledServerOrStarvedBodyEndsInTimeOutOrCancel) {
  HttpStub stub;
  HttpStub::Reply stall;
  stall.stall = true;
  stub.setDefault("/slow", stall);
  HttpClient client;
  for (const bool starved : {false, true}) {
    SCOPED_TRACE(starved ? "the body never comes" : "the answer never comes");
    // A new device is made for each of the three sends in a round, so none starts from a position
    // that an earlier one left behind.
    const auto body = [&]() -> std::shared_ptr<QIODevice> {
      return starved ? std::make_shared<StarvedDevice>() : bufferOf(patternBytes(1000));
    };
    HttpRequest request = streamedPost(stub, "/slow", body());
    request.idleTimeoutMs = 300;
    MediaResult<HttpResponse> r = sendAndWait(client, request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, net::kTransportDomain);
    EXPECT_EQ(r.error().code, static_cast<int>(QNetworkReply::TimeoutError));

    // Cancel calls back once, with a cancellation.
    request = streamedPost(stub, "/slow", body());
    int calls = 0;
    std::optional<MediaResult<HttpResponse>> result;
    auto call = client.send(request, [&](MediaResult<HttpResponse> x) {
      ++calls;
      result.emplace(std::move(x));
    });
    QTest::qWait(100);
    call->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10'000));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, net::Cancelled);
    // The extra wait catches a second callback, such as one from the worker ending after the
    // cancellation was already reported.
    QTest::qWait(100);
    EXPECT_EQ(calls, 1);

    // Destroying a call in flight never calls back.
    bool called = false;
    auto dropped = client.send(streamedPost(stub, "/slow", body()), [&](MediaResult<HttpResponse>) { called = true; });
    QTest::qWait(50);
    dropped.reset();
    QTest::qWait(100);
    EXPECT_FALSE(called);
  }
  // A client that goes away with a call in flight stops its worker.
  {
    auto gone = std::make_unique<HttpClient>();
    bool called = false;
    auto call = gone->send(streamedPost(stub, "/slow", std::make_shared<StarvedDevice>()),
                           [&](MediaResult<HttpResponse>) { called = true; });
    QTest::qWait(50);
    // The client goes first and the call second, the reverse of the usual order. The call object
    // must therefore stay usable, at least for its own destruction, after its client is gone.
    gone.reset();
    call.reset();
    EXPECT_FALSE(called);
  }
}

// ---- hostile servers: redirects, cut answers, endless answers ----

// The two ways a request goes: its body in memory through Qt's client, or streamed from a device.
enum class Path { memory, streamed };

const char* nameOf(Path path) { return path == Path::memory ? "body in memory" : "body streamed"; }

// The device decides the way the request takes: with bodyDevice set it is streamed, otherwise the
// bytes in body are sent. Just one of the two is filled, and the rest of the request is the same,
// so both ways can be held to the same expectations.
HttpRequest postTo(const QUrl& base, const char* target, Path path, const QByteArray& body = "hello") {
  HttpRequest request;
  request.method = "POST";
  request.url = QUrl(base.toString() + QLatin1String(target));
  if (path == Path::streamed) {
    request.bodyDevice = bufferOf(body);
  } else {
    request.body = body;
  }
  return request;
}

TEST(HttpClientHostileTest, CredentialsGoOnlyToTheOriginTheyWereSetFor) {
  HttpStub stub;
  HttpStub other;
  HttpStub::Reply there;
  there.body = "there";
  stub.setDefault("/there", there);
  other.setDefault("/there", there);
  struct Case {
    const char* name;
    QByteArray location;
    HttpStub* target;
    bool sameOrigin;
  };
  // An origin is scheme, host and port together. The second case changes only the port and the
  // third only the host's name: localhost leads to the very same stub, yet it counts as another
  // origin and must not get the credentials.
  const Case cases[] = {
      {"the same origin", "/there", &stub, true},
      {"another port", other.url().toEncoded() + "/there", &other, false},
      {"another host", "http://localhost:" + QByteArray::number(stub.url().port()) + "/there", &stub, false},
  };
  HttpClient client;
  for (const Path path : {Path::memory, Path::streamed}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(path)) + ", " + c.name);
      stub.clearLog();
      other.clearLog();
      HttpStub::Reply redirect;
      redirect.status = 307;
      redirect.headers.push_back({"Location", c.location});
      stub.enqueue("/here", redirect);
      HttpRequest request = postTo(stub.url(), "/here", path);
      // The first three headers are secrets and must stay with the first origin; the last three
      // describe the request and must travel along. A new secret header that the client learns
      // about belongs in this list and in the checks below.
      request.headers = {{"Authorization", "Bearer t0k"}, {"x-goog-api-key", "k3y"}, {"Cookie", "session=c00k"},
                         {"Content-Type", "application/json"}, {"Range", "bytes=-1024"}, {"If-Range", "\"v1\""}};
      const MediaResult<HttpResponse> r = sendAndWait(client, request);
      ASSERT_TRUE(r) << r.error().description.toStdString();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "there");
      const auto log = c.target->requests("/there");
      ASSERT_EQ(log.size(), 1u);
      // 307 repeats the request as it was, body and all; only the credentials stay behind, while
      // the part of the file asked for is asked of every host.
      EXPECT_EQ(log[0].method, "POST");
      EXPECT_EQ(log[0].body, "hello");
      EXPECT_EQ(log[0].header("Content-Type"), "application/json");
      EXPECT_EQ(log[0].header("Range"), "bytes=-1024");
      EXPECT_EQ(log[0].header("If-Range"), "\"v1\"");
      EXPECT_EQ(log[0].header("Authorization"), c.sameOrigin ? "Bearer t0k" : "");
      EXPECT_EQ(log[0].header("x-goog-api-key"), c.sameOrigin ? "k3y" : "");
      EXPECT_EQ(log[0].header("Cookie"), c.sameOrigin ? "session=c00k" : "");
    }
  }
}

// An answer that ends before its framing says so must never pass as whole. Even the 500 that is
// cut counts as a transport error, since its status arrived but its body did not.
TEST(HttpClientHostileTest, ACutAnswerIsATransportErrorWhateverItsStatus) {
  const QByteArray part(600, 'j');
  const auto cut = [](const QByteArray& raw, bool reset, int closeAfterMs = 0) {
    HttpStub::Reply r;
    r.raw = raw;
    r.reset = reset;
    r.close = !reset;
    r.closeAfterMs = closeAfterMs;
    return r;
  };
  // The head promises 1000 bytes and part holds 600, so 400 are missing in each case built on it.
  const QByteArray jpegHead = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n";
  const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  HttpStub::Reply silent;
  silent.raw = jpegHead + part;  // and then nothing, the connection open
  struct Case {
    const char* name;
    HttpStub::Reply reply;
    int code = 0;   // the transport error expected; 0: any
    int tries = 1;  // a cut that a client may see whole only at some moments is tried more often
  };
  // Chunk sizes are hexadecimal: 3e8 is 1000, so 600 bytes leave that chunk open. 258 is 600, so
  // that chunk is complete and only the closing chunk of size 0 is missing. With a chance of one
  // in twenty per try, 40 tries would meet the fault about 87 times in a hundred.
  const Case cases[] = {
      {"reset inside its length", cut(jpegHead + part, true)},
      {"closed inside its length", cut(jpegHead + part, false)},
      {"an error status reset inside its length",
       cut("HTTP/1.1 500 Oops\r\nContent-Length: 1000\r\n\r\n" + part, true)},
      {"reset inside a chunk", cut(chunkedHead + "3e8\r\n" + part, true)},
      // Qt's access manager took these whole now and then (about one time in twenty here),
      // when it had read the bytes before it met the connection's end.
      {"closed inside a chunk", cut(chunkedHead + "3e8\r\n" + part, false, 1), 0, 40},
      {"closed between chunks", cut(chunkedHead + "258\r\n" + part + "\r\n", false, 1), 0, 40},
      {"silent inside its length", silent, static_cast<int>(QNetworkReply::TimeoutError)},
  };
  HttpStub stub;
  HttpClient client;
  for (const Path path : {Path::memory, Path::streamed}) {
    for (const Case& c : cases) {
      for (int t = 0; t < c.tries; ++t) {
        SCOPED_TRACE(std::string(nameOf(path)) + ", " + c.name + ", try " + std::to_string(t + 1));
        stub.enqueue("/cut", c.reply);
        HttpRequest request = postTo(stub.url(), "/cut", path);
        // Only the silent case has to wait for this limit; the others end when the connection
        // does, so the many tries stay quick.
        request.idleTimeoutMs = 500;
        const MediaResult<HttpResponse> r = sendAndWait(client, request);
        ASSERT_FALSE(r) << "status " << r->status << ", " << r->body.size() << " bytes taken as the whole answer";
        EXPECT_EQ(r.error().domain, net::kTransportDomain) << r.error().description.toStdString();
        if (c.code != 0) {
          EXPECT_EQ(r.error().code, c.code) << r.error().description.toStdString();
        }
      }
    }
  }
}

TEST(HttpClientHostileTest, AnEndlessAnswerStopsAtItsCapAndHoldsLessThanTwiceIt) {
  HttpStub stub;
  HttpStub::Reply endless;
  endless.endlessChunked = true;
  stub.setDefault("/endless", endless);
  HttpClient client;
  // With 16 MiB as the cap, the peak may grow by less than 32 MiB. Keeping the answer twice over,
  // for instance while copying it whole into a new buffer at the end, would already go past that.
  constexpr qint64 cap = 16 * 1024 * 1024;
  // The allocator as the program sets it up at start.
  configureProcessMemory();
  for (const Path path : {Path::memory, Path::streamed}) {
    SCOPED_TRACE(nameOf(path));
    HttpRequest request = postTo(stub.url(), "/endless", path);
    request.maxResponseBytes = cap;
    // The peak is reset before the starting figure is read, so that growth belongs to this request
    // alone. Where the reset does not work, an older and higher peak could still stand, and the
    // figure is not checked.
    const bool peakReset = resetPeakResident();
    const int64_t before = residentBytes();
    const MediaResult<HttpResponse> r = sendAndWait(client, request);
    const int64_t growth = peakResidentBytes() - before;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, net::kNetworkDomain);
    EXPECT_EQ(r.error().code, net::ResponseTooLarge);
#ifndef TOVALEN_SANITIZER_BUILD
    // The sanitizers keep freed memory aside for a while: the figure means something only without them.
    if (peakReset) {
      EXPECT_LT(growth, 2 * cap) << "the peak grew by " << growth / (1024 * 1024) << " MiB";
    }
#else
    (void)peakReset;
    (void)growth;
#endif
  }
}

// ---- a server elsewhere that points at this machine ----

// A certificate and key for "remote.invalid" made by the openssl program, which every TLS socket
// made while this lives trusts.
struct TrustedRemoteIdentity {
  QSslCertificate certificate;
  QSslKey key;
  // This is taken when the object is made, before make changes anything, so the destructor can put
  // it back even after make has failed halfway.
  QSslConfiguration saved = QSslConfiguration::defaultConfiguration();

  bool make(const QString& folder) {
    const QString keyFile = folder + QStringLiteral("/key.pem"), certificateFile = folder + QStringLiteral("/cert.pem");
    // The key is written without a passphrase, so it can be read back below with no further input.
    // The name is also given as subjectAltName, which is where TLS clients look for the host.
    const ProgramRun run = runProgram(
        QStringLiteral("openssl"),
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         "/CN=remote.invalid", "-addext", "subjectAltName=DNS:remote.invalid", "-keyout", keyFile, "-out", certificateFile},
        ErrorOutput::merged, 30'000);
    if (!run.succeeded()) return false;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
    QFile pem(keyFile);
    if (certificates.size() != 1 || !pem.open(QIODevice::ReadOnly)) return false;
    certificate = certificates.front();
    key = QSslKey(pem.readAll(), QSsl::Ec);
    QSslConfiguration trusting = saved;
    // The certificate is signed by its own key, so no authority vouches for it and it must itself
    // be added as trusted. Only sockets made after the default is changed take it over, so make
    // has to run before the client connects.
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    return !key.isNull();
  }
  ~TrustedRemoteIdentity() { QSslConfiguration::setDefaultConfiguration(saved); }
};

// The proxy this process takes for every address but loopback, in place of the system's, while
// this lives (no variable of the environment is touched, which the system's proxy lookup reads on
// a thread of its own).
struct ApplicationProxy {
  // Both members are read before the constructor's body runs, and so before the proxy is replaced.
  const QNetworkProxy saved = QNetworkProxy::applicationProxy();
  const bool systemWasUsed = QNetworkProxyFactory::usesSystemConfiguration();
  explicit ApplicationProxy(quint16 port) { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port)); }
  ~ApplicationProxy() {
    // The order matters: setting an application proxy turns the system's settings off, so their
    // use has to be restored last.
    QNetworkProxy::setApplicationProxy(saved);
    QNetworkProxyFactory::setUseSystemConfiguration(systemWasUsed);
  }
};

// "https://remote.invalid" as the client sees a server elsewhere: reached through the proxy,
// which this server plays too. It takes the tunnel's CONNECT itself, then speaks
// TLS as that host and answers every request with a redirect to `location`. Lives on the thread
// that made it.
class RemoteOrigin : public QTcpServer {
 public:
  // The identity is held by reference and must outlive the server. No port is named, so the system
  // picks a free one, and the test asks isListening whether that worked.
  explicit RemoteOrigin(const TrustedRemoteIdentity& identity) : identity_(identity) { listen(QHostAddress::LocalHost); }
  QByteArray location;
  std::atomic<int> answered{0};

 protected:
  void incomingConnection(qintptr descriptor) override {
    // The server owns the socket, so one still open goes away with it, while one that has
    // disconnected is deleted sooner.
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    // Certificate and key must be in place before startServerEncryption, as the handshake presents
    // them.
    socket->setLocalCertificate(identity_.certificate);
    socket->setPrivateKey(identity_.key);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // The head gathered so far belongs to one connection and is shared with the handler, so it
    // lasts from one readyRead to the next.
    connect(socket, &QIODevice::readyRead, socket, [this, socket, head = std::make_shared<QByteArray>()] {
      *head += socket->readAll();
      // A request may arrive in several pieces, so nothing is answered until the blank line that
      // ends its head is there.
      if (!head->contains("\r\n\r\n")) return;
      head->clear();
      // The same handler runs twice per connection. The first head, in clear, is the CONNECT: it
      // is accepted in clear and the socket then turns to TLS. The second comes decrypted through
      // the tunnel and gets the redirect. Clearing the head in between keeps the CONNECT from
      // counting as part of that request.
      if (!socket->isEncrypted()) {
        socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
        socket->startServerEncryption();
        return;
      }
      // Only requests inside the tunnel are counted, not the CONNECT before them.
      ++answered;
      socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->disconnectFromHost();
    });
  }

 private:
  const TrustedRemoteIdentity& identity_;
};

// Plain http to loopback is there for local stand-in servers: a server elsewhere reaches neither
// them nor anything else on this machine by a redirect, whether the client sends a request or
// downloads a file. (A redirect from loopback to loopback is followed: FollowsOnlySafeRedirects.)
TEST(HttpClientHostileTest, ARedirectFromElsewhereNeverReachesThisMachine) {
  if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
    GTEST_SKIP() << "needs TLS and the openssl program";
  QTemporaryDir folder;
  TrustedRemoteIdentity identity;
  ASSERT_TRUE(identity.make(folder.path()));
  // The server refers to identity and the proxy points at the server's port, so the three are made
  // in this order and go away in the reverse one.
  RemoteOrigin remote(identity);
  ASSERT_TRUE(remote.isListening());
  const ApplicationProxy proxy(remote.serverPort());
  HttpStub local;
  HttpStub::Reply secret;
  secret.body = "only for this machine";
  local.setDefault("/there", secret);
  const QByteArray port = QByteArray::number(local.url().port());
  // These are different ways of naming this machine. The last one uses https, so being encrypted
  // is not enough for a redirect from elsewhere to be followed.
  const QByteArray targets[] = {"http://127.0.0.1:" + port + "/there", "http://localhost:" + port + "/there",
                                "http://127.0.0.2:" + port + "/there", "http://[::1]:" + port + "/there",
                                "https://127.0.0.1:" + port + "/there"};
  HttpClient client;
  HttpRequest request;
  request.url = QUrl(QStringLiteral("https://remote.invalid/here"));
  int asked = 0;
  for (const QByteArray& target : targets) {
    SCOPED_TRACE(target.toStdString());
    remote.location = target;
    expectRefused(sendAndWait(client, request));
    // A download blocks the thread it runs on, as the model download's workers.
    std::optional<MediaResult<HttpResponse>> downloaded;
    // The flag tells the waiting thread that the download has ended. The result itself is read
    // only after the join, so it needs no lock.
    std::atomic<bool> done{false};
    std::thread downloader([&] {
      net::StreamControl control;
      net::DownloadSink sink;
      sink.onStart = [](int64_t) { return true; };
      sink.write = [](const char*, int64_t) { return true; };
      downloaded = net::streamedDownload(request, control, &sink);
      done = true;
    });
    // The remote server lives on this thread and answers only while its event loop turns. Joining
    // at once would block that loop and leave the download waiting for an answer that cannot come.
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 30'000);
    // The join comes before the assertion because leaving the test with a thread still joinable
    // would end the whole program.
    downloader.join();
    ASSERT_TRUE(ended);
    expectRefused(*downloaded);
    asked += 2;
    // One send and one download make two requests per target, so the count goes from 2 to 10 over
    // the five targets. It shows that each refusal came after the redirect was received, and not
    // from a connection that had failed earlier.
    EXPECT_EQ(remote.answered, asked);
  }
  // The refusals above show what the caller is told; the empty log shows that not one request
  // reached the local server, whatever the error said.
  EXPECT_TRUE(local.requests().empty());
}

}  // namespace
}  // namespace tovalen::test
