// The body of a YouTube upload: one multipart/related request, assembled byte for byte in a
// private temporary file so the video never sits in memory.
//
//   "--" B CRLF "Content-Type: application/json; charset=UTF-8" CRLF CRLF
//   <metadata JSON> CRLF "--" B CRLF "Content-Type: video/mp4" CRLF CRLF
//   <the video's bytes> CRLF "--" B "--" CRLF
//
// B is "Boundary-" and an upper-case UUID. The file ("yt_body_<UUID>.tmp") is created exclusively
// with mode 0600 in the private temporary folder, and the video is copied in 4 MiB chunks, so
// one chunk at a time is in memory. A failed or cancelled assembly leaves no file.
#pragma once

#include "core/media_error.h"
#include "platform/system/cancellable_task.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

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

/// Writes the body of VIDEOPATH with METADATA and BOUNDARY into a new "yt_body_<UUID>.tmp" of
/// FOLDER. Stops (removing what it wrote) when TOKEN is cancelled.
MediaResult<UploadBody> writeUploadBody(const QString& folder, const QString& boundary, const QByteArray& metadata,
                                        const QString& videoPath, const CancelToken& token = CancelToken());

}  // namespace tovalen::youtube
