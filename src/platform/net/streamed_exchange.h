// One HTTP/1.1 exchange, its body streamed from a device, run on the calling (worker) thread
// with a socket of its own: every request of HttpClient goes this way.
//
// The sending thread reads the device itself, in large blocks, and keeps the socket's buffer full
// (Qt's network access manager hands a device's bytes to its HTTP thread a few KiB per round trip,
// far below what a local link or a fast line carries). The rules of HttpClient hold:
// - https with Qt's TLS checks (system CAs, the host's name), plain http to loopback only;
//   a redirect to loopback only from loopback;
// - the answer's body capped at maxResponseBytes; framing by Content-Length, chunked or close,
//   and an answer that ends before its framing says is a transport error;
// - an inactivity limit (no byte moving either way and no new body byte to send);
// - 307/308 followed (at most five, each address checked, the body sent again from its start
//   when the device can seek back; to another origin with none of the headers that may carry a
//   credential); 301, 302 and 303 too when the body was bytes in memory, else they are answers
//   like any other: an upload is never turned into a GET; a redirect to an address that is not
//   http(s) at all is the answer;
// - an answer that arrives before the body is all sent ends the exchange.
// The device is read only by this thread while the exchange runs. Nothing is logged.
#pragma once

#include "platform/net/http_client.h"

#include <QNetworkReply>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace tovalen::net {

struct StreamControl {
  /// The body is bytes the caller had in memory (set before the exchange starts): 301, 302 and
  /// 303 are followed too, turning a POST into a GET without a body as browsers do.
  bool bodyIsBytes = false;
  std::atomic<bool> cancelled{false};
  std::atomic<int64_t> sent{0};  ///< body bytes the socket has taken so far
  /// Called (on the sending thread) after `sent` grew.
  std::function<void()> onProgress;
};

/// A failure of the transfer, in Qt's domain with its CODE.
MediaError transportError(QNetworkReply::NetworkError code, const QString& text);

/// Bytes read from the body device per block.
inline constexpr int64_t kStreamBlockBytes = 4 * 1024 * 1024;

/// Where the body of a download's 200 answer goes, as it arrives; nothing of it is kept in memory.
/// Both are called on the downloading thread.
struct DownloadSink {
  /// Told once the 200 answer's head is read, with the body's announced size (-1 when unknown);
  /// false stops the download.
  std::function<bool(int64_t size)> onStart;
  /// Takes the next SIZE bytes of the body; false stops the download.
  std::function<bool(const char* data, int64_t size)> write;
  /// What a stop fails with (else a cancellation error).
  std::optional<MediaError> error;
};

/// GETs REQUEST.url on the calling thread, blocking it while its own event loop runs: a 200
/// answer's body goes to SINK (REQUEST.maxResponseBytes does not apply to it); any other answer's
/// body is kept up to maxResponseBytes. Redirects (301, 302, 303, 307, 308) are followed at most
/// five times, each to an address the client's rule allows; the SINK sees only the final answer.
MediaResult<HttpResponse> streamedDownload(HttpRequest request, StreamControl& control, DownloadSink* sink);

/// Sends REQUEST (whose bodyDevice is set) and reads its answer, blocking this thread; its own
/// event loop runs meanwhile. CONTROL cancels it and receives its progress.
MediaResult<HttpResponse> streamedExchange(HttpRequest request, StreamControl& control);

}  // namespace tovalen::net
