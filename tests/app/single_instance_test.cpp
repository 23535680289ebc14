#include "app/single_instance.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using tovalen::SingleInstance;
using tovalen::test::LogCapture;

namespace {

// Runs a later start's claim on its own thread while this thread serves the primary's events.
SingleInstance::Role claimFromAnotherStart(const QString& name, const QStringList& urls) {
  std::atomic<SingleInstance::Role> role{SingleInstance::Role::Undecided};
  QThread* thread = QThread::create([&] {
    SingleInstance later(name);
    role = later.claim(urls);
  });
  thread->start();
  QElapsedTimer clock;
  clock.start();
  while (!thread->isFinished() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  thread->wait();
  delete thread;
  QCoreApplication::processEvents();
  return role;
}

struct Channel {
  QTemporaryDir dir{QDir::tempPath() + "/tvsi-XXXXXX"};
  QString name() const { return dir.filePath("tovalen-test"); }
};

}  // namespace

TEST(SingleInstance, PicksURLArgumentsWithinTheLimits) {
  LogCapture log;
  const QString longURL = "tovalen://x?file=" + QString(SingleInstance::kMaxURLBytes, 'a');
  const QStringList picked = SingleInstance::urlArguments(
      {"tovalen://open-session?path=/x", "/home/a/movie.mov", "movie.mov", "--verbose", "TOVALEN://A",
       "file:///tmp/a.mov", "a+b.c-d:rest", "1abc:x", ":nothing", "tovalen://two\nlines", longURL, ""});
  EXPECT_EQ(picked, QStringList({"tovalen://open-session?path=/x", "TOVALEN://A", "file:///tmp/a.mov", "a+b.c-d:rest"}));
  // The URL over the limit is refused aloud.
  EXPECT_EQ(log.lines(), QStringList{"❌ App Error: Refused a URL of 8209 bytes (at most 8192): tovalen://x?file=" +
                                     QString(47, 'a') + "…"});

  QStringList many;
  for (int i = 0; i < SingleInstance::kMaxURLs + 5; ++i) many << QStringLiteral("tovalen://n%1").arg(i);
  const QStringList capped = SingleInstance::urlArguments(many);
  ASSERT_EQ(capped.size(), SingleInstance::kMaxURLs);
  EXPECT_EQ(capped.front(), "tovalen://n0");
}

TEST(SingleInstance, LaterStartsHandTheirURLsToThePrimaryInOrder) {
  Channel channel;
  SingleInstance primary(channel.name());
  ASSERT_EQ(primary.claim({"tovalen://mine"}), SingleInstance::Role::Primary);
  QList<QStringList> received;
  QObject::connect(&primary, &SingleInstance::messageReceived, [&](const QStringList& urls) { received << urls; });

  const QStringList first{"tovalen://open-session?path=%2Fa%2FTake%201.noltmeta", "tovalen://x?file=/\u00e9t\u00e9.mov"};
  EXPECT_EQ(claimFromAnotherStart(channel.name(), first), SingleInstance::Role::Forwarded);
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {}), SingleInstance::Role::Forwarded);
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {"tovalen://third"}), SingleInstance::Role::Forwarded);

  ASSERT_EQ(received.size(), 3);
  EXPECT_EQ(received[0], first);
  EXPECT_TRUE(received[1].isEmpty());  // a plain start: bring the window forward
  EXPECT_EQ(received[2], QStringList({"tovalen://third"}));
}

TEST(SingleInstance, MessagesHeldWhileTheProgramIsBuiltComeAfterwardsInOrder) {
  Channel channel;
  SingleInstance primary(channel.name());
  ASSERT_EQ(primary.claim({}), SingleInstance::Role::Primary);
  primary.holdMessages();
  // Later starts while the program is still being built, its event loop turning (a nested wait).
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {"tovalen://early-1"}), SingleInstance::Role::Forwarded);
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {"tovalen://early-2"}), SingleInstance::Role::Forwarded);

  QList<QStringList> received;
  QObject::connect(&primary, &SingleInstance::messageReceived, [&](const QStringList& urls) { received << urls; });
  EXPECT_TRUE(received.isEmpty());
  primary.releaseMessages();
  EXPECT_EQ(received, (QList<QStringList>{{"tovalen://early-1"}, {"tovalen://early-2"}}));
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {"tovalen://later"}), SingleInstance::Role::Forwarded);
  EXPECT_EQ(received.size(), 3);
  EXPECT_EQ(received.back(), QStringList{"tovalen://later"});
}

TEST(SingleInstance, TakesOverTheSocketLeftByACrashedPrimary) {
  Channel channel;
  QFile leftover(channel.name());
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.close();
  SingleInstance primary(channel.name());
  EXPECT_EQ(primary.claim({}), SingleInstance::Role::Primary);
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {"tovalen://after-crash"}), SingleInstance::Role::Forwarded);
}

TEST(SingleInstance, PrimaryDropsMessagesBeyondTheLimits) {
  Channel channel;
  SingleInstance primary(channel.name());
  ASSERT_EQ(primary.claim({}), SingleInstance::Role::Primary);
  int messages = 0;
  QObject::connect(&primary, &SingleInstance::messageReceived, [&](const QStringList&) { ++messages; });

  QByteArray tooMany;
  for (int i = 0; i <= SingleInstance::kMaxURLs; ++i) tooMany += "tovalen://n" + QByteArray::number(i) + '\n';
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"too many URLs", tooMany + '\n'},
      {"URL too long", "tovalen://" + QByteArray(SingleInstance::kMaxURLBytes, 'a') + "\n\n"},
      {"endless line", QByteArray(SingleInstance::kMaxURLBytes * 2, 'a')},
  };
  for (const auto& c : cases) {
    QLocalSocket socket;
    socket.connectToServer(channel.name());
    ASSERT_TRUE(socket.waitForConnected(1000)) << c.what;
    socket.write(c.bytes);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QLocalSocket::ConnectedState && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      answer += socket.readAll();
    }
    EXPECT_EQ(socket.state(), QLocalSocket::UnconnectedState) << c.what;
    EXPECT_TRUE(answer.isEmpty()) << c.what;
  }
  EXPECT_EQ(messages, 0);
}

TEST(SingleInstance, FailsRatherThanStartingTwiceWhenThePrimaryDoesNotAnswer) {
  Channel channel;
  // Something listens on the channel but never answers.
  QLocalServer silent;
  ASSERT_TRUE(silent.listen(channel.name()));
  EXPECT_EQ(claimFromAnotherStart(channel.name(), {"tovalen://x"}), SingleInstance::Role::Failed);
}
