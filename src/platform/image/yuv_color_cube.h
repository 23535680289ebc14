// YuvColorCube: a colour lookup table applied to 4:2:0 pictures without leaving YUV.
//
// A ColorCube maps gamma-encoded RGB. Composed with a picture's YUV -> RGB conversion (its matrix
// and range) before it and an output's RGB -> YUV conversion after it, it becomes one table
// indexed by the picture's own Y'CbCr codes: 33 points per axis spread over the input's nominal
// codes (16..235 for video-range luma, 16..240 for its chroma, 0..255 in full range; codes past
// them take the edge, as RGB past black or white is clamped), each holding the output's Y', Cb
// and Cr in 1/32 of a code. The RGB in between is
// clamped to 0..1 before the lookup and the lookup's result after it, as the RGB path clamps its
// bytes; nothing is rounded to 8 bits there.
//
// Applying it: each 2 x 2 block of luma shares one chroma sample, so the table is interpolated in
// Cb and Cr once per block for the few Y' grid points the block's luma spans, then along Y' per
// pixel. Every luma pixel gets its own Y'; the block's output chroma is the mean of its pixels'
// (a half block at an odd edge: of the pixels it has). Against the RGB path (chroma interpolated
// to every pixel, the table applied to 8-bit RGB, back to 4:2:0 with each block's mean), smooth
// tables on natural pictures stay well above 40 dB in YUV; the differences lie where chroma
// changes sharply between neighbouring blocks.
#pragma once

#include "platform/image/color_cube.h"
#include "platform/image/yuv_image.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovalen::image {

/// A matrix and range of YUV samples.
struct YuvCoding {
  YuvMatrix matrix = YuvMatrix::BT709;
  bool fullRange = false;
  bool operator==(const YuvCoding&) const = default;
};

class YuvColorCube {
 public:
  /// Grid points per axis, spread evenly over the input's nominal codes.
  static constexpr int kPoints = 33;

  /// The null table (applying it changes nothing).
  YuvColorCube() = default;
  /// CUBE seen from samples coded as INPUT, giving samples coded as OUTPUT; the null table when
  /// CUBE is null.
  YuvColorCube(const ColorCube& cube, YuvCoding input, YuvCoding output);

  bool isNull() const { return !table_; }
  YuvCoding input() const { return input_; }
  YuvCoding output() const { return output_; }

  /// Maps the 4:2:0 planes SRC (Y, U, V; STRIDES bytes per row) of WIDTH x HEIGHT into DST (Y, U,
  /// V with DSTSTRIDES), which may be the same planes (in place). Chroma planes are
  /// ceil(WIDTH / 2) x ceil(HEIGHT / 2). Rows are split across the work pool.
  void apply(const uint8_t* const src[3], const int srcStrides[3], uint8_t* const dst[3], const int dstStrides[3],
             int width, int height) const;
  /// apply() with the planes in place.
  void applyInPlace(uint8_t* const planes[3], const int strides[3], int width, int height) const;

  /// The output (Y', Cb, Cr) the table gives for the single sample (Y, U, V) (all pixels of a
  /// block alike); for checks.
  std::array<uint8_t, 3> lookUp(uint8_t y, uint8_t u, uint8_t v) const;

 private:
  void applyRows(const uint8_t* const src[3], const int srcStrides[3], uint8_t* const dst[3], const int dstStrides[3],
                 int width, int height, int firstBlockRow, int endBlockRow) const;

  // kPoints^3 entries of (Y', Cb, Cr, 0) in 1/32 code, Y' varying fastest, then Cb, then Cr.
  std::shared_ptr<const std::vector<int16_t>> table_;
  // Per code of the luma (0) and chroma (1) axes: the grid cell and the fraction (of 32) into it.
  struct Cell {
    uint8_t index = 0, fraction = 0;
  };
  std::array<std::array<Cell, 256>, 2> cells_{};
  // Per luma code: the weights of its cell's two Y' points, (kSteps - fraction) | fraction << 16.
  std::array<int32_t, 256> lumaWeights_{};
  YuvCoding input_, output_;
};

}  // namespace tovalen::image
