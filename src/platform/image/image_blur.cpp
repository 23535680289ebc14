#include "platform/image/image_blur.h"

#include "platform/image/work_pool.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tovalen::image {

namespace {

// Rows in one part of a whole-bitmap blur.
constexpr int kBandRows = 64;

cv::Mat matOf(QImage& image) { return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), image.bytesPerLine()); }

// Blurs each of REGIONS of IMAGE with a KX x KY kernel. Each region is blurred on a copy of itself
// and its surroundings taken before any region is written back: the copy's edges lie beyond the
// kernel's reach except where they are the bitmap's own, which the blur replicates. The copies are
// blurred in parallel, then written back.
void blurRegions(QImage& image, int kx, int ky, double sigmaX, double sigmaY, const std::vector<QRect>& regions) {
  if (regions.empty() || image.isNull()) return;
  const cv::Mat mat = matOf(image);
  const cv::Rect whole(0, 0, mat.cols, mat.rows);
  struct Piece {
    cv::Rect region;
    cv::Rect around;
    cv::Mat pixels;
  };
  std::vector<Piece> pieces;
  pieces.reserve(regions.size());
  for (const QRect& r : regions) {
    const cv::Rect region = cv::Rect(r.x(), r.y(), r.width(), r.height()) & whole;
    if (region.empty()) continue;
    const cv::Rect around = cv::Rect(region.x - kx / 2, region.y - ky / 2, region.width + kx / 2 * 2, region.height + ky / 2 * 2) & whole;
    pieces.push_back({region, around, {}});
  }
  parallelFor(int(pieces.size()), 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      Piece& p = pieces[size_t(i)];
      p.pixels = mat(p.around).clone();
      cv::GaussianBlur(p.pixels, p.pixels, cv::Size(kx, ky), sigmaX, sigmaY, cv::BORDER_REPLICATE);
    }
  });
  for (Piece& p : pieces) {
    cv::Mat target = mat(p.region);
    p.pixels(p.region - p.around.tl()).copyTo(target);
  }
}

}  // namespace

int gaussianKernelSize(double sigma) { return cvRound(sigma * 6 + 1) | 1; }

void gaussianBlur(QImage& image, double sigmaX, double sigmaY) {
  std::vector<QRect> bands;
  for (int y = 0; y < image.height(); y += kBandRows) bands.emplace_back(0, y, image.width(), std::min(kBandRows, image.height() - y));
  blurRegions(image, gaussianKernelSize(sigmaX), gaussianKernelSize(sigmaY), sigmaX, sigmaY, bands);
}

void gaussianBlurRegions(QImage& image, double sigma, const std::vector<QRect>& regions) {
  const int k = gaussianKernelSize(sigma);
  blurRegions(image, k, k, sigma, sigma, regions);
}

QImage enlargedBilinear(const QImage& small, const QSize& size) {
  QImage full(size, QImage::Format_RGBA8888_Premultiplied);  // every pixel is written
  if (full.isNull() || small.isNull()) return {};
  // Column c samples SMALL at (c + 0.5) * small / size - 0.5, clamped at its edges.
  QImage source = small;  // shares the pixels; constBits keeps it from detaching
  const cv::Mat from(source.height(), source.width(), CV_8UC4, const_cast<uchar*>(source.constBits()), source.bytesPerLine());
  cv::Mat to = matOf(full);
  cv::resize(from, to, to.size(), 0, 0, cv::INTER_LINEAR);
  return full;
}

QImage blurredEnlarged(QImage& small, double sigma, const QSize& size) {
  // Drawing at about 1/f already averaged each f x f block and the bilinear enlargement adds a
  // tent of half-width f: together about f^2 / 4 of variance, taken off the small blur.
  const double fx = double(size.width()) / small.width(), fy = double(size.height()) / small.height();
  const double sigmaX = std::sqrt(sigma * sigma - fx * fx / 4) / fx;
  const double sigmaY = std::sqrt(sigma * sigma - fy * fy / 4) / fy;
  gaussianBlur(small, sigmaX, sigmaY);
  return enlargedBilinear(small, size);
}

}  // namespace tovalen::image
