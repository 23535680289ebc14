// The model hub's two requests, made on the calling (download) thread: the listing of a
// repository's folder and the transfer of one file into a partial file beside its destination,
// renamed over it only after a complete 200 answer whose size and digest match what the listing
// said. Plain http is refused except to loopback, for the hub and for every redirect.
#pragma once

#include "ai/model_files.h"
#include "core/media_error.h"
#include "platform/net/streamed_exchange.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace tovalen::ai {

/// A file of a repository listing.
struct ListedFile {
  QString path;          ///< from the repository root
  int64_t size = -1;     ///< -1 when the listing gave none
  QByteArray sha256;     ///< the listing's "lfs.oid" (lowercase hexadecimal), empty when not given
};

class ModelHub {
 public:
  /// A hub at BASE (no trailing "/"), asking for REVISION ("main"); CONTROL cancels every request.
  ModelHub(QUrl base, QString revision, net::StreamControl& control)
      : base_(std::move(base)), revision_(std::move(revision)), control_(control) {}

  /// Every file below PATH of REPOSITORY, directories expanded in place, depth first. Paths that
  /// do not lie below the listed path, or are not plain relative paths, fail with code 3.
  MediaResult<QList<ListedFile>> listFiles(const QString& repository, const QString& path);

  /// The address of the file PATH of REPOSITORY.
  QUrl fileAddress(const QString& repository, const QString& path) const;

  /// Called with the announced size of a 200 answer (-1 when unknown); an error stops the transfer.
  using SizeCheck = std::function<std::optional<MediaError>(int64_t size)>;

  /// Transfers ADDRESS into DESTINATION through a partial file beside it; EXPECTED gives the size
  /// and digest to check (when known). Returns the file's size and digest.
  MediaResult<ModelFile> downloadFile(const QUrl& address, const QString& destination, const ListedFile& expected,
                                      const SizeCheck& sizeCheck = {});

 private:
  QUrl base_;
  QString revision_;
  net::StreamControl& control_;
};

}  // namespace tovalen::ai
