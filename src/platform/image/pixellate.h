// Pixellation: square blocks of one colour, the mean of the pixels they cover.
#pragma once

#include <QImage>
#include <QRect>

#include <vector>

namespace tovalen::image {

/// Replaces the pixels of IMAGE (premultiplied RGBA8) inside REGIONS (rectangles of its rows, top
/// row first; clipped to the image; they may overlap) with the blocks of a CELL x CELL grid laid
/// from the image's lower-left corner: each pixel takes the mean colour of its whole block (the
/// block clipped to the image), taken from the image as it was before. Pixels outside every region
/// keep their values.
void pixellateRegions(QImage& image, int cell, const std::vector<QRect>& regions);

}  // namespace tovalen::image
