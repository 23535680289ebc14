// Whether a model hub repository holds a model this program can run, known before anything large
// is downloaded.
//
// The loader runs TorchScript networks, each in a folder "<Name>.mlmodelc" that holds its
// "descriptor.json" beside its TorchScript file (platform/ml/diffusion_descriptor.h). The hub's
// default repositories hold Core ML models in folders of the same names, which do not run here.
// So a source counts as runnable when every network folder the loader reads holds a
// "descriptor.json":
// - a per-file repository is judged by the listings of its network folders (the listings its
//   download makes too);
// - an archive is judged by its table of contents, the zip's central directory, read from the
//   archive's last kArchiveTailBytes with one ranged request; a hub that sends the whole file
//   instead is read only while it stays within kMaxWholeArchiveBytes.
// Requests run on the calling thread; nothing here logs.
#pragma once

#include "ai/model_files.h"
#include "core/media_error.h"
#include "platform/net/streamed_exchange.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace tovalen::ai {

/// Where a model variant comes from on the hub.
struct ModelSource {
  QUrl hub;             ///< the hub's address, no trailing "/"
  QString revision;     ///< "main"
  QString repository;   ///< "owner/name"
  QString subfolder;    ///< a per-file model: the folder of the network folders ("original/compiled")
  QString archive;      ///< else: the zip archive's name at the repository's root
  bool xl = false;      ///< the larger family, with a second text encoder

  bool isArchive() const { return subfolder.isEmpty(); }
  /// One text that differs whenever any field does.
  QString identity() const;
};

/// The network folders the loader reads, in its order.
QStringList networkFolders(bool xl);

/// The bytes read from an archive's end to find its table of contents.
inline constexpr int64_t kArchiveTailBytes = 1 << 20;
/// The largest archive read whole from a hub that does not send parts of files.
inline constexpr int64_t kMaxWholeArchiveBytes = int64_t(16) << 20;
/// The most entries an archive's table of contents may list.
inline constexpr int64_t kMaxArchiveEntries = 100'000;

/// What a look at a source found.
struct ModelSourceCheck {
  bool runnable = false;
  QString reason;  ///< when not runnable: why, for the user
};

/// Looks at SOURCE on the hub, its listings within LIMITS; CONTROL cancels. A failed request or an
/// unreadable table of contents is an error: nothing is known then.
MediaResult<ModelSourceCheck> checkModelSource(const ModelSource& source, net::StreamControl& control,
                                               const ListingLimits& limits = {});

/// The entry names of the zip archive that ends with TAIL (its last bytes, or all of them), read
/// from its central directory (zip64 too): at most MAXENTRIES. An error when TAIL holds no
/// complete directory or the directory is damaged.
MediaResult<QStringList> zipEntryNamesFromTail(const QByteArray& tail, int64_t maxEntries = kMaxArchiveEntries);

}  // namespace tovalen::ai
