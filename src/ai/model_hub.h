// The model hub's two requests, made on the calling (download) thread: the listing of a
// repository's folder, walked into its subfolders without recursion and within ListingLimits,
// and the transfer of one file into a partial file beside its destination, stopped as soon as it
// passes its size cap or the disk's room, and renamed over the destination only after a complete
// 200 answer whose size and digest match what the listing said. Plain http is refused except to
// loopback, for the hub and for every redirect.
#pragma once

#include "ai/model_files.h"
#include "core/media_error.h"
#include "platform/net/streamed_exchange.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>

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
  ModelHub(QUrl base, QString revision, net::StreamControl& control, ListingLimits limits = {})
      : base_(std::move(base)), revision_(std::move(revision)), control_(control), limits_(limits) {}

  /// Every file below PATH of REPOSITORY, directories expanded in place, depth first. Paths that
  /// do not lie below the listed path, or are not plain relative paths, fail with code 3; a walk
  /// that passes one of the limits fails with ListingTooLarge, naming it.
  MediaResult<QList<ListedFile>> listFiles(const QString& repository, const QString& path);

  /// The address of the file PATH of REPOSITORY.
  QUrl fileAddress(const QString& repository, const QString& path) const;

  /// Transfers ADDRESS into DESTINATION through a partial file beside it; EXPECTED gives the size
  /// and digest to check (when known). Stops once the body passes the listed size
  /// (ModelFilesChanged) or, without one, MAXBYTES (DownloadTooLarge), or when ROOM (optional)
  /// refuses the announced size or the disk falls under its margin. Returns the file's size and
  /// digest.
  MediaResult<ModelFile> downloadFile(const QUrl& address, const QString& destination, const ListedFile& expected,
                                      int64_t maxBytes, DiskRoom* room = nullptr);

 private:
  // The listing of PATH as a JSON array; BYTES counts the bodies read so far against the limit.
  MediaResult<QJsonArray> fetchListing(const QString& repository, const QString& path, const QString& walked, int64_t* bytes);

  QUrl base_;
  QString revision_;
  net::StreamControl& control_;
  ListingLimits limits_;
};

}  // namespace tovalen::ai
