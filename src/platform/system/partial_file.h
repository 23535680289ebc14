// Partial files: the hidden sibling a writer fills before it renames it over its destination,
// named ".NAME.<12 hexadecimal digits>.part" after the destination's file name NAME.
//
// A writer holds an advisory lock (flock) on its partial for as long as the partial exists, so a
// clean-up can tell one that a killed or crashed run left behind (nobody holds its lock) from one
// that a running process, this one or another, is still writing: only the first kind is removed.
// Nothing here follows a symbolic link, and only regular files with the name pattern are touched.
#pragma once

#include <QString>

#include <string_view>

namespace tovalen::PartialFile {

/// A fresh partial name for the destination file name FILENAME: ".FILENAME.<12 hex>.part".
QString nameFor(const QString& fileName);

/// Whether NAME (a bare file name) has the partial pattern; when it has and DESTINATION is given,
/// *DESTINATION is the destination's file name it was made for.
bool isPartialName(std::string_view name, std::string* destination = nullptr);

/// Creates the partial at PATH (which must not exist) and takes its lock: the descriptor that
/// holds the lock, to be closed only after the partial is renamed or removed; -1 with errno set
/// when it cannot be made.
int createLocked(const QString& path);

/// Removes the partial NAME of the folder open at DIRFD when no process holds its lock (and it is
/// a regular file with the pattern); true when it was removed.
bool removeIfAbandoned(int dirfd, std::string_view name);

/// Removes every abandoned partial in FOLDER, or with FILENAME only those made for that
/// destination file name; the number removed.
int removeAbandoned(const QString& folder, const QString& fileName = QString());

}  // namespace tovalen::PartialFile
