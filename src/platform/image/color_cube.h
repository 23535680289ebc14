// ColorCube: a three-dimensional colour lookup table, and the kernel that maps pictures through it.
//
// The table holds N x N x N entries of four floats (red, green, blue and a fourth value that is
// not used), red varying fastest, then green, then blue: the order of a ".cube" file's rows. It
// spans 0..1 on each axis; entries are used as they are (values outside 0..1 are clamped only
// in the result). The kernel works on unpremultiplied, gamma-encoded colour (the bytes of the
// picture as they are) and interpolates trilinearly between the eight grid points around a
// colour, as FFmpeg's `lut3d=interp=trilinear` does; alpha is left as it is.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace tovalen::image {

class ColorCube {
 public:
  /// The largest number of grid points per axis a table may have.
  static constexpr int kMaxDimension = 128;

  /// The null table (applying it changes nothing).
  ColorCube() = default;
  /// DIMENSION^3 entries of four floats at DATA, which OWNER keeps alive; the null table when
  /// DIMENSION is outside 1..kMaxDimension or DATA is null.
  ColorCube(int dimension, const float* data, std::shared_ptr<const void> owner);
  /// A table of DIMENSION points per axis holding F(r, g, b) at every grid point.
  static ColorCube fromFunction(int dimension, const std::function<std::array<float, 3>(float r, float g, float b)>& f);

  /// True for the null table.
  bool isNull() const { return !table_; }
  /// N, the number of grid points per axis (0 for the null table).
  int dimension() const;
  /// The table at the unpremultiplied colour (R, G, B), each 0..1, trilinearly interpolated.
  std::array<float, 3> lookUp(float r, float g, float b) const;
  /// Maps WIDTH premultiplied RGBA8 pixels at P in place, as applyColorCube does.
  void applyToRow(uint8_t* p, int width) const;

  struct Table;

 private:
  std::shared_ptr<const Table> table_;
};

/// Maps the colour of every pixel of IMAGE (premultiplied RGBA8; other formats are converted)
/// through CUBE in place: unpremultiplied, looked up, clamped to 0..1, premultiplied again.
/// Fully transparent pixels stay (0, 0, 0, 0).
void applyColorCube(QImage& image, const ColorCube& cube);

}  // namespace tovalen::image
