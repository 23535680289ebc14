// Still pictures read from files named by a project: only existing regular local files, never
// more than a size cap, decoded within the pixel limit that video frames share.
//
// Pictures are turned upright by the orientation their file records (EXIF), and sizes are
// measured after that turn, in pixels, so a size read here always matches the picture read here.
// WebP pictures (still ones) are read by FFmpeg's decoder, whatever image plugins Qt has. A
// picture whose data ends before its last row is refused, however its decoder would draw it
// (picture_ends.h), and no picture read here holds memory its decoder did not fill.
#pragma once

#include "core/picture_limit.h"
#include "platform/system/file_identity.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tovalen::image {

/// The largest picture file read, in bytes.
inline constexpr int64_t kMaxImageFileBytes = int64_t(256) << 20;
/// The largest decoded picture, in bytes of 32-bit pixels.
inline constexpr int64_t kMaxImageBytes = kMaxPicturePixels * 4;

/// Reads the picture file at PATH into *IMAGE, upright: premultiplied RGBA8, or RGBX8888 (the
/// same bytes, every alpha 255) when the picture has no transparency; otherwise returns the
/// reason, naming PATH, and leaves *IMAGE null.
std::optional<QString> readImageFile(const QString& path, QImage* image);
/// readImageFile of the picture a clip names by URL, for drawing: a local file alone (anything
/// else is refused, naming URL), through the pictures kept for drawing: the picture read last
/// from the file while the file holds the bytes it was read from (file_identity.h: a stat while
/// it is unchanged), else the file read anew and kept, up to kKeptPictureBytes of pixels (the
/// oldest out first). The check of a picture before it is placed and the compositors of one
/// rebuild after another thus read a picture the same way and decode it once; a file changed,
/// replaced or damaged since is read again. *READANEW, when given, says whether the picture was
/// read from its file now (and kept) rather than taken kept; *READFROM, when given, is the file
/// the picture was read from as it was then (nothing when it changed while it was read).
std::optional<QString> readImageFileToDraw(const QUrl& url, QImage* image, bool* readAnew = nullptr,
                                           std::optional<FileIdentity>* readFrom = nullptr);
/// True when a picture is kept for drawing from the file a clip names by URL and that file has
/// changed since it was read (a stat while it has not).
bool pictureKeptForDrawingChanged(const QUrl& url);
/// Lets go of the picture kept for drawing from the file a clip names by URL, if one is: its
/// pixels go once nothing else uses them, and its next drawing reads the file again.
void forgetPictureKeptForDrawing(const QUrl& url);
/// The bytes of pixels of the pictures kept for drawing: as much as a compositor keeps of its
/// pictures, which shares their pixels with them.
inline constexpr int64_t kKeptPictureBytes = int64_t(512) << 20;
/// Reads the size in pixels of the upright picture at PATH into *SIZE from the file's header;
/// otherwise returns the reason, naming PATH, and leaves *SIZE invalid.
std::optional<QString> readImageFileSize(const QString& path, QSize* size);
/// Nothing when the file at PATH would be read by readImageFile as far as its header tells: a
/// regular file within the size cap, a picture format, a size within the allocation limit (a
/// format that tells its size only by decoding is decoded), pixels the file can hold where the
/// header tells what they need (a BMP's). Otherwise the reason, naming PATH.
/// Reads only the header of the usual formats.
std::optional<QString> checkImageFile(const QString& path);
/// The size in pixels of the upright picture at PATH as its header states it, whether or not it
/// lies within the limit; nothing when PATH is no regular file or its header states no size.
/// Reads only the header; never decodes.
std::optional<QSize> readImageHeaderSize(const QString& path);

}  // namespace tovalen::image
