// VFRTranscoder: finds media that plays badly in an edit (variable frame rate, audio drift,
// extreme timescales) and re-encodes it into a constant 60 fps H.264/AAC MP4.
//
// Design:
// - One process-wide instance (`shared()`), without stored state: calls may run on several
//   workers at once. Both operations block and belong on a worker, never the main thread; the
//   `...Async` forms run them in the background (the copy as a heavy job of BackgroundJobs, a few
//   at a time after the timeline's strip work) and report on the main thread. When the
//   application quits, running and queued copies stop before anything waits for them (a copy can
//   take minutes); `cancelRunning` does the same on demand. A copy is stoppable
//   from the moment it is asked for: a queued one that was cancelled ends as soon as it starts.
// - The copy itself is a MediaPump with two lanes: the sampled video and the source's sound.
// - The analysis reads asset and track properties only (no samples) and never fails: every
//   property that cannot be loaded falls back to a default.
// - The constant rate comes from the rule every reader follows (core/frame_grid.h) over frames of
//   1/60 s from the file's start: each output frame shows the picture ffmpeg's conversion to
//   60 fps shows there (the nearest, where the source has more pictures). A picture that starts
//   after the file's sound starts as late in the copy, which keeps the source's times, its sound's
//   too; a picture that a clip of the file holds (its first from the file's start, its last to the
//   end of the sound) is held in the copy as far. Decoded 4:2:0 pictures go to the encoder without
//   a detour through RGB; duplicated frames are converted once.
// - A rotated source is turned upright and written at its turned size (rounded down to even),
//   with no display matrix, so no player crops or displaces it.
// - A copy records the identity of the file it was made from (file_identity.h) in its metadata,
//   as a proxy does, so that whoever plays it in that file's place can tell whether it still
//   stands for the file.
// - A copy is only reported when it is whole: a reading or writing error, a copy whose video
//   does not end where the source's does, or one whose sound ends before the source's, fails the
//   call and leaves no file at the destination.
#pragma once

#include "platform/av/asset.h"
#include "core/media_error.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovalen {

class MediaPump;

/// What the analysis found.
struct VFRProfile {
  bool requiresOptimization = false;  ///< the clip is problematic
  int64_t projectedSizeBytes = 0;     ///< projected size of a constant-frame-rate copy
};

class VFRTranscoder {
 public:
  /// The error domain of the transcoder's own errors.
  static inline const QString errorDomain = QStringLiteral("VFRTranscoder");
  /// Codes of the transcoder's own errors.
  enum Code : int {
    NoVideoTrack = 1,         ///< "No video track"
    PipelineRefused = 2,      ///< "Failed to add video tracks to transcoder pipeline."
    WriterDidNotStart = 3,    ///< "AssetWriter failed to start."
    ReaderDidNotStart = 4,    ///< "AssetReader failed to start."
    CopyIncomplete = 5,       ///< the copy's video length does not match the source's, or its sound is shorter
  };

  /// The one instance, created on first use.
  static VFRTranscoder& shared();

  /// Output frame rate of every copy.
  static constexpr int outputFrameRate = 60;

  /// Analyses ASSET (blocking; never fails).
  VFRProfile analyzeVFRProfile(const std::shared_ptr<Asset>& asset) const;

  /// Re-encodes SOURCEURL into DESTINATIONURL at a constant 60 fps (blocking). Nothing on
  /// success, when the destination holds the finished copy; the error otherwise, with nothing
  /// left at the destination.
  std::optional<MediaError> transcodeToCFR(const QUrl& sourceURL, const QUrl& destinationURL) const;

  /// Stops every copy running or queued now: each ends with a cancelled error and leaves no file.
  void cancelRunning();

  /// analyzeVFRProfile on a worker; DONE runs on the main thread while CONTEXT lives.
  void analyzeVFRProfileAsync(std::shared_ptr<Asset> asset, QObject* context,
                              std::function<void(VFRProfile)> done) const;
  /// transcodeToCFR on a worker; DONE runs on the main thread while CONTEXT lives.
  void transcodeToCFRAsync(QUrl sourceURL, QUrl destinationURL, QObject* context,
                           std::function<void(std::optional<MediaError>)> done) const;

  /// The transcoder's own error with CODE and its description.
  static MediaError makeError(int code);

  /// Average bit rate of a copy: the source's estimated rate x 1.05 (single precision), raised
  /// to 8,000,000 when it is at most that.
  static int64_t averageBitRate(float estimatedDataRate);
  /// Natural size rounded down to even numbers.
  static int evenDimension(int n) { return (n / 2) * 2; }

 private:
  VFRTranscoder() = default;
  // A pump for one copy, known to cancelRunning until the copy ends.
  std::shared_ptr<MediaPump> enlist() const;
  void discharge(const std::shared_ptr<MediaPump>& pump) const;
  std::optional<MediaError> copy(const QUrl& sourceURL, const QUrl& destinationURL, MediaPump& pump) const;

  mutable std::mutex runningMutex_;
  mutable std::vector<std::weak_ptr<MediaPump>> running_;  // copies queued or running
};

}  // namespace tovalen
