// Reading a file that outside input named (a deep link, a session manifest): only an existing
// regular file this process can read, and never more than a size cap.
//
// The file is opened without blocking and checked on the open descriptor, so a FIFO, a device,
// a socket or a directory is refused before anything is read (a FIFO would otherwise block the
// main thread, a device could be endless), and a file swapped for something else between a check
// and the read cannot slip through.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace tovalen::RegularFile {

/// Nothing when PATH names an existing regular file (links followed) that can be opened for
/// reading; otherwise the reason, naming PATH.
std::optional<QString> checkReadable(const QString& path);

/// Opens the regular file at PATH for reading and returns its descriptor (the caller closes it),
/// for a reader that works on descriptors; otherwise -1, with *ERROR set to the reason, naming PATH.
int openDescriptor(const QString& path, QString* error);

/// Opens the regular file at PATH for reading into FILE (which then owns the descriptor), for a
/// reader that takes a device; otherwise returns the reason, naming PATH, and leaves FILE closed.
/// With MAXBYTES, a file larger than that is refused before anything is read.
std::optional<QString> open(const QString& path, QFile* file, std::optional<qint64> maxBytes = std::nullopt);

/// Reads the whole regular file at PATH into *BYTES when it holds at most MAXBYTES bytes;
/// otherwise returns the reason, naming PATH, and leaves *BYTES empty.
std::optional<QString> read(const QString& path, qint64 maxBytes, QByteArray* bytes);

}  // namespace tovalen::RegularFile
