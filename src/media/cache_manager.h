// The cache folder and the clean-up of files earlier runs left behind.
//
// Design:
// - The cache folder is "TovalenCache" in the data folder (AppPaths::cacheFolder). It is flat and
//   holds files that must survive a restart: the recovery file, freeze frames and the
//   constant-frame-rate copies of problematic media.
// - The clean-up runs once per start in the background. It works only inside the private temporary
//   folder and the cache folder, looks at entries without following symbolic links (a link is
//   removed as the link itself, never what it points to), and counts only removals that worked.
// - Temporary files of a running instance must not vanish under it, so the pass is skipped while
//   another running instance holds the instance lock ("tovalen-instance.lock" beside the temporary
//   folder).
// - The partial files of writers that were killed (".NAME.<id>.part", PartialFile) go in both
//   folders and in the proxies' folders, and then wherever else the record of partials being
//   written names them (exports beside their destinations, model downloads), also while another
//   instance runs; a partial whose writer still holds its lock stays.
// - A constant-frame-rate copy becomes a clip's media and a saved project names it. Saves record
//   which copies each project uses in "ProjectMediaRegistry.json" in the cache folder; a copy that
//   a registered project names is never removed, however old, unless that project was deleted:
//   its folder exists and the file is gone. A project whose folder is missing (its volume is not
//   mounted) keeps its copies.
#pragma once

#include <QString>
#include <QStringList>

namespace tovalen {

class CacheManager {
 public:
  /// The cache folder, created when missing (a failed creation is not reported here).
  static QString cacheDirectory();
  /// A new path for a constant-frame-rate copy: "<UUID>_optimized.mp4" in the cache folder.
  static QString newOptimizedCopyPath();

  /// Removes what earlier runs left behind and prints one summary line when anything went.
  /// Returns the number of entries removed. Runs on the calling thread.
  static int cleanUpOrphanedFiles();
  /// Runs cleanUpOrphanedFiles on a background thread; nothing waits for it.
  static void cleanUpOrphanedFilesInBackground();

  /// Records that the project saved at PROJECTPATH uses the cache files PATHS (replacing what was
  /// recorded for it; an empty list forgets the project). False, with ERROR set, when the record
  /// could not be written.
  static bool registerProjectMedia(const QString& projectPath, const QStringList& paths,
                                   QString* error = nullptr);

  /// Marks this process as a running instance until releaseInstanceLock or exit. False when
  /// another running instance already holds the mark.
  static bool holdInstanceLock();
  /// Gives up the mark taken by holdInstanceLock.
  static void releaseInstanceLock();
  /// The instance lock file: "tovalen-instance.lock" in the temporary folder's parent.
  static QString instanceLockPath();
  /// The registry of cache files in use by saved projects.
  static QString registryPath();
};

}  // namespace tovalen
