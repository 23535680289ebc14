// The program's own files, told from whatever else a path may name, and their removal.
//
// Paths reach the program from outside it: a project document or a recovery file names proxies,
// the settings name files to fetch, an answer from the network names files to write. Such a path
// never chooses what is deleted. Before the program removes a file it made, it asks here whether
// the path names one of its own, and removes it here:
// - the path is written plainly: absolute, with no ".", ".." or empty part, so it names what it
//   says without resolving anything;
// - it lies below one of the program's own folders (the private temporary folder, the cache
//   folder, the models folder), given by the caller as the program makes it;
// - its path relative to that folder has the form the program gives such files (a pattern
//   matched whole, its levels separated by "/", e.g. "<UUID>/<name>_proxy.mov");
// - nothing below that folder on the way to it, nor the entry itself, is a symbolic link, and the
//   entry is of the kind expected (a regular file, or a folder).
// Each level is opened from the folder down without following a link, and a file is removed by
// its name in the folder so opened (which never follows a link either), so a link swapped in
// after the check is not followed.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovalen::OwnFiles {

/// Where the program keeps one kind of its files: a folder of its own, and the form of their
/// paths relative to it (matched whole).
struct Place {
  /// PATTERN is a regular expression of the whole relative path.
  Place(QString folder, const QString& pattern);
  QString folder;
  QRegularExpression name;
};

/// The pattern of a UUID in its 36-character text form, either case.
QString uuidPattern();

/// The parts of PATH below FOLDER when PATH is written plainly and lies below FOLDER; nothing
/// otherwise. Only the text is looked at.
std::optional<QStringList> plainPartsBelow(const QString& path, const QString& folder);

enum class Entry { file, folder };

/// Whether PATH names, now, an entry of PLACE of the kind ENTRY: written plainly, below PLACE's
/// folder, of PLACE's form, and reached through no symbolic link below that folder.
bool isOwn(const QString& path, const Place& place, Entry entry = Entry::file);

/// Removes the file at PATH when it is one of PLACE's (isOwn), then each folder between it and
/// PLACE's folder that this leaves empty; anything else stays where it is. True when the file was
/// removed.
bool removeOwnFile(const QString& path, const Place& place);

/// Removes the folder at PATH with everything in it when it is one of PLACE's (isOwn); links
/// inside it are removed as links, never followed. True when it is gone.
bool removeOwnFolder(const QString& path, const Place& place);

}  // namespace tovalen::OwnFiles
