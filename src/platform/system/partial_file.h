// Partial files: the hidden sibling a writer fills before it renames it over its destination,
// named ".NAME.<12 hexadecimal digits>.part" after the destination's file name NAME.
//
// A writer holds an advisory lock (flock) on its partial for as long as the partial exists, so a
// clean-up can tell one that a killed or crashed run left behind (nobody holds its lock) from one
// that a running process, this one or another, is still writing: only the first kind is removed.
// Nothing here follows a symbolic link, and only regular files with the name pattern are touched.
//
// Every partial made by createLocked is noted in the record of partials being written, a folder
// "PartialFiles" in the data folder with one small entry per partial: named by the partial's
// device and inode ("<device>-<inode>"), holding its absolute path and a newline, written whole
// through a locked partial of its own and renamed into place, so a crash leaves either a whole
// entry, a torn one nobody holds, or none. release() takes the entry away with the lock. At the
// next start removeAbandonedRecorded() removes what killed writers left, wherever it lies: only a
// regular file at the entry's path with the partial pattern and the entry's very device and
// inode, and only when nobody holds its lock.
#pragma once

#include <QString>

#include <string_view>

namespace tovalen::PartialFile {

/// A fresh partial name for the destination file name FILENAME: ".FILENAME.<12 hex>.part".
QString nameFor(const QString& fileName);

/// Whether NAME (a bare file name) has the partial pattern; when it has and DESTINATION is given,
/// *DESTINATION is the destination's file name it was made for.
bool isPartialName(std::string_view name, std::string* destination = nullptr);

/// Creates the partial at PATH (which must not exist), takes its lock and notes it in the record:
/// the descriptor that holds the lock, to be handed to release() only after the partial is renamed
/// or removed; -1 with errno set when it cannot be made. A record that cannot be written leaves
/// the partial unrecorded (a clean-up after a crash then misses it), never unmade.
int createLocked(const QString& path);

/// Lets go of the partial held by FD (from createLocked), once it was renamed or removed: its
/// record entry goes and FD is closed.
void release(int fd);

/// Removes the partial NAME of the folder open at DIRFD when no process holds its lock (and it is
/// a regular file with the pattern); true when it was removed.
bool removeIfAbandoned(int dirfd, std::string_view name);

/// Removes every abandoned partial in FOLDER, or with FILENAME only those made for that
/// destination file name; the number removed.
int removeAbandoned(const QString& folder, const QString& fileName = QString());

/// The folder of the record of partials being written: "<data folder>/PartialFiles".
QString recordFolder();

/// At most this many record entries are looked at by one clean-up, and an entry is read up to
/// this many bytes (a longer one is not ours).
inline constexpr int kMaxRecordEntries = 4096;
inline constexpr int kMaxRecordEntryBytes = 4096 + 1;

/// Removes every recorded partial that nobody holds any more, wherever it lies, with its entry;
/// the entries of partials still held stay, those of partials gone or not ours any more (renamed
/// into place, replaced, a link) and malformed ones go without touching anything else. The number
/// of partials removed.
int removeAbandonedRecorded();

}  // namespace tovalen::PartialFile
