// The receiving end of a browser sign-in: a one-shot HTTP listener on the loopback interface.
//
// It listens on 127.0.0.1 only (never on every interface) at a port the system picks, and waits
// for one GET of its path, "http://127.0.0.1:<port>/<path>". That request gets a fixed page that
// repeats nothing of what it was sent, the listener stops listening, and received() hands over
// the request's address (path and query) once. Requests for other paths (a browser's favicon)
// get 404 and are otherwise ignored; a request that is not a GET, or larger than 8 KiB before
// its headers end, is dropped.
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace tovalen::net {

class LoopbackListener : public QObject {
  Q_OBJECT
 public:
  /// A listener for PATH (an absolute path such as "/oauth2redirect").
  explicit LoopbackListener(QString path, QObject* parent = nullptr);
  ~LoopbackListener() override;

  /// Starts listening; false (with ERROR) when no port could be had.
  bool listen(QString* error = nullptr);
  /// "http://127.0.0.1:<port><path>" once listening.
  QString redirectUri() const;
  /// Stops listening and drops open connections.
  void close();
  bool isListening() const;

 signals:
  /// The one GET of the path arrived; TARGET is its address (the query as sent).
  void received(const QUrl& target);

 private:
  void accept();
  void readFrom(QTcpSocket* socket);

  QString path_;
  QTcpServer* server_ = nullptr;
  bool done_ = false;
};

}  // namespace tovalen::net
