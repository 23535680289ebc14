// Reading an HTTP/1.1 answer as its bytes arrive, for the exchanges that run on a socket of their
// own (streamed_exchange.h), and the body of an answer kept in memory up to a cap (both clients).
#pragma once

#include "platform/net/streamed_exchange.h"

#include <QByteArray>

#include <cstdint>

namespace tovalen::net {

/// An answer's body kept in memory, at most CAP bytes. Room for all of it (its announced length,
/// else the cap, at most kMaxBodyReserve) is set aside at its first byte, so it grows without
/// being copied (a copy at each doubling held twice the body for a moment); the room left unused
/// is given back when the body is taken.
class AnswerBody {
 public:
  static constexpr int64_t kMaxBodyReserve = 64 * 1024 * 1024;

  explicit AnswerBody(int64_t cap) : cap_(cap) {}
  /// The body will be LENGTH bytes (announced by the answer).
  void expect(int64_t length) { expected_ = length; }
  /// Whether SIZE more bytes would pass the cap.
  bool wouldPassCap(int64_t size) const { return int64_t(bytes_.size()) + size > cap_; }
  /// Appends SIZE bytes of DATA; false, keeping nothing of them, when they would pass the cap.
  bool append(const char* data, qsizetype size);
  /// Room for SIZE more bytes at the end, to be filled by the caller (who must check the cap).
  char* grow(qsizetype size);
  /// Gives back the last SIZE bytes that grow() made room for but nobody filled.
  void shrinkBy(qsizetype size) { bytes_.chop(size); }
  qsizetype size() const { return bytes_.size(); }
  int64_t cap() const { return cap_; }
  /// The body, its unused room given back; this one is empty afterwards.
  QByteArray take();
  /// Drops the body and its room.
  void clear() { bytes_ = QByteArray(); }

 private:
  void reserveOnce(qsizetype more);

  int64_t cap_;
  int64_t expected_ = -1;
  QByteArray bytes_;
};

/// Reads one HTTP/1.1 answer as its bytes arrive: interim (1xx) answers are skipped; the body is
/// framed by chunked transfer coding, Content-Length or the end of the connection. Bounded as it
/// reads: heads (interim ones included) and the trailer of at most 64 KiB together, chunk-size
/// lines of at most 1 KiB, a body of at most MAXBODY bytes (none of it kept when it goes to a
/// download sink), and no part of the input read twice.
class HttpAnswerParser {
 public:
  enum class State { Incomplete, Complete, NotHttp, TooLarge, Malformed, SinkStopped };

  /// A 200 answer's body goes to SINK when one is given, any other answer's is kept.
  HttpAnswerParser(int64_t maxBody, DownloadSink* sink) : body_(maxBody), sink_(sink) {}

  /// The answer is to a HEAD request: whatever its head announces, no body follows it.
  void expectNoBody() { noBody_ = true; }
  /// Takes the next SIZE bytes of the connection; the state after them.
  State feed(const char* data, qsizetype size);
  /// The peer closed the connection.
  State closed();

  State state() const { return state_; }
  int status() const { return status_; }
  /// The body of a complete answer (once).
  QByteArray takeBody() { return body_.take(); }
  const QByteArray& location() const { return location_; }

 private:
  enum class Phase { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose };

  State parse();
  bool readHead(const QByteArray& head);
  bool toSink() const { return sink_ && status_ == 200; }
  bool appendBody(const char* data, qsizetype size);
  State fail(State state) { return state_ = state; }

  AnswerBody body_;
  DownloadSink* sink_;
  State state_ = State::Incomplete;
  Phase phase_ = Phase::Head;
  QByteArray pending_;
  QByteArray location_;
  int status_ = 0;
  int64_t remaining_ = 0;
  qsizetype headBytes_ = 0;  ///< of the heads and the trailer so far
  qsizetype scanned_ = 0;    ///< bytes of pending_ searched for the end of the head
  bool noBody_ = false;
};

}  // namespace tovalen::net
