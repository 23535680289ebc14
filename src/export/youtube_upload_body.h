// The body of a YouTube upload: one multipart/related request, assembled byte for byte in a
// private temporary file so the video never sits in memory.
//
//   "--" B CRLF "Content-Type: application/json; charset=UTF-8" CRLF CRLF
//   <metadata JSON> CRLF "--" B CRLF "Content-Type: video/mp4" CRLF CRLF
//   <the video's bytes> CRLF "--" B "--" CRLF
//
// B is "Boundary-" and an upper-case UUID. The file ("yt_body_<UUID>.tmp") is created exclusively
// with mode 0600 in the private temporary folder, and the video is copied in 4 MiB chunks (by the
// kernel where it can, else through one chunk in memory). A failed or cancelled assembly leaves
// no file.
//
// The assembly runs in two steps so that sending can follow it: startUploadBody() creates the
// file and lays out its size; finishUploadBody() copies the video, reporting each chunk to a
// BodyAssembly, and a BodyReader sends what is already written while the rest is copied.
#pragma once

#include "core/media_error.h"
#include "platform/system/cancellable_task.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tovalen::youtube {

/// Bytes copied from the video per read.
inline constexpr int64_t kUploadChunkBytes = 4 * 1024 * 1024;

/// A new UUID in its upper-case text form (36 characters).
QString upperUuid();
/// "Boundary-" and a new upper-case UUID.
QString newBoundary();
/// {"snippet":{"title":T,"description":D,"categoryId":"22"},"status":{"privacyStatus":P}}, compact.
QByteArray metadataJson(const QString& title, const QString& description, const QString& privacyStatus);

/// Creates PATH exclusively with mode 0600 (no link followed): its descriptor, or -1 with
/// ERROR set.
int createPrivateFile(const QString& path, QString* error);

struct UploadBody {
  QString path;
  int64_t size = 0;
};

/// How much of a body is written, shared by its writer and its readers (any threads).
class BodyAssembly {
 public:
  /// Writer: the first BYTES of the body are in the file.
  void advance(int64_t bytes);
  /// Writer: the assembly stopped before the end with ERROR.
  void fail(const MediaError& error);
  /// The bytes written so far; FAILURE receives the failure once there is one.
  int64_t written(std::optional<MediaError>* failure = nullptr) const;
  /// Why the assembly stopped early, if it did.
  std::optional<MediaError> failure() const;
  /// Waits up to MS milliseconds for more than BYTES to be written or for a failure.
  bool waitBeyond(int64_t bytes, int ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int64_t written_ = 0;
  std::optional<MediaError> failure_;
};

/// A body file created and laid out, its video open, the copy still to do. Closes what it holds
/// when dropped (the file stays: its caller removes it).
class BodyPlan {
 public:
  BodyPlan() = default;
  BodyPlan(BodyPlan&& other) noexcept;
  BodyPlan& operator=(BodyPlan&& other) noexcept;
  ~BodyPlan();

  QString path;
  int64_t size = 0;     ///< the whole body's bytes
  int64_t written = 0;  ///< the head's bytes, already in the file

 private:
  friend MediaResult<BodyPlan> startUploadBody(const QString&, const QString&, const QByteArray&, const QString&);
  friend MediaResult<UploadBody> finishUploadBody(BodyPlan, const CancelToken&, BodyAssembly*);
  void close();
  int out_ = -1;
  int in_ = -1;
  int64_t videoSize_ = 0;
  QString videoPath_;
  QByteArray tail_;
};

/// Creates the body file of VIDEOPATH with METADATA and BOUNDARY in FOLDER and writes its head.
MediaResult<BodyPlan> startUploadBody(const QString& folder, const QString& boundary, const QByteArray& metadata,
                                      const QString& videoPath);
/// Copies the video of PLAN and writes the tail, reporting to ASSEMBLY (when given). Stops
/// (removing the file) when TOKEN is cancelled or the video is not the size it had.
MediaResult<UploadBody> finishUploadBody(BodyPlan plan, const CancelToken& token, BodyAssembly* assembly = nullptr);

/// Writes the body of VIDEOPATH with METADATA and BOUNDARY into a new "yt_body_<UUID>.tmp" of
/// FOLDER. Stops (removing what it wrote) when TOKEN is cancelled.
MediaResult<UploadBody> writeUploadBody(const QString& folder, const QString& boundary, const QByteArray& metadata,
                                        const QString& videoPath, const CancelToken& token = CancelToken());

/// Reads a body file of SIZE bytes while it is written: a read returns what ASSEMBLY reports
/// written (0 when nothing new is there yet) and fails once the assembly failed. Random-access
/// (it can start over); waitForReadyRead() waits for the writer.
class BodyReader : public QIODevice {
 public:
  BodyReader(QString path, int64_t size, std::shared_ptr<const BodyAssembly> assembly);
  ~BodyReader() override;
  bool open(OpenMode mode) override;
  void close() override;
  bool isSequential() const override { return false; }
  qint64 size() const override { return size_; }
  bool waitForReadyRead(int msecs) override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QString path_;
  int64_t size_;
  std::shared_ptr<const BodyAssembly> assembly_;
  int fd_ = -1;
};

}  // namespace tovalen::youtube
