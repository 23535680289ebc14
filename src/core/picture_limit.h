// The largest picture the program takes in from a file, still or moving.
//
// One limit for both: a still picture is drawn as one more layer of a frame, and a video frame
// is decoded, converted and queued like it, so each costs what its pixels cost. 2^26 pixels
// (8192 x 8192) hold a 50-megapixel photo and an 8K UHD frame (7680 x 4320, 33.2 megapixels);
// one such picture takes 256 MiB as RGBA and 96 MiB as 4:2:0.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tovalen {

/// The largest picture read from a file, in pixels.
inline constexpr int64_t kMaxPicturePixels = int64_t(1) << 26;

/// Nothing when a picture of WIDTH x HEIGHT pixels lies within kMaxPicturePixels; otherwise the
/// end of the refusal, "too large a KIND (WIDTHxHEIGHT pixels)" (KIND "picture" or "video").
inline std::optional<QString> pictureLimitRefusal(int64_t width, int64_t height, const QString& kind) {
  if (width <= 0 || height <= 0 || width * height <= kMaxPicturePixels) return std::nullopt;
  return QStringLiteral("too large a %1 (%2x%3 pixels)").arg(kind).arg(width).arg(height);
}

}  // namespace tovalen
