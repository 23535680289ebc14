// The kinds of file the program opens, told by the extension of their names: one table that the
// window's open panels filter by, that the router of drops and chosen files sends each file on
// by, and that the media import tells a still picture from a movie or a sound file by.
//
// A picture is one the image reader draws (the formats Qt reads here, and WebP); movies and
// sound are what the FFmpeg demuxers the media import allows open (MP4 and QuickTime, Matroska
// and WebM, AVI, MPEG transport and program streams, FLV, ASF, Ogg, MXF, 3GPP; MP3, AAC, WAV,
// AIFF, FLAC, Opus, CAF, ...). A name the table does not hold is handed to the media import,
// which says what the file is when it cannot open it.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <initializer_list>
#include <optional>
#include <span>

namespace tovalen {

enum class ImportFileKind {
  project,    ///< a project document
  subtitles,  ///< timed text
  picture,    ///< a still picture
  movie,      ///< a movie (pictures, and mostly sound)
  sound,      ///< a sound file
};

/// One row of the table: a lower-case extension and its kind.
struct ImportFileType {
  const char* extension;
  ImportFileKind kind;
};

/// The table, each extension once.
std::span<const ImportFileType> importFileTypes();

/// The kind of the file URL names, by the lower-cased extension of its path; nothing when the
/// table has no row for it.
std::optional<ImportFileKind> importFileKind(const QUrl& url);

/// The extensions of the rows of KINDS, in the table's order.
QStringList importFileExtensions(std::initializer_list<ImportFileKind> kinds);

}  // namespace tovalen
