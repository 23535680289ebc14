// Conversion between the timeline's tracks and their stored records.
//
// Saving: makeTrackManifest turns one EditorTrack into its TrackManifest: times in seconds, the
// look by its display name, defaults left out, and a bookmark for the media file and the still
// image (shared through one BookmarkCache per document, so a file used by several tracks costs
// one bookmark) and for the lookup table.
//
// Opening: ProjectLoader turns the records back into tracks: bookmarks resolved once per stored
// file (with the stored URL as the fallback), fixed values for absent keys and for the fields a
// document never carries, times at timescale 600000; then repairTracks mends the timeline (drops
// empty tracks, severs links to missing partners, closes float-drift gaps).
#pragma once

#include "model/editor_track.h"
#include "model/project_document.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>

#include <functional>

namespace tovalen {

/// Bookmarks made during one document write, by file URL (successes only).
using BookmarkCache = QHash<QUrl, QByteArray>;

/// The stored record of TRACK; CACHE is read and extended. Never fails: a bookmark that cannot be
/// made leaves its key out (media and image failures are logged).
TrackManifest makeTrackManifest(const EditorTrack& track, BookmarkCache& cache);

/// The standard frame rate nearest to FPS (single-precision distance, ties to the lower rate).
int32_t conformedFrameRate(float fps);

/// One document's worth of track building, with its per-load caches.
class ProjectLoader {
 public:
  /// Called for each file whose access started (in order of first use).
  std::function<void(const QUrl&)> onAccessStarted;

  /// The track for RECORD, or nothing when it is an empty ("ghost") track, which is logged.
  std::optional<EditorTrack> buildTrack(const TrackManifest& record);
  /// True when a media or image bookmark resolved as stale.
  bool needsResave() const { return needsResave_; }

 private:
  std::optional<QUrl> resolveFile(const std::optional<QUrl>& stored,
                                  const std::optional<QByteArray>& bookmark, bool isImage);

  QHash<QUrl, QUrl> resolvedURLCache_;
  bool needsResave_ = false;
};

/// Severs links to tracks that are not in TRACKS and closes gaps or overlaps of up to 1e-6 s
/// between a track and the next one on its lane; every repair is logged.
void repairTracks(QList<EditorTrack>& tracks);

}  // namespace tovalen
