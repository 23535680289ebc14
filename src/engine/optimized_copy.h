// Whether a constant-frame-rate copy still stands for the user's file it was made from.
//
// A copy of problematic media (media_optimizer.h) plays in its file's place. Like a proxy, it
// records the file it was made from (its identity, file_identity.h, in the copy's own metadata),
// and it stands for the file only while the file holds those bytes: once the file is written
// again, replaced under its name or the copy is gone, the clip plays the file itself. A file that
// cannot be found cannot be checked: the copy does not stand for it either, and the clip is
// reported as missing its file.
// Blocking (a stat of the file, and the copy's probe, which is kept per process while the copy is
// unchanged): on a worker.
#pragma once

#include "platform/system/file_identity.h"

#include <QUrl>

#include <optional>

namespace tovalen {

/// What the check of a copy found.
struct CopyStanding {
  enum class State {
    stands,         ///< the copy records the file, and the file holds those bytes
    sourceChanged,  ///< the file is there but holds other bytes (or the copy records no file)
    copyUnreadable, ///< the copy is gone or cannot be read as media
    sourceMissing,  ///< the file cannot be found: nothing tells that the copy stands for it
  };
  State state = State::sourceMissing;
  /// The file as the copy records it, when the copy stands.
  std::optional<FileIdentity> source;

  /// Whether the copy at COPYURL stands for the user's file at SOURCEURL now.
  static CopyStanding of(const QUrl& copyURL, const QUrl& sourceURL);
};

}  // namespace tovalen
