/*
 * Stats the source before probing the copy, then compares the identity recorded in the copy with
 * the source as it is now.
 */
#include "engine/optimized_copy.h"

#include "platform/av/asset.h"

namespace tovalen {

CopyStanding CopyStanding::of(const QUrl& copyURL, const QUrl& sourceURL) {
  // Starts as sourceMissing, so a path that sets no state reports that.
  CopyStanding found;
  const std::optional<QString> source = localPathForURL(sourceURL);
  if (!source || !FileIdentity::statOf(*source)) return found;  // sourceMissing
  const auto probed = Asset::create(copyURL)->probe();
  if (!probed) {
    found.state = State::copyUnreadable;
    return found;
  }
  // Refers into the probe's result, so probed must outlive it.
  const std::optional<FileIdentity>& madeFrom = probed.value()->madeFrom;
  switch (madeFromStanding(madeFrom, *source)) {
    case MadeFromStanding::sourceMissing: break;  // gone while the copy was read
    case MadeFromStanding::sourceChanged: found.state = State::sourceChanged; break;
    case MadeFromStanding::stands:
      found.state = State::stands;
      found.source = madeFrom;
      break;
  }
  return found;
}

}  // namespace tovalen
