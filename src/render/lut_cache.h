// The compositor's lookup tables by file: a table is read once and kept in `lutCache` under its
// URL (a cached table is not read again, even when the file changes). A file that holds no
// usable table is remembered by its stat (file_identity.h): it is read again
// only once it changes, and one warning line says why it is not used, once per version of the file.
#pragma once

#include "platform/system/locked_cache.h"
#include "render/lut_entry.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

namespace tovalen {

/// The files known to hold no usable table, each with the identity it had then; safe to use
/// from several threads.
class LutFailures {
 public:
  /// True when KEY was already recorded as bad under the identity IDENTITY.
  bool isKnownBad(const QString& key, const QString& identity) const;
  /// Records KEY as bad under IDENTITY; true when that was not known yet.
  bool record(const QString& key, const QString& identity);

 private:
  mutable std::mutex mutex_;
  QHash<QString, QString> identities_;
};

/// The table of URL: from CACHE, else read (unless FAILURES knows the file as it is now to be
/// bad) and stored in CACHE; null when the file holds no usable table, with one warning line
/// ("⚠️ Compositor: ...") the first time for each version of the file.
std::shared_ptr<const LUTEntry> cachedLookupTable(const QUrl& url, LockedCache<QUrl, LUTEntry>& cache, LutFailures& failures);

}  // namespace tovalen
