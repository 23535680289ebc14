// exportTimeline: renders a range of the timeline into an H.264/AAC MP4 or an AAC M4A file and
// reports its progress.
//
// Design:
// - The export renders what the engine's last composition rebuild handed to its player: the
//   item's composition and audio mix, and its drawing instructions (or the engine's cached ones)
//   copied for output: the export's render size, not the preview, the range's start.
// - An export started while a rebuild is pending (an edit made just before) first waits for it
//   to hand its item over, woken by the engine's signals, so it never renders the timeline as it
//   was before the edit; a rebuild that gives up (a reset) leaves nothing to render.
// - Everything before the first frame runs on the main thread on a later turn of the event loop
//   (so the caller connects first): the range is checked, then the media files it needs are
//   read on a worker (one that is missing or cannot be read fails the export with code 2, naming
//   the files; an edit meanwhile has them read again; a cancel stops the reading at its next
//   file, and the pictures it read anew are let go; a file the item was built from that changed
//   since, replaced or written again, has the engine rebuild from it as it is now, and the check
//   run again, three times at most), then the writer, its inputs and the
//   offline renderer are made. Nothing on disk is touched before the checks pass, and the file
//   is written into a hidden sibling of the destination that replaces it only once complete:
//   a failed or cancelled export leaves an existing file there as it was.
// - Then a worker thread runs the reader-to-writer pump: the picture lane is the renderer's
//   composed frames (or, for a timeline without video clips, frames the job's own compositor
//   draws of the instructions alone), the sound lane the renderer's mix at 44.1 kHz stereo. Each
//   lane is read ahead on a thread of its own so decoding and composing overlap the encoding;
//   the compositor draws each frame on every core, libx264 and the decoders use every core too.
//   A picture that can no longer be read when its frame is drawn (a file deleted or damaged
//   since the check) fails the export with "Missing or unreadable media", naming the file, and
//   leaves no file: a written frame never shows the background where a picture belongs.
// - On the main thread a poll every 80 ms (on the engine's clock) reports the progress, never
//   above 0.99, from the times the lanes have reached; it ends the job when the pump ended:
//   `progress(1.0)` then `finished()` for a complete file, or `failed` with the error (a
//   source's or writer's own error, "NoltExport" code 4 "Write error." for a writer that gave
//   none, the cancelled error after `cancel()`). Whatever the error, a file a clip plays in place
//   of the user's (its constant-frame-rate copy, its proxy) is named as the user's file.
// - The job owns everything its threads use and joins them itself: a job dropped while it runs
//   stops there and leaves no file, and so does one running when the program quits (it is
//   cancelled with the other background work, then its thread is joined).
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "engine/media_names.h"
#include "export/export_settings.h"
#include "platform/system/cancellable_task.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class NoltEditorEngine;
class NoltVideoInstruction;
struct CachedInstruction;

/// Average video bit rate in bit/s for MBPS (capped at 500 Mbps; 5 Mbps when the composition
/// has no video track): 0 (the encoder's choice) when MBPS is not a positive number.
int64_t exportVideoBitRate(double mbps, bool compositionHasVideo);

/// SOURCE's instructions copied for output (forOutput): the same slices, tracks and track map,
/// RENDERSIZE as both render and project size, EXPORTSTART as the export's start, not the preview,
/// every picture needed.
std::vector<std::shared_ptr<const NoltVideoInstruction>> exportInstructions(
    const std::vector<std::shared_ptr<const NoltVideoInstruction>>& source, const QSize& renderSize,
    const MediaTime& exportStart);

class ExportJob : public QObject, public std::enable_shared_from_this<ExportJob> {
  Q_OBJECT
 public:
  enum class State { preparing, running, completed, failed, cancelled };

  ~ExportJob() override;

  /// Stops the export; it ends with the cancelled error and leaves no file (unless the file was
  /// already complete, then it ends normally). Main thread.
  void cancel();
  State state() const { return state_; }                          ///< where the job is
  const std::optional<MediaError>& error() const { return error_; }  ///< why it failed or stopped
  const QString& outputPath() const { return outputPath_; }       ///< the destination
  QSize renderSize() const { return renderSize_; }                ///< output frame size (video exports)
  int32_t framesPerSecond() const { return fps_; }                ///< output frame rate (video exports)

 signals:
  /// A fraction of the range rendered, 0 to 0.99 while running, 1.0 once the file is complete.
  void progress(double fraction);
  /// The file is complete at the destination (after progress(1.0)).
  void finished();
  /// The export ended without a file: ERROR says why (the cancelled error after cancel()).
  void failed(const tovalen::MediaError& error);

 private:
  friend std::shared_ptr<ExportJob> exportTimeline(NoltEditorEngine&, const ExportSettings&, double, double,
                                                   const QString&);
  struct Run;
  ExportJob(NoltEditorEngine& engine, const ExportSettings& settings, double start, double duration,
            QString outputPath);
  void begin();
  /// Waits for the engine's pending rebuild, then begins; false when none is pending.
  bool awaitRebuild();
  /// The range checked against the timeline (its end cut to the timeline's end).
  std::optional<MediaError> checkRange();
  /// Reads the media files the range needs on a worker, then begins again (or fails).
  void checkMedia();
  std::optional<MediaError> prepare();
  void poll();
  void end(std::optional<MediaError> error);
  void schedule(int delayMs, void (ExportJob::*step)());

  struct Inputs;
  std::unique_ptr<Inputs> in_;
  QString outputPath_;
  State state_ = State::preparing;
  std::optional<MediaError> error_;
  bool cancelRequested_ = false;
  QSize renderSize_;
  int32_t fps_ = 0;
  uint64_t timer_ = 0;
  std::vector<QMetaObject::Connection> rebuildWatch_;  // set while a rebuild is awaited
  std::optional<CancelToken> mediaCheck_;              // set while the media are checked
  int64_t checkedGeneration_ = -1;                     // the rebuild whose timeline's media were checked
  int sourceRebuilds_ = 0;                             // rebuilds asked for because a file had changed
  MediaNames names_;                                   // of the timeline checked and rendered
  static constexpr int kMaxSourceRebuilds = 3;
  std::shared_ptr<Run> run_;
};

/// Starts exporting START to START + DURATION seconds of ENGINE's timeline with SETTINGS into
/// the file OUTPUTPATH; returns the job at once (it begins on a later turn of the event loop).
std::shared_ptr<ExportJob> exportTimeline(NoltEditorEngine& engine, const ExportSettings& settings, double start,
                                          double duration, const QString& outputPath);

}  // namespace tovalen
