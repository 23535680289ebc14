/*
 * Builds the user's message for a timed import over the limit, taking the number from
 * kMaxTimedImportEntries so that text and limit agree.
 */
#include "model/timed_import_limit.h"

namespace tovalen {

namespace {

// N with its thousands grouped by commas ("25,000"), whatever the user's locale.
QString grouped(qsizetype n) {
  QString digits = QString::number(n);
  // Going from the right keeps the positions still to come valid: 1234567 gets commas at 4, then
  // 1. Stopping at 0 keeps 100 from becoming ",100".
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

}  // namespace

QString timedImportLimitMessage(TimedImportItems items) {
  const QString limit = grouped(kMaxTimedImportEntries);
  switch (items) {
    case TimedImportItems::cues:
      return QStringLiteral("Too many cues to import: one import takes at most ") + limit +
             QStringLiteral(" cues, and a cue counts once more for every other cue that starts or ends while it is "
                            "shown.");
    case TimedImportItems::images:
      return QStringLiteral("Too many images to import: one import takes at most ") + limit +
             QStringLiteral(" images, and an image counts once more for every other image that starts or ends while "
                            "it is shown (one that cross-fades from the image before and into the next counts three "
                            "times).");
  }
  // Reached only by a value outside the enumerators, which gives an empty message.
  return {};
}

}  // namespace tovalen
