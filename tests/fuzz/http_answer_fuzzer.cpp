// libFuzzer target: the reader of HTTP/1.1 answers of the exchanges that run on a socket of their
// own (uploads and model downloads), HttpAnswerParser, which reads what any server sends back.
//
// The first byte picks whether a 200 answer's body goes to a download sink and how the rest is cut
// into the pieces a socket would deliver. Whatever the bytes: once the reader has decided it keeps
// its decision, a kept body never passes its cap, a complete answer has a status, and the sink is
// never written more after it said stop.
#include "platform/net/http_answer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tovalen::net::HttpAnswerParser;
  if (size == 0) return 0;
  const unsigned pick = data[0];
  ++data;
  --size;
  constexpr int64_t kCap = 4096;
  const bool withSink = pick & 1;
  int64_t sinkBytes = 0;
  bool sinkStopped = false;
  tovalen::net::DownloadSink sink;
  sink.onStart = [&](int64_t) { return !(pick & 2); };
  sink.write = [&](const char*, int64_t n) {
    if (sinkStopped) std::abort();
    sinkBytes += n;
    sinkStopped = sinkBytes > 8 * kCap;
    return !sinkStopped;
  };
  HttpAnswerParser parser(kCap, withSink ? &sink : nullptr);
  // Pieces of 1 to 16 bytes, or all at once.
  const size_t piece = (pick >> 2) == 0 ? size : std::max<size_t>(1, (pick >> 2) % 17);
  HttpAnswerParser::State state = HttpAnswerParser::State::Incomplete;
  for (size_t at = 0; at < size; at += piece) {
    const HttpAnswerParser::State next =
        parser.feed(reinterpret_cast<const char*>(data) + at, qsizetype(std::min(piece, size - at)));
    if (state != HttpAnswerParser::State::Incomplete && next != state) {
      std::fprintf(stderr, "the reader changed its mind\n");
      std::abort();
    }
    state = next;
  }
  if (state == HttpAnswerParser::State::Incomplete) state = parser.closed();
  if (state == HttpAnswerParser::State::Complete) {
    if (parser.status() < 100 || parser.status() > 999) std::abort();
    const QByteArray body = parser.takeBody();
    if (body.size() > kCap) {
      std::fprintf(stderr, "a body of %lld bytes passed the cap\n", static_cast<long long>(body.size()));
      std::abort();
    }
  }
  return 0;
}
