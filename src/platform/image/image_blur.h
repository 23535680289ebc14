// Gaussian blurs and bilinear resizing of premultiplied RGBA8 bitmaps (QImage), for drawn layers.
//
// Every blur replicates the bitmap's edge pixels beyond its borders and uses OpenCV's 8-bit
// fixed-point kernel, so a part of a bitmap blurred on its own (from a copy of its surroundings)
// has the same bytes as that part of the whole bitmap blurred. The work is split into such parts
// on the shared WorkPool (OpenCV's own threads are off while the pool exists).
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <vector>

namespace tovalen::image {

/// The side of the kernel a blur of SIGMA pixels uses along one axis: odd, about 3 sigma each way.
int gaussianKernelSize(double sigma);
/// Blurs IMAGE (premultiplied RGBA8) in place by SIGMAX pixels across and SIGMAY down, edges replicated.
void gaussianBlur(QImage& image, double sigmaX, double sigmaY);
/// Replaces each of REGIONS (disjoint rectangles within IMAGE) with the same rectangle of IMAGE
/// blurred whole by SIGMA; the rest of IMAGE is left as it is.
void gaussianBlurRegions(QImage& image, double sigma, const std::vector<QRect>& regions);
/// SMALL enlarged bilinearly to SIZE, pixel centres lined up and edges clamped; null when the
/// bitmap cannot be made.
QImage enlargedBilinear(const QImage& small, const QSize& size);
/// A blur of SIGMA pixels of a SIZE picture that SMALL shows at a reduced resolution (each side
/// rounded up): SMALL is blurred in place by what the reduction and the bilinear enlargement have
/// not already softened, then enlarged to SIZE. SIGMA must exceed half the reduction factor.
QImage blurredEnlarged(QImage& small, double sigma, const QSize& size);

}  // namespace tovalen::image
