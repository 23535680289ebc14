// libFuzzer target: the request reader of the sign-in's loopback listener, readLoopbackRequest,
// which reads what any local program sends to the redirect address.
//
// Any bytes must give one of its outcomes, and only a GET of the listener's own path is taken as
// the redirect. The bytes are also read as they would arrive, in two pieces: the outcome of the
// whole is the outcome of the pieces once the second arrives.
#include "platform/net/loopback_listener.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tovalen::net::LoopbackRequest;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString path = QStringLiteral("/cb-Fz0");
  const LoopbackRequest request = tovalen::net::readLoopbackRequest(bytes, path);
  if (request.kind == LoopbackRequest::Kind::Redirect &&
      (request.target.path() != path || !bytes.startsWith("GET /"))) {
    std::fprintf(stderr, "taken as the redirect: %s\n", qPrintable(request.target.toString()));
    std::abort();
  }
  if (request.kind == LoopbackRequest::Kind::Incomplete && bytes.contains("\r\n\r\n")) std::abort();
  if (request.kind == LoopbackRequest::Kind::TooLarge && size <= size_t(LoopbackRequest::kMaxBytes)) std::abort();
  // The same bytes, the first piece alone first: an end found in it is the end of the whole.
  const qsizetype split = size > 0 ? qsizetype(data[0]) * qsizetype(size) / 256 : 0;
  const LoopbackRequest first = tovalen::net::readLoopbackRequest(bytes.left(split), path);
  if (first.kind != LoopbackRequest::Kind::Incomplete && first.kind != LoopbackRequest::Kind::TooLarge &&
      first.kind != request.kind) {
    std::abort();
  }
  return 0;
}
