// Still pictures read from files named by a project: only existing regular local files, never
// more than a size cap, decoded with an allocation limit.
//
// Pictures are turned upright by the orientation their file records (EXIF), and sizes are
// measured after that turn, in pixels, so a size read here always matches the picture read here.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace tovalen::image {

/// The largest picture file read, in bytes.
inline constexpr int64_t kMaxImageFileBytes = int64_t(256) << 20;
/// The largest decoded picture, in bytes of 32-bit pixels (about 67 million pixels).
inline constexpr int64_t kMaxImageBytes = int64_t(256) << 20;

/// Reads the picture file at PATH into *IMAGE, upright: premultiplied RGBA8, or RGBX8888 (the
/// same bytes, every alpha 255) when the picture has no transparency; otherwise returns the
/// reason, naming PATH, and leaves *IMAGE null.
std::optional<QString> readImageFile(const QString& path, QImage* image);
/// Reads the size in pixels of the upright picture at PATH into *SIZE from the file's header;
/// otherwise returns the reason, naming PATH, and leaves *SIZE invalid.
std::optional<QString> readImageFileSize(const QString& path, QSize* size);
/// Nothing when the file at PATH would be read by readImageFile as far as its header tells: a
/// regular file within the size cap, a picture format, a size within the allocation limit (a
/// format that tells its size only by decoding is decoded). Otherwise the reason, naming PATH.
/// Reads only the header of the usual formats.
std::optional<QString> checkImageFile(const QString& path);

}  // namespace tovalen::image
