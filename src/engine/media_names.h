// The user's files that messages about clips' media name.
//
// A clip may play another file than the one the user placed: its proxy, or the constant-frame-
// rate copy made of its file, both in the program's own folders. The user knows neither: every
// text about a clip's media (the media check, an export's failure, a still frame's, a reading
// failure shown in the banner, captions and tracking) names the user's file, whichever of them
// the clip plays. A text worded about a played file, by its path or, as the media layer names a
// file it cannot open or read, by its quoted name, is reworded by the one rule here where it
// reaches the user. A copy plays only while it stands for the user's file, so what it holds is
// what the file holds; a copy that cannot be opened is said to be the copy played in the file's
// place, as the file itself is not at fault.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace tovalen {

/// The file of the user's that TRACK stands for: the file its constant-frame-rate copy was made
/// from, or its own (which its proxy stands for); nothing for a track without a media file.
std::optional<QUrl> usersFile(const EditorTrack& track);

/// Texts about the files clips play, reworded to name the user's files. Cheap to make (the
/// track list is shared, not copied); the files are looked at only when a text is reworded, which
/// happens when something failed. Any thread.
class MediaNames {
 public:
  MediaNames() = default;
  /// The files the clips of TRACKS play (their copies and proxies) and the user's files of them.
  explicit MediaNames(QList<EditorTrack> tracks) : tracks_(std::move(tracks)) {}

  /// TEXT with each played file's path replaced by the user's file's path, and its name quoted
  /// (as the media layer names a file it cannot open or read) by the user's file's, said to be
  /// the copy played in its place: in one pass, the longest match first, so nothing replaced is
  /// replaced again.
  QString named(const QString& text) const;

 private:
  QList<EditorTrack> tracks_;
};

}  // namespace tovalen
