// LUTEntry and the ".cube" reader: a user's three-dimensional colour lookup table, parsed once
// and shared, immutable, between the compositor's cache and the frames that apply it.
//
// Reading rules: the file must be UTF-8 text. Lines are split at every line or paragraph
// separator and trimmed of horizontal white space; empty lines and lines starting with "#" are
// skipped. Keywords are matched case-insensitively at the start of a line: "LUT_3D_SIZE n" sets
// the size (a later valid one wins; an invalid one is ignored), "DOMAIN_..." and "TITLE" lines
// are skipped. Every other line is a data row: its pieces between white space that are finite
// decimal numbers are kept, and a row with three or more keeps its first three. The table needs
// a size of 1 or more and exactly size^3 rows; every table spans 0..1 and is stored as read, red
// varying fastest. One-dimensional tables are not supported.
//
// Outside input: a table is read only from a regular local file of at most kMaxFileBytes, its
// size may not exceed image::ColorCube::kMaxDimension, and numbers are read without regard to
// the user's locale.
#pragma once

#include "platform/image/color_cube.h"
#include "platform/image/yuv_color_cube.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace tovalen {

class LUTEntry {
 public:
  /// A table of DIMENSION points per axis with CUBEDATA: DIMENSION^3 entries of four floats
  /// (red, green, blue, 1), red varying fastest, then green, then blue.
  LUTEntry(int64_t dimension, std::vector<float> cubeData);
  LUTEntry(const LUTEntry&) = delete;
  LUTEntry& operator=(const LUTEntry&) = delete;

  const int64_t dimension;  ///< N, the grid points per axis

 private:
  // The values are shared with the kernel's table: a picture whose colour steps still hold the
  // table keeps them alive after this entry is gone from the cache.
  std::shared_ptr<const std::vector<float>> values_;

 public:
  const std::vector<float>& cubeData;  ///< N^3 x (red, green, blue, 1), in the file's order
  /// The table as the colour kernel applies it (over cubeData).
  const image::ColorCube& cube() const { return cube_; }
  /// The table composed with INPUT's conversion to RGB and OUTPUT's back to YUV, for pictures
  /// that stay in YUV; made on first use for each pair of codings and kept with the entry (the
  /// null table when the entry's is). Safe from several threads.
  std::shared_ptr<const image::YuvColorCube> yuvCube(image::YuvCoding input, image::YuvCoding output) const;

 private:
  image::ColorCube cube_;
  mutable std::mutex yuvMutex_;
  // One per pair of codings: two matrices times two ranges, in and out.
  mutable std::array<std::shared_ptr<const image::YuvColorCube>, 16> yuvCubes_;
};

/// The largest ".cube" file that is read.
inline constexpr qint64 kMaxCubeFileBytes = 64 * 1024 * 1024;

/// The table in the ".cube" text BYTES, or null when it is not a valid three-dimensional table
/// (then *PROBLEM, when given, says why).
std::shared_ptr<const LUTEntry> parseCubeData(const QByteArray& bytes, QString* problem = nullptr);

/// The table in the local ".cube" file at URL, or null when it cannot be read or is not a valid
/// three-dimensional table (then *PROBLEM, when given, says why).
std::shared_ptr<const LUTEntry> parseCubeFile(const QUrl& url, QString* problem = nullptr);

}  // namespace tovalen
