/*
 * Turns the bytes of a connection, in whatever pieces they arrive, into one answer. feed() passes
 * plain body bytes straight on and gathers the rest in pending_, which parse() consumes phase by
 * phase; readHead() picks the phase that frames the body, and appendBody() sends body bytes to the
 * sink or to the capped AnswerBody. Once state_ leaves Incomplete it is final and further input is
 * ignored. The owner must also report the connection's end through closed(), the only thing that
 * completes a body with neither length nor chunks.
 */
#include "platform/net/http_answer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace tovalen::net {

namespace {
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxChunkLineBytes = 1024;
}  // namespace

// ---- AnswerBody ----

void AnswerBody::reserveOnce(qsizetype more) {
  // Any capacity means the room was already set aside; clear() and take() bring it back to none.
  if (bytes_.capacity() > 0) return;
  // With a cap of 16 MiB, an announced 10 MiB reserves 10 MiB and an unknown length reserves 16
  // MiB. A first block larger than this room still gets its full size from the max below.
  const int64_t room = std::min({expected_ >= 0 ? expected_ : cap_, cap_, kMaxBodyReserve});
  bytes_.reserve(static_cast<qsizetype>(std::max<int64_t>(room, more)));
}

bool AnswerBody::append(const char* data, qsizetype size) {
  if (wouldPassCap(size)) return false;
  // Leaves before grow(), so an empty append reserves nothing.
  if (size == 0) return true;
  std::memcpy(grow(size), data, static_cast<size_t>(size));
  return true;
}

char* AnswerBody::grow(qsizetype size) {
  reserveOnce(size);
  const qsizetype at = bytes_.size();
  bytes_.resize(at + size);
  return bytes_.data() + at;
}

QByteArray AnswerBody::take() {
  bytes_.squeeze();
  return std::exchange(bytes_, QByteArray());
}

// ---- HttpAnswerParser ----

HttpAnswerParser::State HttpAnswerParser::feed(const char* data, qsizetype size) {
  if (state_ != State::Incomplete) return state_;
  // Only valid with nothing pending: older bytes still waiting there belong before these.
  if (pending_.isEmpty() && (phase_ == Phase::Length || phase_ == Phase::UntilClose)) {
    // The common case of a large body: straight from the socket's bytes, no copy kept.
    const qsizetype take = phase_ == Phase::Length ? static_cast<qsizetype>(std::min<int64_t>(remaining_, size)) : size;
    if (!appendBody(data, take)) return state_;
    if (phase_ == Phase::Length) {
      remaining_ -= take;
      if (remaining_ == 0) return state_ = State::Complete;
    }
    data += take;
    size -= take;
    if (size == 0) return State::Incomplete;
  }
  pending_.append(data, size);
  return parse();
}

HttpAnswerParser::State HttpAnswerParser::closed() {
  // In any other phase the state stays Incomplete, which tells the caller that the answer was cut
  // short.
  if (state_ == State::Incomplete && phase_ == Phase::UntilClose) state_ = State::Complete;
  return state_;
}

HttpAnswerParser::State HttpAnswerParser::parse() {
  for (;;) {
    switch (phase_) {
      case Phase::Head: {
        // Searched from where the last search stopped: a head that arrives a byte at a time
        // is not read again for every byte.
        const qsizetype end = pending_.indexOf("\r\n\r\n", std::max<qsizetype>(0, scanned_ - 3));
        if (end < 0) {
          // The next search steps back three bytes from here, since the blank line may be split
          // between reads: if 100 bytes end in "\r\n\r", it resumes at 97 and finds the end once
          // "\n" arrives.
          scanned_ = pending_.size();
          return headBytes_ + pending_.size() > kMaxHeadBytes ? fail(State::Malformed) : State::Incomplete;
        }
        // Adds up over interim heads, so a run of 1xx answers shares one 64 KiB allowance.
        headBytes_ += end + 4;
        scanned_ = 0;
        if (headBytes_ > kMaxHeadBytes) return fail(State::Malformed);
        // False means the state is settled, either by a failure or by an answer that has no body.
        if (!readHead(pending_.left(end))) return state_;
        pending_.remove(0, end + 4);
        continue;
      }
      case Phase::Length:
      case Phase::ChunkData: {
        const qsizetype take = static_cast<qsizetype>(std::min<int64_t>(remaining_, pending_.size()));
        if (!appendBody(pending_.constData(), take)) return state_;
        pending_.remove(0, take);
        remaining_ -= take;
        if (remaining_ > 0) return State::Incomplete;
        if (phase_ == Phase::Length) return state_ = State::Complete;
        phase_ = Phase::ChunkEnd;
        continue;
      }
      case Phase::ChunkSize: {
        const qsizetype end = pending_.indexOf("\r\n");
        if (end < 0) return pending_.size() > kMaxChunkLineBytes ? fail(State::Malformed) : State::Incomplete;
        if (end > kMaxChunkLineBytes) return fail(State::Malformed);
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 2);
        // A chunk extension is ignored: "1a;name=x" is a chunk of 26 bytes.
        const qsizetype ext = line.indexOf(';');
        if (ext >= 0) line.truncate(ext);
        bool ok = false;
        remaining_ = line.trimmed().toLongLong(&ok, 16);
        // An empty line fails the conversion, and a signed size such as "-5" parses but is refused
        // here.
        if (!ok || remaining_ < 0) return fail(State::Malformed);
        phase_ = remaining_ == 0 ? Phase::Trailer : Phase::ChunkData;
        continue;
      }
      case Phase::ChunkEnd:
        // The line end after a chunk may itself arrive in two pieces.
        if (pending_.size() < 2) return State::Incomplete;
        if (!pending_.startsWith("\r\n")) return fail(State::Malformed);
        pending_.remove(0, 2);
        phase_ = Phase::ChunkSize;
        continue;
      case Phase::Trailer: {
        // The trailer counts with the heads: together no more than one head may be.
        const qsizetype end = pending_.indexOf("\r\n");
        if (end < 0) return headBytes_ + pending_.size() > kMaxHeadBytes ? fail(State::Malformed) : State::Incomplete;
        headBytes_ += end + 2;
        if (headBytes_ > kMaxHeadBytes) return fail(State::Malformed);
        pending_.remove(0, end + 2);
        // An empty line ends the trailer. For a last chunk of "0\r\n\r\n", ChunkSize takes "0\r\n"
        // and the remaining "\r\n" completes the answer at once.
        if (end == 0) return state_ = State::Complete;
        continue;
      }
      case Phase::UntilClose:
        if (!appendBody(pending_.constData(), pending_.size())) return state_;
        pending_.clear();
        return State::Incomplete;
    }
  }
}

// True means parse() goes on in the phase now set; false means state_ already holds the outcome.
// HEAD is expected without its closing blank line.
bool HttpAnswerParser::readHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  const QByteArray statusLine = lines.value(0).trimmed();
  if (!statusLine.startsWith("HTTP/1.")) return fail(State::NotHttp), false;
  bool ok = false;
  // In "HTTP/1.1 200 OK" the code sits at 9 to 11 and a space must follow at 12, so "HTTP/1.1
  // 2000" is malformed.
  const int status = statusLine.mid(9, 3).toInt(&ok);
  if (!ok || status < 100 || status > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
    return fail(State::Malformed), false;
  std::optional<int64_t> length;
  bool chunked = false;
  QByteArray location;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      const int64_t n = value.toLongLong(&ok);
      // Repeated lengths are accepted when they agree; two different ones would leave the body's
      // end ambiguous.
      if (!ok || n < 0 || (length && *length != n)) return fail(State::Malformed), false;
      length = n;
    } else if (name == "transfer-encoding") {
      chunked = value.toLower().endsWith("chunked");
    } else if (name == "location") {
      location = value;
    }
  }
  if (status < 200 && status != 101) return true;  // interim: the real answer follows
  // Must be set before toSink() is asked below, as that depends on the status.
  status_ = status;
  location_ = location;
  if (status == 204 || status == 304 || noBody_) {
    state_ = State::Complete;
    return false;
  }
  if (toSink()) {
    if (sink_->onStart && !sink_->onStart(chunked || !length ? -1 : *length)) return fail(State::SinkStopped), false;
  }
  // Chunked coding wins over a Content-Length sent with it; onStart above is then told -1, size
  // unknown.
  if (chunked) {
    phase_ = Phase::ChunkSize;
  } else if (length) {
    if (!toSink()) {
      // Refuses an oversized body on its announcement, before any of it is stored. The cap does
      // not apply to a sink.
      if (body_.wouldPassCap(*length)) return fail(State::TooLarge), false;
      body_.expect(*length);
    }
    remaining_ = *length;
    phase_ = Phase::Length;
    if (remaining_ == 0) {
      state_ = State::Complete;
      return false;
    }
  } else {
    phase_ = Phase::UntilClose;
  }
  return true;
}

bool HttpAnswerParser::appendBody(const char* data, qsizetype size) {
  if (toSink()) {
    if (size > 0 && !sink_->write(data, size)) return fail(State::SinkStopped), false;
    return true;
  }
  if (!body_.append(data, size)) return fail(State::TooLarge), false;
  return true;
}

}  // namespace tovalen::net
