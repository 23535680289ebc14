/*
 * Looks up a table in the cache first, and only on a miss works out the file's identity, checks it
 * against the recorded failures and parses. Each call on the failures takes their lock by itself,
 * so parsing runs outside it; threads that miss together may each parse the same file.
 */
#include "render/lut_cache.h"

#include "platform/system/console_log.h"
#include "platform/system/file_identity.h"

namespace tovalen {

bool LutFailures::isKnownBad(const QString& key, const QString& identity) const {
  std::lock_guard lock(mutex_);
  const auto found = identities_.constFind(key);
  return found != identities_.constEnd() && found.value() == identity;
}

bool LutFailures::record(const QString& key, const QString& identity) {
  std::lock_guard lock(mutex_);
  const auto found = identities_.constFind(key);
  // Test and insert share one lock, so of several threads reporting the same failure one gets true
  // and writes the warning.
  if (found != identities_.constEnd() && found.value() == identity) return false;
  identities_.insert(key, identity);
  return true;
}

std::shared_ptr<const LUTEntry> cachedLookupTable(const QUrl& url, LockedCache<QUrl, LUTEntry>& cache, LutFailures& failures) {
  if (std::shared_ptr<const LUTEntry> entry = cache.object(url)) return entry;
  const QString key = url.toString(QUrl::FullyEncoded);
  // A file that is not there has an identity too: it changes when the file appears.
  QString identity;
  if (url.isLocalFile()) {
    // Taken before the file is read: if the file changes in between, the failure is recorded under
    // the older identity and the next call reads it again.
    const std::optional<FileIdentity> now = FileIdentity::statOf(url.toLocalFile());
    identity = now ? QString::fromUtf8(now->toText()) : QStringLiteral("missing");
  }
  if (failures.isKnownBad(key, identity)) return nullptr;
  QString problem;
  std::shared_ptr<const LUTEntry> entry = parseCubeFile(url, &problem);
  if (entry) {
    cache.setObject(url, entry);
    return entry;
  }
  if (failures.record(key, identity))
    ConsoleLog::line(QStringLiteral("⚠️ Compositor: Lookup table not used: ") +
                     ConsoleLog::outside(url.isLocalFile() ? problem : key + QStringLiteral(": ") + problem));
  return nullptr;
}

}  // namespace tovalen
