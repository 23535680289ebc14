// The HTTP client against the local stub: what it refuses before sending, redirects, the
// inactivity limit, cancel, form encoding and the loopback listener of a browser sign-in.
#include "platform/net/http_client.h"
#include "platform/net/loopback_listener.h"
#include "platform/net/service_hosts.h"
#include "support/http_stub.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTcpSocket>
#include <QTest>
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
  std::optional<MediaResult<HttpResponse>> result;
  auto call = client.send(std::move(request), [&](MediaResult<HttpResponse> r) { result.emplace(std::move(r)); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30'000));
  if (!result) return MediaError::make(-1, QStringLiteral("no answer"));
  return std::move(*result);
}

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
  calledInside = called;
  EXPECT_FALSE(calledInside);
  ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, net::kNetworkDomain);
  EXPECT_EQ(error->code, net::InsecureAddress);
}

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
  EXPECT_EQ(log[0].body, "hello");
}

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
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().domain, net::kNetworkDomain);
  EXPECT_EQ(r.error().code, net::InsecureAddress);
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
  MediaResult<HttpResponse> r = sendAndWait(client, request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().domain, net::kTransportDomain);
  EXPECT_EQ(r.error().code, static_cast<int>(QNetworkReply::TimeoutError));

  request.idleTimeoutMs = 60'000;
  std::optional<MediaResult<HttpResponse>> result;
  auto call = client.send(request, [&](MediaResult<HttpResponse> x) { result.emplace(std::move(x)); });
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
  QTest::qWait(50);
  EXPECT_FALSE(called);
}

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
  EXPECT_EQ(net::formEncode({{"a b", "x+y&z=w"}, {"k", "é/~._-"}, {"empty", ""}}),
            QByteArray("a%20b=x%2By%26z%3Dw&k=%C3%A9%2F~._-&empty="));
}

TEST(ServiceHostsTest, HostsAreSettingsWithPublicDefaults) {
  QSettings settings;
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

// Sends the raw request TEXT to PORT on 127.0.0.1; the answer.
QByteArray rawRequest(quint16 port, const QByteArray& text) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  if (!socket.waitForConnected(5000)) return {};
  socket.write(text);
  QByteArray answer;
  while (socket.waitForReadyRead(5000)) answer += socket.readAll();
  return answer;
}

TEST(LoopbackListenerTest, TakesOneGetOfItsPathAndCloses) {
  net::LoopbackListener listener(QStringLiteral("/cb-xyz"));
  ASSERT_TRUE(listener.listen());
  const QUrl redirect(listener.redirectUri());
  EXPECT_EQ(redirect.host(), "127.0.0.1");
  EXPECT_EQ(redirect.path(), "/cb-xyz");
  std::vector<QUrl> received;
  QObject::connect(&listener, &net::LoopbackListener::received, [&](const QUrl& u) { received.push_back(u); });
  const quint16 port = static_cast<quint16>(redirect.port());

  QByteArray favicon;
  QByteArray page;
  std::atomic<bool> done{false};
  // The client side runs on a thread of its own: the listener answers on this one.
  std::thread client([&] {
    favicon = rawRequest(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
    page = rawRequest(port, "GET /cb-xyz?code=a%2Fb&state=<script> HTTP/1.1\r\nHost: x\r\n\r\n");
    done = true;
  });
  QTest::qWaitFor([&] { return done.load(); }, 20'000);
  client.join();
  EXPECT_TRUE(favicon.startsWith("HTTP/1.1 404"));
  EXPECT_TRUE(page.startsWith("HTTP/1.1 200"));
  EXPECT_FALSE(page.contains("<script>"));  // the page repeats nothing it was sent
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].query(QUrl::FullyEncoded), "code=a%2Fb&state=%3Cscript%3E");
  EXPECT_FALSE(listener.isListening());
}

}  // namespace
}  // namespace tovalen::test
