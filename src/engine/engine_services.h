// What the editor engine asks of the world around it, behind small interfaces so that the engine
// runs headless (the driver, tests) as well as inside the editor window.
//
// - FileChooser: the modeless save, open and folder panels and the question before replacing a file. The
//   completion runs later on the main thread with the chosen path, or nothing when the user
//   cancelled.
// - ImageOnlyCompositor: renders one composed frame of an instruction for image-only timelines.
// - EngineServices: the factories and hooks the engine is built with; every member has a working
//   default, so `EngineServices{}` gives the headless engine.
#pragma once

#include "model/editor_track.h"
#include "model/project_document.h"
#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/system/app_config_manager.h"
#include "platform/system/clock.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class AutoCaptionService;
class Composition;
class MotionTrackingService;
class MediaOptimizer;
class Player;
class PlayerItem;
class NoltVideoInstruction;

class FileChooser {
 public:
  using Completion = std::function<void(std::optional<QString> path)>;
  virtual ~FileChooser();

  /// Shows a save panel with PRESETNAME and MESSAGE, limited to files ending in EXTENSION.
  virtual void chooseSaveFile(const QString& presetName, const QString& message,
                              const QString& extension, Completion completion) = 0;
  /// Shows an open panel with MESSAGE for files ending in one of EXTENSIONS (single selection).
  virtual void chooseOpenFile(const QString& message, const QStringList& extensions,
                              Completion completion) = 0;
  /// Shows an open panel with MESSAGE for several pictures and folders of pictures; COMPLETION
  /// gets the chosen paths in the panel's order, an empty list on cancel. Default: a cancel.
  virtual void chooseOpenItems(const QString& message, std::function<void(QStringList paths)> completion);
  /// Asks whether to replace the existing file PATH, a name the save panel did not confirm (the
  /// extension was added after it closed); ANSWER gets yes or no, later on the main thread or at
  /// once. Default: no, so nothing is replaced unasked.
  virtual void confirmReplace(const QString& path, std::function<void(bool replace)> answer);
  /// Shows a save panel proposing PRESETNAME for a PNG or JPEG picture. Default: a cancel.
  virtual void chooseSaveImage(const QString& presetName, Completion completion);
  /// Shows a folder panel (new folders allowed) with MESSAGE and the confirm button PROMPT.
  /// Default: a cancel.
  virtual void chooseFolder(const QString& message, const QString& prompt, Completion completion);
};

/// One drawing instruction of the last composition rebuild, as the engine caches it.
struct CachedInstruction {
  MediaTimeRange timeRange;                              ///< the slice the instruction covers
  std::shared_ptr<const NoltVideoInstruction> instruction;  ///< what the compositor draws

  /// Same slice and the same instruction object.
  friend bool operator==(const CachedInstruction& a, const CachedInstruction& b) {
    return a.instruction == b.instruction && a.timeRange.start.strictlyEqual(b.timeRange.start) &&
           a.timeRange.duration.strictlyEqual(b.timeRange.duration);
  }
};

class ImageOnlyCompositor {
 public:
  virtual ~ImageOnlyCompositor();
  /// The frame of INSTRUCTION at TIME, or why none could be made (an instruction for output that
  /// needs a picture that cannot be read fails, naming the file). Called on worker threads: the
  /// engine draws one frame at a time, but snapshots and freeze frames may draw at the same time
  /// on others.
  virtual MediaResult<QImage> renderFrame(const CachedInstruction& instruction, const MediaTime& time) = 0;
};

struct EngineServices {
  /// Makes the playback player (at start-up and at every reset). Default: a RecordingPlayer on
  /// the engine's clock.
  std::function<std::unique_ptr<Player>()> makePlayer;
  /// Makes the player item that plays a rebuilt COMPOSITION (the rebuild then gives it its video
  /// composition, pitch algorithm and audio mix). Default: a PlayerItem over the composition.
  std::function<std::shared_ptr<PlayerItem>(const Composition& composition)> makePlayerItem;
  /// The save and open panels. Default: a chooser that always reports cancel.
  std::shared_ptr<FileChooser> fileChooser;
  /// Shows an informational alert with one button, after the current call has returned.
  /// Default: nothing beyond the log line that precedes every alert.
  std::function<void(const QString& title, const QString& text)> showAlert;
  /// Renders image-only frames. Default: the editor's compositor (NoltVideoCompositor).
  std::shared_ptr<ImageOnlyCompositor> imageOnlyCompositor;
  /// Time and timers of every wait of the engine (rebuild and text debounces, frame-step
  /// follow-up, open panel, auto-save, image-only playback) and of the default player.
  /// Default: a SystemClock on the main thread.
  std::shared_ptr<Clock> clock;
  /// The folder of the recovery file. Default: AppPaths::cacheFolder().
  std::function<QString()> cacheFolder;
  /// Called after a successful save with the project's path and the cache-folder files it names,
  /// so that those files are kept as long as a saved project uses them. Default: nothing.
  std::function<void(const QString& projectPath, const QStringList& cacheFiles)> registerProjectMedia;
  /// The media optimisation switch and the size limits of copies and proxies.
  /// Default: the application's configuration (AppConfigManager::shared()).
  std::shared_ptr<const AppConfigManager> appConfig;
  /// Analyses imported clips and makes their constant-frame-rate copies. Default: none, and
  /// imports start no optimisation.
  std::shared_ptr<MediaOptimizer> mediaOptimizer;
  /// Recognizes the speech of clips for captions. Default: AutoCaptionService::shared().
  std::shared_ptr<AutoCaptionService> autoCaptions;
  /// Follows a marked object through a clip. Default: MotionTrackingService::shared().
  std::shared_ptr<MotionTrackingService> motionTracking;
  /// The largest project document, in bytes, that saves write and opening reads (one bound for
  /// both, so whatever is saved opens again). Default: kMaxProjectDocumentBytes.
  qsizetype maxProjectDocumentBytes = kMaxProjectDocumentBytes;
};

}  // namespace tovalen
