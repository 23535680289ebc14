// A clip's lookup table applied to its decoded 4:2:0 picture without going through RGB: the
// entry's table composed with the picture's YUV -> RGB and the output's RGB -> YUV conversions
// (LUTEntry::yuvCube, kept with the entry), on the planes. For frames that stay in YUV: a clip
// whose only change is its table, or a frame composed in YUV that applies a layer's table to
// its planes.
#pragma once

#include "platform/av/frame.h"
#include "platform/image/yuv_color_cube.h"

#include <optional>

namespace tovalen {

class LUTEntry;

/// The matrix and range of samples described by COLOR.
image::YuvCoding yuvCodingOf(ColorDescription color);

/// Maps the planes of FRAME (YUV 4:2:0, coded as its colour description says) through TABLE in
/// place; they are then coded as OUTPUT, which becomes FRAME's description. False, and FRAME
/// untouched, for another format or a table that is null. FRAME's pixels must be its own.
bool applyLookupTableInPlace(Frame& frame, const LUTEntry& table, ColorDescription output);

/// SOURCE (YUV 4:2:0; left as it is) through TABLE into a new frame with the same times, coded as
/// OUTPUT; nothing for another format, a null table, or when the memory cannot be had.
std::optional<Frame> withLookupTable(const Frame& source, const LUTEntry& table, ColorDescription output);

}  // namespace tovalen
