// The receiving end of a browser sign-in: a one-shot HTTP listener on the loopback interface.
//
// It listens on 127.0.0.1 only (never on every interface) at a port the system picks, and waits
// for one GET of its path, "http://127.0.0.1:<port>/<path>". That request gets a fixed page that
// repeats nothing of what it was sent, the listener stops listening, and received() hands over
// the request's address (path and query) once. Requests for other paths (a browser's favicon)
// get 404 and are otherwise ignored; a request that is not a GET gets 400, and one larger than
// 8 KiB before its headers end is dropped.
//
// Any local program can connect, so peers are held on a short leash: a peer that has not sent a
// whole request within Limits::requestTimeoutMs is dropped, at most Limits::maxPeers wait at once
// (a new one pushes out the one that has waited longest, so a crowd of idle connections cannot
// keep the browser out), and when accepting fails (no descriptor left) the listener waits a
// little longer each time before it tries again instead of spinning. An answered peer gets its
// page in full: its connection is closed only once the page is sent (or after a few seconds of a
// peer that does not read), even when the listener is closed or destroyed right after it answered.
// Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tovalen::net {

/// What a listener for PATH makes of the bytes a peer has sent so far.
struct LoopbackRequest {
  enum class Kind {
    Incomplete,  ///< the head has not ended yet
    TooLarge,    ///< more than kMaxBytes before the head ended: dropped
    BadRequest,  ///< not a GET of an absolute path: 400
    OtherPath,   ///< a GET of another path: 404
    Redirect,    ///< the GET of PATH: TARGET is its address
  };
  static constexpr qsizetype kMaxBytes = 8 * 1024;

  Kind kind = Kind::Incomplete;
  QUrl target;
};

/// Reads the request in RECEIVED (all a peer sent so far) for a listener of PATH.
LoopbackRequest readLoopbackRequest(const QByteArray& received, const QString& path);

class LoopbackListener : public QObject {
  Q_OBJECT
 public:
  struct Limits {
    int maxPeers = 16;             ///< peers waiting for their answer at once
    int requestTimeoutMs = 5'000;  ///< from the connection to the end of its request's head
  };

  /// A listener for PATH (an absolute path such as "/oauth2redirect").
  explicit LoopbackListener(QString path, QObject* parent = nullptr);
  LoopbackListener(QString path, Limits limits, QObject* parent = nullptr);
  ~LoopbackListener() override;

  /// Starts listening; false (with ERROR) when no port could be had.
  bool listen(QString* error = nullptr);
  /// "http://127.0.0.1:<port><path>" once listening.
  QString redirectUri() const;
  /// Stops listening and drops the peers still waiting; answered ones still get their page.
  void close();
  bool isListening() const;
  /// Peers connected and not answered yet.
  int waitingPeers() const { return static_cast<int>(waiting_.size()); }

 signals:
  /// The one GET of the path arrived; TARGET is its address (the query as sent).
  void received(const QUrl& target);

 private:
  void accept();
  void acceptFailed();
  void readFrom(QTcpSocket* socket);
  /// Sends the answer and lets SOCKET close once it is sent; it is no longer the listener's.
  void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& body);
  /// Forgets SOCKET and closes it at once.
  void drop(QTcpSocket* socket);
  /// Takes SOCKET off the waiting list.
  void release(QTcpSocket* socket);

  QString path_;
  Limits limits_;
  QTcpServer* server_ = nullptr;
  QTimer* resume_ = nullptr;  ///< accepting again after an error
  int backOffMs_ = 0;
  std::deque<QTcpSocket*> waiting_;  ///< oldest first
  bool done_ = false;
};

}  // namespace tovalen::net
