// The export's own errors: domain "NoltExport" with the texts the user is shown. Errors of the
// media layer (a source that cannot be read, a writer that cannot create its file) pass through
// unchanged but for the files clips play in place of the user's, which they name as the user's
// (engine/media_names.h).
#pragma once

#include "core/media_error.h"

namespace tovalen::exportError {

inline const QString kDomain = QStringLiteral("NoltExport");

/// Code 1: nothing has been built to render (no playback item, or an empty timeline).
inline MediaError timelineEmpty() { return MediaError::make(kDomain, 1, QStringLiteral("Timeline is empty.")); }
/// Code 1: the requested range does not lie on the timeline (negative start, a start at or past
/// the end, a duration that is not a positive number).
inline MediaError rangeOutsideTimeline() {
  return MediaError::make(kDomain, 1, QStringLiteral("The export range is not on the timeline."));
}
/// Code 2: the sources could not be opened and said nothing about why.
inline MediaError readerFailedToStart() { return MediaError::make(kDomain, 2, QStringLiteral("Reader failed to start.")); }
/// Code 2: media the range needs cannot be read (missing files, files that are not media,
/// refused pictures); TEXT names them.
inline MediaError unreadableMedia(const QString& text) { return MediaError::make(kDomain, 2, text); }
/// Code 3: reading failed while running and said nothing about why.
inline MediaError readError() { return MediaError::make(kDomain, 3, QStringLiteral("Read error.")); }
/// Code 4: an audio-only export of a timeline without sound.
inline MediaError noAudioTracks() {
  return MediaError::make(kDomain, 4, QStringLiteral("No audio tracks available for audio-only export."));
}
/// Code 4: the writer did not complete the file and said nothing about why.
inline MediaError writeError() { return MediaError::make(kDomain, 4, QStringLiteral("Write error.")); }
/// What a cancelled export ends with.
inline MediaError cancelled() { return MediaError::make(MediaError::Cancelled, QStringLiteral("The export was cancelled.")); }

}  // namespace tovalen::exportError
