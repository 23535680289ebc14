// Where the program keeps its files.
//
// - Data folder: $XDG_DATA_HOME/Tovalen (default ~/.local/share/Tovalen), with the cache folder
//   "TovalenCache" inside it (recovery file, freeze frames, constant-frame-rate copies).
// - Temporary folder: $XDG_CACHE_HOME/Tovalen/tmp (default ~/.cache/Tovalen/tmp), private to the
//   user (mode 0700). It is refused when it is a symbolic link, not a folder or not owned by the
//   user, because anything planted there could be read back as our own output.
#pragma once

#include <QString>

namespace tovalen {

class AppPaths {
 public:
  /// $XDG_DATA_HOME/Tovalen, created when missing.
  static QString dataFolder();
  /// <dataFolder>/TovalenCache, created when missing (a failure to create it is ignored here;
  /// the writes into it report their own errors).
  static QString cacheFolder();
  /// $XDG_CACHE_HOME/Tovalen/tmp, created with mode 0700 and reset to 0700 when it is wider.
  /// Empty, with ERROR set, when it cannot be created or is a link, not a folder or someone
  /// else's.
  static QString tempFolder(QString* error = nullptr);
};

}  // namespace tovalen
