// Which bytes a file holds, told cheaply: what every copy made from a file (a proxy, a
// constant-frame-rate copy, waveform levels, thumbnails, a probe, decoded pictures) records of it, so that the copy is used only
// while the file is unchanged, and what a bookmark records to tell a file changed.
//
// An identity is the file's stat (device, inode, size, modification and status-change times, in
// nanoseconds) and a digest (SHA-256, its first 16 bytes) of its first and last MiB, the whole
// file when it is shorter than 2 MiB. A file holds the bytes an identity was taken of when:
// - its size and modification time are the same (any program that writes a file gives it a new
//   modification time, so a file written again, in place or as a new file under the same name,
//   in any part, is a change, whatever its size), and
// - its device, inode and status-change time are the same too (one stat, the common case: the
//   file was not touched at all), or, when one of them differs (the file was copied with its
//   times kept, moved to another disk, its permissions changed, or another file was given its
//   size and modification time), the digest of its first and last MiB is the same.
//
// The digest is read at most once per process for each state of a file (its stat), so checking
// an unchanged file costs a stat. It is read through the descriptor whose stat it is recorded
// under, and not recorded when the file changed while it was read.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tovalen {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  ///< modification time, nanoseconds since the epoch
  int64_t changedNs = 0;   ///< status-change time, nanoseconds since the epoch
  QByteArray digest;       ///< of the first and last MiB; empty when it was not read

  /// The identity of the regular file at PATH now (links followed), with its digest; nothing when
  /// PATH names no regular file that can be read.
  static std::optional<FileIdentity> of(const QString& path);
  /// The stat alone of the regular file at PATH (one stat, no digest); nothing, with errno set,
  /// when PATH names nothing or something else than a regular file.
  static std::optional<FileIdentity> statOf(const QString& path);

  /// Whether the file at PATH holds the bytes this identity was taken of: a stat while it is
  /// unchanged, and its digest read (once per state) when only its device, inode or
  /// status-change time differ. False when PATH names no regular file.
  bool matches(const QString& path) const;
  /// Whether the file whose identity is NOW holds the bytes this one was taken of (NOW with its
  /// digest where the stats alone do not tell).
  bool sameBytesAs(const FileIdentity& now) const;
  /// Whether OTHER is the same state of the same file: every field of the stat equal.
  bool sameStat(const FileIdentity& other) const;

  /// The record as compact JSON text: {"dev":..,"ino":..,"size":..,"mtimeNs":..,"ctimeNs":..,
  /// "digest":"<hex>"}.
  QByteArray toText() const;
  /// A record's identity; nothing for text that is not one (it is read from files, so outside
  /// input: at most 64 KiB, every field checked). Other keys are left alone; a record without
  /// "ctimeNs" or "digest" (a bookmark's) has 0 and no digest, so only its stat can match.
  static std::optional<FileIdentity> fromText(const QByteArray& text);
};

/// Whether what was made of a file (a proxy, a constant-frame-rate copy), which records that file
/// as MADEFROM, still stands for the file at PATH: only while the file holds those bytes. A file
/// that is not there cannot be checked; a record of none stands for nothing.
enum class MadeFromStanding { stands, sourceChanged, sourceMissing };
MadeFromStanding madeFromStanding(const std::optional<FileIdentity>& madeFrom, const QString& path);

}  // namespace tovalen
