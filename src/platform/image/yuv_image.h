// YuvImage: a decoded 4:2:0 picture as the decoder left it, and its conversion to RGBA.
//
// Conversion follows the picture's own colour description: the BT.601 or BT.709 matrix and full
// ("JPEG", 0..255) or video (16..235, chroma 16..240) range. Chroma is interpolated to the luma
// grid (horizontally co-sited with the even columns, vertically half-way between rows, as
// H.264 and MPEG-2 place it). Only the part of a picture that a frame shows is converted.
#pragma once

#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>

namespace tovalen::image {

/// How the chroma of a 4:2:0 picture is stored.
enum class YuvLayout {
  I420,  ///< three planes: Y, U (Cb), V (Cr), chroma half width and half height
  NV12,  ///< two planes: Y, then U and V interleaved, half width and half height
};

/// The matrix of a YUV picture.
enum class YuvMatrix { BT601, BT709 };

/// A 4:2:0 picture in memory that OWNER keeps alive.
struct YuvImage {
  YuvLayout layout = YuvLayout::I420;
  int width = 0;                         ///< luma pixels per row
  int height = 0;                        ///< luma rows
  const uint8_t* planes[3] = {};         ///< Y, then U and V (I420) or UV (NV12)
  int strides[3] = {};                   ///< bytes per row of each plane
  YuvMatrix matrix = YuvMatrix::BT709;   ///< YUV -> RGB matrix
  bool fullRange = false;                ///< 0..255 rather than 16..235
  std::shared_ptr<const void> owner;     ///< keeps the planes alive
};

/// Converts REGION of SOURCE (luma pixels, top row first; clipped to the picture) to opaque RGBA8
/// at DST, one row of REGION.width() / STEP pixels every DSTSTRIDE bytes. STEP 2 halves the size
/// (each output pixel is the mean of 2 x 2 luma pixels; REGION then starts on even coordinates).
void convertToRgba(const YuvImage& source, const QRect& region, int step, uint8_t* dst, int dstStride);
/// convertToRgba, calling ROWDONE(row, index) on each output row as soon as it is written (while
/// it is still in the cache), from the thread that wrote it.
void convertToRgba(const YuvImage& source, const QRect& region, int step, uint8_t* dst, int dstStride,
                   const std::function<void(uint8_t* row, int index)>& rowDone);

}  // namespace tovalen::image
