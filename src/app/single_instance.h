// One editor per user: the single-instance channel.
//
// The first process becomes the primary: it holds a lock file for its whole life and listens on a
// per-user local socket ("<runtime folder>/tovalen-<uid>", reachable by this user only). A later
// start finds the primary, sends it the URL arguments of its command line (UTF-8, one per line,
// ended by an empty line; at most kMaxURLs of at most kMaxURLBytes each), waits for the
// acknowledgement and exits. A plain second start sends no URLs, which the primary takes as a
// request to come to the front. The lock settles two simultaneous starts and lets a start after a
// crash take over the stale socket.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace tovalen {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  /// Most URLs one message carries.
  static constexpr int kMaxURLs = 64;
  /// Longest URL, in UTF-8 bytes.
  static constexpr int kMaxURLBytes = 8 * 1024;
  /// How long a start waits for the primary to answer, in milliseconds.
  static constexpr int kAnswerTimeoutMs = 5000;

  enum class Role { Undecided, Primary, Forwarded, Failed };

  /// The per-user channel in the runtime folder.
  static QString defaultServerName();
  /// The arguments that look like a URL with a scheme, in order, within the message limits.
  static QStringList urlArguments(const QStringList& arguments);

  /// A channel named SERVERNAME (an absolute socket path); the lock file sits beside it.
  explicit SingleInstance(QString serverName, QObject* parent = nullptr);
  ~SingleInstance() override;

  /// Becomes the primary and listens, or hands URLS to the running primary. Blocks at most a few
  /// seconds; Failed (with *ERROR) when a primary exists but does not answer.
  Role claim(const QStringList& urls, QString* error = nullptr);
  /// What claim() decided.
  Role role() const { return role_; }
  /// The channel's name.
  const QString& serverName() const { return serverName_; }

  /// Keeps the messages of later starts instead of handing them on, until releaseMessages(). The
  /// program holds them while it builds itself: a wait there (the keyring's) turns the event loop
  /// before anything listens to messageReceived, and a message handed on then would be lost.
  void holdMessages();
  /// Hands on the messages held, at once and in arrival order, then each as it comes.
  void releaseMessages();

 signals:
  /// A later start sent URLS (none for a plain start); emitted from the event loop in arrival order
  /// (or from releaseMessages() for those held).
  void messageReceived(const QStringList& urls);

 private:
  enum class SendResult { NoPrimary, Delivered, NoAnswer };
  SendResult send(const QStringList& urls, QString* error);
  void listen();
  void accept();
  void deliver(const QStringList& urls);

  QString serverName_;
  QLockFile lock_;
  Role role_ = Role::Undecided;
  QLocalServer* server_ = nullptr;
  bool holding_ = false;
  QList<QStringList> held_;
};

}  // namespace tovalen
