// The media files a timeline needs that cannot be read now.
//
// A clip whose file was deleted, moved away, or is not media at all (a text file, a FIFO, a
// device) is left out of the composition, and a refused picture (a header of 60000 x 60000
// pixels, half a PNG) draws nothing: played, that is a gap; written to a file, it would be grey frames and
// silence reported as a finished export. What writes a file (an export, a snapshot, a freeze
// frame) asks first, and opening a project tells which clips it found wanting.
//
// Each file is looked at as it is now: an existing, readable regular file (nothing is read from
// a FIFO or a device), then media probed for the kind of track the clip plays (the probe is kept
// per process while its file is unchanged, so a file the rebuild has read costs a stat), a
// picture decoded as it will be drawn (picture_check.h: one damaged since it was placed is
// refused; one unchanged since it was last decoded for drawing costs a stat). A clip with a proxy
// is checked by its own file: the proxy stands for the file only while the file holds the bytes
// it was made from, so the file as it is now is what the clip plays. A clip that plays a
// constant-frame-rate copy is checked by the copy while it stands for the user's file, and by
// that file otherwise (optimized_copy.h). Whichever file a clip is checked by, what is found is
// told of the user's file (media_names.h): the user knows no copy or proxy. A movie or sound
// file must also still hold the part of it that its clip plays within the range checked: a file
// shortened since the clip was made (cut off, or written again shorter) ends, by its longest
// track as the probe reads it now, before the clip does, and would be played to its end and
// silence or nothing after it.
// Blocking: call it on a worker, or on the main thread for a few files already probed.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "platform/av/asset.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tovalen {

/// Which tracks a check looks at.
struct MediaCheckScope {
  /// Tracks showing within this range (a range of no length: at its start); absent: all of them.
  std::optional<MediaTimeRange> range;
  /// Pictures are needed: video clips and images (false for a sound-only export).
  bool pictures = true;
  /// Sound is needed: audio clips (false for a still frame).
  bool sound = true;
  /// Every track with a file, hidden ones and silent sound included (what a project holds);
  /// otherwise only what is seen or heard.
  bool everyTrack = false;
};

/// A track whose file cannot be read.
struct UnreadableMedia {
  QUuid trackID;
  QString path;    ///< the user's file's local path (or the URL's text when it is no local file)
  QString reason;  ///< why, naming that file
};

/// The tracks of TRACKS within SCOPE whose files cannot be read now, in track order (each file
/// is looked at once). CANCELLED, when given, is asked before each file: once it answers true
/// the check stops there (what it found so far is returned) and lets go of the pictures it read
/// anew for their drawing, which is not to come.
QList<UnreadableMedia> findUnreadableMedia(const QList<EditorTrack>& tracks, const MediaCheckScope& scope,
                                           const std::function<bool()>& cancelled = {});

/// Whether TRACK holds samples at known times, which is what a clip of it plays: a track of no
/// length, or of unknown times, plays nothing.
bool holdsSamples(const AssetTrack& track);

/// "PATH holds no picture" (TYPE video) or "PATH holds no sound" (audio).
QString holdsNoMediaText(const QString& path, MediaType type);

/// "Missing or unreadable media: " and the reason of each file, once, separated by "; ".
QString unreadableMediaText(const QList<UnreadableMedia>& unreadable);

}  // namespace tovalen
