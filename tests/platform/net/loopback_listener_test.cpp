// The loopback listener of a browser sign-in: the one GET it takes, the page the browser gets in
// full however soon the listener goes, and hostile local peers (idle crowds under a descriptor
// limit, peers that send nothing useful, accepting that fails for want of descriptors).
#include "platform/net/loopback_listener.h"
#include "support/idle_peers.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tovalen::test {
namespace {

using net::LoopbackListener;

// Sends the raw request TEXT to PORT on 127.0.0.1; the whole answer, up to the listener's close.
QByteArray rawRequest(quint16 port, const QByteArray& text) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  if (!socket.waitForConnected(30'000)) return {};
  socket.write(text);
  QByteArray answer;
  while (socket.waitForReadyRead(30'000)) answer += socket.readAll();
  return answer;
}

// A browser on a thread of its own (the listener answers on this one): sends TEXT to PORT and
// keeps the answer.
class Browser {
 public:
  Browser(quint16 port, const QByteArray& text)
      : thread_([this, port, text] {
          answer_ = rawRequest(port, text);
          done_ = true;
        }) {}
  ~Browser() { thread_.join(); }
  bool done() const { return done_; }
  /// Once done().
  const QByteArray& answer() const { return answer_; }

 private:
  QByteArray answer_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

QByteArray redirectRequest(const char* path) { return "GET " + QByteArray(path) + "?code=c&state=s HTTP/1.1\r\nHost: x\r\n\r\n"; }

// ANSWER is a whole answer of STATUS: its head, and as many body bytes as it announced.
void expectWhole(const QByteArray& answer, const QByteArray& status) {
  ASSERT_TRUE(answer.startsWith("HTTP/1.1 " + status)) << answer.left(200).toStdString();
  const qsizetype headEnd = answer.indexOf("\r\n\r\n");
  ASSERT_GE(headEnd, 0);
  const qsizetype at = answer.indexOf("Content-Length: ");
  ASSERT_GE(at, 0);
  const qsizetype length = answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toLongLong();
  EXPECT_EQ(answer.size() - headEnd - 4, length);
}

// A plain blocking connection to PORT on 127.0.0.1, or -1.
int connectRaw(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end of FD has closed its connection (an end of file or a reset is waiting).
bool closedByListener(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c = 0;
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

struct RawPeers {
  std::vector<int> fds;
  ~RawPeers() {
    for (const int fd : fds) ::close(fd);
  }
};

TEST(LoopbackListenerTest, TakesOneGetOfItsPathAndCloses) {
  LoopbackListener listener(QStringLiteral("/cb-xyz"));
  ASSERT_TRUE(listener.listen());
  const QUrl redirect(listener.redirectUri());
  EXPECT_EQ(redirect.host(), "127.0.0.1");
  EXPECT_EQ(redirect.path(), "/cb-xyz");
  std::vector<QUrl> received;
  QObject::connect(&listener, &LoopbackListener::received, [&](const QUrl& u) { received.push_back(u); });
  const quint16 port = static_cast<quint16>(redirect.port());

  Browser favicon(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return favicon.done(); }, 60'000));
  expectWhole(favicon.answer(), "404");
  Browser page(port, "GET /cb-xyz?code=a%2Fb&state=<script> HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return page.done(); }, 60'000));
  expectWhole(page.answer(), "200");
  EXPECT_FALSE(page.answer().contains("<script>"));  // the page repeats nothing it was sent
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].query(QUrl::FullyEncoded), "code=a%2Fb&state=%3Cscript%3E");
  EXPECT_FALSE(listener.isListening());
  Browser post(port, "POST /cb-xyz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return post.done(); }, 60'000));
  EXPECT_TRUE(post.answer().isEmpty());  // nobody listens any more
}

TEST(LoopbackListenerTest, AnsweredPeersGetTheirWholePageHoweverSoonTheListenerGoes) {
  // As a sign-in does: the listener is closed and let go the moment the redirect arrives.
  auto* listener = new LoopbackListener(QStringLiteral("/cb"));
  ASSERT_TRUE(listener->listen());
  const quint16 port = static_cast<quint16>(QUrl(listener->redirectUri()).port());
  QObject::connect(listener, &LoopbackListener::received, listener, [listener] {
    listener->close();
    listener->deleteLater();
  });
  Browser notThere(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  Browser notGet(port, "PUT /cb HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitUntil([&] { return notThere.done() && notGet.done(); }, 60'000));
  expectWhole(notThere.answer(), "404");
  expectWhole(notGet.answer(), "400");
  Browser browser(port, redirectRequest("/cb"));
  ASSERT_TRUE(waitUntil([&] { return browser.done(); }, 60'000));
  expectWhole(browser.answer(), "200");
  EXPECT_TRUE(browser.answer().contains("Sign-in finished."));
}

TEST(LoopbackListenerTest, PeersThatSendNothingUsefulAreDroppedAndNeverCrowdTheBrowserOut) {
  {
    SCOPED_TRACE("too slow");
    LoopbackListener listener(QStringLiteral("/cb"), LoopbackListener::Limits{4, 200});
    ASSERT_TRUE(listener.listen());
    const quint16 port = static_cast<quint16>(QUrl(listener.redirectUri()).port());
    RawPeers peers;
    peers.fds = {connectRaw(port), connectRaw(port)};
    ASSERT_TRUE(peers.fds[0] >= 0 && peers.fds[1] >= 0);
    ASSERT_EQ(::send(peers.fds[1], "GET /cb HTT", 11, MSG_NOSIGNAL), 11);  // and then nothing
    EXPECT_TRUE(waitUntil([&] { return closedByListener(peers.fds[0]) && closedByListener(peers.fds[1]); }, 60'000));
    EXPECT_EQ(listener.waitingPeers(), 0);
  }
  {
    SCOPED_TRACE("too many");
    LoopbackListener listener(QStringLiteral("/cb"), LoopbackListener::Limits{4, 600'000});
    ASSERT_TRUE(listener.listen());
    const quint16 port = static_cast<quint16>(QUrl(listener.redirectUri()).port());
    RawPeers peers;
    for (int i = 0; i < 6; ++i) {
      peers.fds.push_back(connectRaw(port));
      ASSERT_GE(peers.fds.back(), 0);
      // One at a time, so which came first is known.
      ASSERT_TRUE(waitUntil([&] { return listener.waitingPeers() == std::min(i + 1, 4); }, 60'000));
    }
    // The two that waited longest made room.
    EXPECT_TRUE(waitUntil([&] { return closedByListener(peers.fds[0]) && closedByListener(peers.fds[1]); }, 60'000));
    for (size_t i = 2; i < peers.fds.size(); ++i) EXPECT_FALSE(closedByListener(peers.fds[i])) << i;
    Browser browser(port, redirectRequest("/cb"));
    ASSERT_TRUE(waitUntil([&] { return browser.done(); }, 60'000));
    expectWhole(browser.answer(), "200");
  }
}

TEST(LoopbackListenerTest, ASignInCompletesBesideAThousandIdlePeersUnderTheDescriptorLimit) {
  LoopbackListener listener(QStringLiteral("/cb"));
  ASSERT_TRUE(listener.listen());
  const quint16 port = static_cast<quint16>(QUrl(listener.redirectUri()).port());
  bool arrived = false;
  QObject::connect(&listener, &LoopbackListener::received, [&] { arrived = true; });
  IdleCrowd crowd(port, 1000);
  ASSERT_TRUE(crowd.started());
  // The editor holds a few dozen descriptors of its own (its display, files, decoders, sound):
  // the lowest 64 stand in for them.
  RawPeers ownDescriptors;
  for (int fd = -1; fd < 63;) {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ownDescriptors.fds.push_back(fd);
  }
  const DescriptorLimit limit(1024);
  ASSERT_TRUE(limit.ok());
  // The crowd's connections are all made only if the listener keeps taking them.
  EXPECT_TRUE(waitUntil([&] { return crowd.connected(); }, 120'000));
  QElapsedTimer clock;
  clock.start();
  Browser browser(port, redirectRequest("/cb"));
  ASSERT_TRUE(waitUntil([&] { return browser.done(); }, 60'000));
  const qint64 ms = clock.elapsed();
  expectWhole(browser.answer(), "200");
  EXPECT_TRUE(arrived);
  EXPECT_LE(listener.waitingPeers(), LoopbackListener::Limits{}.maxPeers);
  std::printf("the sign-in beside 1,000 idle peers took %lld ms\n", static_cast<long long>(ms));
}

TEST(LoopbackListenerTest, WaitsWhileNoDescriptorIsLeftAndTakesTheBrowserAfterwards) {
  LoopbackListener listener(QStringLiteral("/cb"));
  ASSERT_TRUE(listener.listen());
  const quint16 port = static_cast<quint16>(QUrl(listener.redirectUri()).port());
  const DescriptorLimit limit(1024);
  ASSERT_TRUE(limit.ok());
  // The browser's own socket first, then every descriptor left taken.
  const int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(browser, 0);
  RawPeers filler;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.fds.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(browser, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const QByteArray request = redirectRequest("/cb");
  ASSERT_EQ(::send(browser, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
  // The connection waits in the system's queue: the listener's next turns try to take it and
  // fail. It tries again later, a little later each time, and once descriptors are free again the
  // browser gets its page.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  for (const int fd : filler.fds) ::close(fd);
  filler.fds.clear();
  QByteArray answer;
  EXPECT_TRUE(waitUntil(
      [&] {
        char buffer[4096];
        const ssize_t n = ::recv(browser, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answer.append(buffer, n);
        return n == 0;
      },
      60'000));
  ::close(browser);
  expectWhole(answer, "200");
}

}  // namespace
}  // namespace tovalen::test
