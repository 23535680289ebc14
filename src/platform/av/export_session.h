// ExportSession: re-encodes a whole asset with a named preset into a new file.
//
// Design:
// - Two presets. "AppleProRes422LPCM" writes a QuickTime movie: every video track as ProRes 422
//   (standard profile, 10-bit 4:2:2) at its own size, samples' shape, time base and display
//   matrix, so its readers show it as they show the source, and every
//   audio track, in the source's order, as its own 16-bit PCM track at its own rate and channel
//   count, so a track index means the same in the copy as in the source. "AppleM4A" writes the
//   first audio track as AAC into an M4A file. A sound track's rate and channels are those its
//   reader delivers, the sound as it decodes, not those the file's probing found: FFmpeg's probing
//   decodes the first packets, and damaged ones can make it state a form the sound does not have.
// - Built on AssetReader, AssetWriter and MediaPump: one lane per track, each on its writer
//   input's own thread, with the writer's back-pressure keeping the tracks interleaved.
// - `cancelExport` reaches only the session's pump, which stays valid whenever it is called
//   (before, during or after the export, from any thread).
// - The file records the identity of the file it was made from, as it was before it was read
//   (AssetInfo::madeFrom reads it back), so that whoever uses it in that file's place can tell
//   whether the file still holds those bytes.
// - The file appears at the output path only when the export succeeded (the writer finishes
//   into a hidden sibling and renames it); a failed or cancelled export leaves nothing there
//   and reports why.
#pragma once

#include "platform/av/asset.h"
#include "platform/av/asset_writer.h"
#include "core/media_error.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tovalen {

class MediaPump;

class ExportSession : public std::enable_shared_from_this<ExportSession> {
 public:
  /// ProRes 422 video and linear PCM audio in a QuickTime movie.
  static inline const QString presetAppleProRes422LPCM = QStringLiteral("AppleProRes422LPCM");
  /// AAC audio in an M4A file.
  static inline const QString presetAppleM4A = QStringLiteral("AppleM4A");

  enum class Status { unknown, exporting, completed, failed, cancelled };

  /// A session for ASSET with PRESET; nothing for a preset this layer does not know.
  static std::shared_ptr<ExportSession> create(std::shared_ptr<Asset> asset, const QString& preset);

  const QString& presetName() const { return preset_; }    ///< the preset given to create()
  QUrl outputURL() const { return outputURL_; }             ///< where the file goes (a local file)
  void setOutputURL(const QUrl& url) { outputURL_ = url; }  ///< set before exporting
  MediaFileType outputFileType() const { return fileType_; }  ///< QuickTime movie or M4A
  bool shouldOptimizeForNetworkUse() const { return optimizeForNetwork_; }  ///< accepted, not used
  void setShouldOptimizeForNetworkUse(bool on) { optimizeForNetwork_ = on; }

  /// Exports (blocking; call from a worker). Nothing on success, else the error.
  std::optional<MediaError> exportBlocking();
  /// Exports on a worker (the session is kept alive meanwhile); DONE runs on the main thread
  /// while CONTEXT lives.
  void exportAsynchronously(QObject* context, std::function<void(std::optional<MediaError>)> done);
  /// Stops a running export; it then ends with a cancelled error and leaves no file.
  void cancelExport();

  Status status() const;                     ///< current status
  std::optional<MediaError> error() const;   ///< the failure, once failed or cancelled

 private:
  ExportSession() = default;
  std::optional<MediaError> run(MediaPump& pump);
  std::optional<MediaError> finish(std::optional<MediaError> e);

  std::shared_ptr<Asset> asset_;
  QString preset_;
  QUrl outputURL_;
  MediaFileType fileType_ = MediaFileType::quickTimeMovie;
  bool optimizeForNetwork_ = false;

  mutable std::mutex mutex_;
  Status status_ = Status::unknown;
  std::optional<MediaError> error_;
  std::shared_ptr<MediaPump> pump_;  // while exporting
  std::atomic<bool> cancelled_{false};
};

}  // namespace tovalen
