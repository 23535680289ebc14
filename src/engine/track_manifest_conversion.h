// Conversion between the timeline's tracks and their stored records.
//
// Saving: makeTrackManifest turns one EditorTrack into its TrackManifest: times in seconds, the
// look by its display name, defaults left out, and a bookmark for the media file, the user's file
// a constant-frame-rate copy was made from and the still image (shared through one BookmarkCache
// per document, so a file used by several tracks costs one bookmark) and for the lookup table.
//
// Opening: ProjectLoader turns the records back into tracks: fixed values for absent keys and for
// the fields a document never carries, times at timescale 600000, each record as it is read; once
// the whole document has read, bookmarks resolved once per stored file (with the stored URL as the
// fallback) and empty tracks dropped; then repairTracks mends the timeline (gives tracks that share
// an id ids of their own, severs links to the track itself, to missing partners and round loops,
// closes float-drift gaps).
#pragma once

#include "model/editor_track.h"
#include "model/project_document.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tovalen {

/// Bookmarks made during one document write, by file URL (successes only).
using BookmarkCache = QHash<QUrl, QByteArray>;

/// The stored record of TRACK; CACHE is read and extended. Never fails: a bookmark that cannot be
/// made leaves its key out (media and image failures are logged).
TrackManifest makeTrackManifest(const EditorTrack& track, BookmarkCache& cache);

/// The standard frame rate nearest to FPS (single-precision distance, ties to the lower rate).
int32_t conformedFrameRate(float fps);

/// One document's worth of track building, with its per-load caches. The records are taken as
/// the document is read (each becomes its track at once, so a large project is never held in both
/// forms); what reaches beyond the document (resolving bookmarks, starting access to files, the
/// log) waits for finish(), once the whole document has read.
class ProjectLoader {
 public:
  /// Called for each file whose access started (in order of first use).
  std::function<void(const QUrl&)> onAccessStarted;

  /// Makes room for COUNT tracks at once.
  void reserve(qsizetype count);
  /// Takes the next RECORD of the document: its track as the document alone says it, with the
  /// stored URLs; its bookmarks are kept for finish().
  void read(TrackManifest&& record);
  /// The tracks read, in document order, their files resolved through their bookmarks and the
  /// empty ("ghost") ones dropped, which is logged.
  QList<EditorTrack> finish();
  /// True when a media or image bookmark resolved as stale.
  bool needsResave() const { return needsResave_; }
  /// After finish(): the media files of tracks whose proxy the document names but cannot be
  /// found (the project came from another folder or machine, or the proxy was cleaned up) or is
  /// no proxy this program made, in
  /// document order, once each: their proxies are to be made anew.
  const QList<QUrl>& sourcesWithoutProxy() const { return sourcesWithoutProxy_; }

 private:
  // The bookmarks of the track read at INDEX, for a track that has any.
  struct Bookmarks {
    qsizetype index = 0;
    std::optional<QByteArray> source;
    std::optional<QByteArray> image;
    std::optional<QByteArray> lut;
    std::optional<QByteArray> originalSource;  // the user's file beside a constant-frame-rate copy
  };

  // Whether the document's proxy entry URL names a proxy this program made (asked once per URL).
  bool isOwnProxy(const QUrl& url);
  std::optional<QUrl> resolveFile(const std::optional<QUrl>& stored,
                                  const std::optional<QByteArray>& bookmark, bool isImage);

  QList<EditorTrack> tracks_;
  std::vector<Bookmarks> bookmarks_;  // in order of index
  QHash<QUrl, QUrl> resolvedURLCache_;
  bool needsResave_ = false;
  QSet<qsizetype> lostProxies_;     // the tracks read whose proxy cannot be found
  QHash<QUrl, bool> ownProxies_;    // the proxy entries looked at, and whether each is a proxy
  QList<QUrl> sourcesWithoutProxy_;
  QSet<QUrl> withoutProxy_;         // the same, to look up
};

/// Gives each track that has the id of a track before it a new id, severs links of tracks to
/// themselves, to tracks that are not in TRACKS and the link that closes a loop round three tracks
/// or more, and closes gaps or overlaps of up to 1e-6 s between a track and the next one on its
/// lane; every repair is logged.
void repairTracks(QList<EditorTrack>& tracks);

}  // namespace tovalen
