/*
 * Maps a decoded 4:2:0 picture's planes through a lookup table without making an RGB copy. Both
 * entry points first ask tableFor for a cube that joins the table to the frame's present coding
 * and the wanted output coding; without one they stop before a sample is written. One then
 * overwrites the frame's planes, the other fills a newly allocated frame, and both finish by
 * recording the coding the cube reports, so description and samples change together.
 */
#include "render/yuv_lookup_table.h"

#include "render/lut_entry.h"

#include <new>

namespace tovalen {

namespace {

ColorDescription descriptionOf(image::YuvCoding c) {
  ColorDescription d;
  d.matrix = c.matrix == image::YuvMatrix::BT709 ? ColorDescription::Matrix::BT709 : ColorDescription::Matrix::BT601;
  d.fullRange = c.fullRange;
  return d;
}

// The composed table for FRAME's coding to OUTPUT; null when there is nothing to apply.
std::shared_ptr<const image::YuvColorCube> tableFor(const Frame& frame, const LUTEntry& table, ColorDescription output) {
  if (frame.isNull() || frame.format() != PixelFormat::YUV420P || table.cube().isNull()) return nullptr;
  // The frame's own matrix and range go into the composition, so a wrong colour description on the
  // frame selects the wrong cube.
  auto cube = table.yuvCube(yuvCodingOf(frame.color()), yuvCodingOf(output));
  return cube && !cube->isNull() ? cube : nullptr;
}

}  // namespace

image::YuvCoding yuvCodingOf(ColorDescription color) {
  return {color.matrix == ColorDescription::Matrix::BT709 ? image::YuvMatrix::BT709 : image::YuvMatrix::BT601, color.fullRange};
}

bool applyLookupTableInPlace(Frame& frame, const LUTEntry& table, ColorDescription output) {
  const auto cube = tableFor(frame, table, output);
  if (!cube) return false;
  uint8_t* planes[3] = {frame.data(0), frame.data(1), frame.data(2)};
  const int strides[3] = {frame.stride(0), frame.stride(1), frame.stride(2)};
  cube->applyInPlace(planes, strides, frame.width(), frame.height());
  // Must follow the mapping: a later call reads this description to choose its cube, and the old
  // one would misread the new samples.
  frame.setColor(descriptionOf(cube->output()));
  return true;
}

std::optional<Frame> withLookupTable(const Frame& source, const LUTEntry& table, ColorDescription output) {
  const auto cube = tableFor(source, table, output);
  if (!cube) return std::nullopt;
  Frame out;
  try {
    out = Frame::allocate(source.width(), source.height(), PixelFormat::YUV420P);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (out.isNull()) return std::nullopt;
  const uint8_t* src[3] = {source.constData(0), source.constData(1), source.constData(2)};
  const int srcStrides[3] = {source.stride(0), source.stride(1), source.stride(2)};
  uint8_t* dst[3] = {out.data(0), out.data(1), out.data(2)};
  const int dstStrides[3] = {out.stride(0), out.stride(1), out.stride(2)};
  cube->apply(src, srcStrides, dst, dstStrides, source.width(), source.height());
  // The cube is handed only planes, strides and dimensions, so times and colour are set here.
  out.setPts(source.pts());
  out.setDuration(source.duration());
  out.setColor(descriptionOf(cube->output()));
  return out;
}

}  // namespace tovalen
