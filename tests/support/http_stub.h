// A scriptable HTTP/1.1 server on 127.0.0.1 for tests and benchmarks of the network clients.
//
// It runs on a thread of its own, so a client on the main thread talks to it as to a real server.
// Replies are scripted per path (queued, used in order; when a path's queue is empty its default
// reply, else 404). Every request is logged raw: the request line, the headers and the body (the
// first bodyKeepLimit bytes of it; the size and a running FNV-1a hash of all of it). A reply can
// be a stall: the request is read and never answered, so a client's time-out or cancel can be
// tested. A reply can also be cut: its bytes written and the connection reset, or a chunked body
// that never ends. Only request bodies framed by Content-Length are understood; connections are
// kept alive unless a reply closes them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tovalen::test {

class HttpStub {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  ///< besides Content-Length and Connection
    bool stall = false;                            ///< read the request, never answer
    QByteArray raw;      ///< when set, sent as it is instead of an answer built from the above
    bool close = false;  ///< close the connection once the answer is written
    /// With close: close it this long after the answer is written instead, as a server that
    /// stops a moment after its last bytes (a client has read them by then).
    int closeAfterMs = 0;
    bool early = false;  ///< answer once the head is read, before the body (which is still read)
    bool reset = false;  ///< reset the connection (TCP RST) once the answer's bytes are written
    /// After the status and headers, a chunked body of "x" that never ends: chunks are written
    /// as long as the client takes them, until it goes away.
    bool endlessChunked = false;
  };

  struct Request {
    QByteArray method;
    QByteArray target;  ///< as sent: path and query
    QByteArray path;    ///< the target without its query
    QByteArray query;   ///< the target's query, undecoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray head;    ///< the raw request line and headers
    QByteArray body;    ///< the first bodyKeepLimit bytes of the body
    int64_t bodySize = 0;
    uint64_t bodyHash = 0;  ///< FNV-1a 64 of the whole body (when hashing is on)

    /// The first header NAME (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
  };

  /// Starts listening on 127.0.0.1 at a port the system picks.
  HttpStub();
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  /// "http://127.0.0.1:<port>".
  QUrl url() const;
  /// Queues REPLY for the next request of PATH.
  void enqueue(const QByteArray& path, Reply reply);
  /// The reply of PATH once its queue is empty.
  void setDefault(const QByteArray& path, Reply reply);
  /// Keeps at most BYTES of each body (default 64 MiB); the rest is only counted and hashed.
  void setBodyKeepLimit(int64_t bytes);

  /// Whether bodies are hashed (default on); off, the stub only counts what it reads.
  void setHashBodies(bool on);

  /// Every request so far, in the order they arrived.
  std::vector<Request> requests() const;
  /// The requests of PATH so far.
  std::vector<Request> requests(const QByteArray& path) const;
  /// Drops the log.
  void clearLog();

  /// FNV-1a 64 of DATA continued from HASH (start with fnvStart).
  static uint64_t fnv(uint64_t hash, const char* data, size_t size);
  static constexpr uint64_t fnvStart = 1469598103934665603ull;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// An answer of STATUS with BODY as JSON.
inline HttpStub::Reply jsonReply(int status, QByteArray body) {
  HttpStub::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

}  // namespace tovalen::test
