// MediaPump: feeds media from pull functions into an AssetWriter and ends with a whole file or none.
//
// Design:
// - One lane per writer input: a source function, called on the input's own thread
//   (`requestMediaDataWhenReady`) while the writer is ready for more, yields a picture, a block of
//   PCM, the end or an error. The writer's back-pressure keeps the lanes interleaved. A source
//   is not tied to an AssetReader (`readerSource` makes one for a reader's output); anything
//   that can produce frames or PCM on demand can feed a lane.
// - `run` blocks until every lane reached its end, then finishes the file; or until a lane
//   failed, the writer failed or the pump was cancelled, then discards the partial file. The first
//   failure is the one reported; a cancelled run reports the cancelled error, never success.
//   A lane that fails or meets the cancel also stops the writer from its own thread, so no lane
//   is called again and the other lanes stop at their next append.
//   Every lane's thread has ended when `run` returns, so sources may use what the caller owns.
// - `cancel` works from any thread at any moment, a source's own included: before `run` (which
//   then does nothing), while the lanes run (it raises a flag and wakes `run`, never waiting for a
//   source), and while the file is finished (it cancels the writer, whose move into place is the
//   last moment a cancel still leaves no file).
#pragma once

#include "platform/av/asset_reader.h"
#include "platform/av/asset_writer.h"
#include "core/media_error.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tovalen {

/// A source's end: everything was yielded.
struct MediaSourceEnd {};

/// One pull of a source: a picture (video lanes), a block of PCM (audio lanes), the end, or why
/// the source failed.
using MediaPull = std::variant<Frame, AudioBuffer, MediaSourceEnd, MediaError>;

/// Yields the next piece of one lane's media; called on the lane's thread, one call at a time.
using MediaSource = std::function<MediaPull()>;

/// A source reading OUTPUT's pictures over SPAN (asset time) as they show there: the picture
/// showing at SPAN's start (the latest at or before it, else the first, which shows from the
/// start too) stamped with the start, each later one at its own time, none from SPAN's end on,
/// each lasting until the next shows and the last until the end; then the end, or READER's error
/// when it failed. A copy written from it spans what the source's track spans. A bound SPAN
/// leaves open (not numeric) keeps the pictures' own times there. READ, when given, sees each
/// picture as the output gives it (its stated duration), on the lane's thread.
MediaSource readerSource(AssetReader& reader, VideoTrackOutput* output, const MediaTimeRange& span,
                         std::function<void(const Frame&)> read = {});
/// A source reading OUTPUT to its end: its PCM blocks, then the end, or READER's error when it failed.
MediaSource readerSource(AssetReader& reader, AudioTrackOutput* output);
/// READER's error when reading failed (a generic one when it gave none); nothing otherwise.
std::optional<MediaError> readingFailure(const AssetReader& reader);

class MediaPump {
 public:
  /// A running pump's moments, for tests that aim a cancel at them. Process-wide; unset in the
  /// program. A hook runs on the pump's own threads and may block there or cancel.
  struct Hooks {
    /// On lane LANE's thread after each append, with the number appended so far on that lane.
    std::function<void(MediaPump& pump, int lane, int64_t appended)> appended;
    /// On run()'s thread when every lane ended, before the file is finished.
    std::function<void(MediaPump& pump)> finishing;
  };

  /// CANCELLED is what a cancelled run reports; WRITINGFAILED what a writer failure reports when
  /// the writer gave no error of its own.
  explicit MediaPump(MediaError cancelled = MediaError::make(MediaError::Cancelled, QStringLiteral("The writing was cancelled.")),
                     MediaError writingFailed = MediaError::make(QStringLiteral("AssetWriter"), 0, QStringLiteral("Writing failed.")));
  ~MediaPump();
  MediaPump(const MediaPump&) = delete;
  MediaPump& operator=(const MediaPump&) = delete;

  /// Feeds SOURCE into INPUT, on the input's own thread named LABEL. Before run().
  void addLane(AssetWriterInput* input, MediaSource source, const QString& label);
  /// Pumps every lane into WRITER (started, with its session; the lanes' inputs are its own) and
  /// finishes the file. Blocks; once per pump. Nothing when the file is in place; else the error,
  /// with no file written.
  std::optional<MediaError> run(const std::shared_ptr<AssetWriter>& writer);
  /// Stops the pump (any thread, any time; a no-op once the file is in place).
  void cancel();
  /// Whether cancel() was called.
  bool isCancelled() const;

  /// Sets the hooks of every pump that starts running from now on.
  static void setHooks(Hooks hooks);

 private:
  struct Lane;
  struct State;
  void pumpLane(size_t index);
  std::unique_ptr<State> s_;
};

}  // namespace tovalen
