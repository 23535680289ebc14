#include "platform/ml/classical_stylizer.h"

#include "platform/ml/style_pixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace tovalen::ml {

namespace {

// Smoothing: a few small bilateral passes flatten texture and noise much like one wide pass but
// at a fraction of its cost, and keep the edges between areas.
constexpr int kSmoothingPasses = 3;
constexpr int kSmoothingDiameter = 5;
constexpr double kSmoothingColourSigma = 30.0;
constexpr double kSmoothingSpaceSigma = 5.0;

// Quantisation: brightness falls into a few even bands and the two colour-difference channels
// into coarser steps; quantising brightness apart from colour keeps each area's hue.
constexpr int kLumaBands = 6;
constexpr int kChromaStep = 16;

// Lines: an edge darkens the colour by up to kLineStrength once the gradient passes
// kEdgeThreshold, fully kEdgeRamp later (gradient units: |dx| + |dy| of a 3x3 Sobel on one 8-bit
// channel, so a step of 30 between two flat areas measures 120).
constexpr int kEdgeThreshold = 120;
constexpr int kEdgeRamp = 160;
constexpr double kLineStrength = 0.85;

cv::Mat bandTable(int bands) {
  cv::Mat table(1, 256, CV_8UC1);
  const double width = 256.0 / bands;
  for (int v = 0; v < 256; ++v) {
    const int band = std::min(bands - 1, static_cast<int>(v / width));
    // Each band shows its middle value; the outer bands reach black and white.
    const double level = bands == 1 ? 127.5 : band * 255.0 / (bands - 1);
    table.at<uchar>(v) = cv::saturate_cast<uchar>(level);
  }
  return table;
}

cv::Mat stepTable(int step) {
  cv::Mat table(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) table.at<uchar>(v) = cv::saturate_cast<uchar>((v + step / 2) / step * step);
  return table;
}

cv::Mat lineTable() {
  cv::Mat table(1, 256, CV_8UC1);
  for (int g = 0; g < 256; ++g) {
    const double edge = std::clamp((g * 2.0 - kEdgeThreshold) / kEdgeRamp, 0.0, 1.0);
    table.at<uchar>(g) = cv::saturate_cast<uchar>(255.0 * (1.0 - kLineStrength * edge));
  }
  return table;
}

// The colour-flattening table for the three channels of a YCrCb picture.
const cv::Mat& quantiseTable() {
  static const cv::Mat table = [] {
    cv::Mat planes[3] = {bandTable(kLumaBands), stepTable(kChromaStep), stepTable(kChromaStep)};
    cv::Mat merged;
    cv::merge(planes, 3, merged);
    return merged;
  }();
  return table;
}

}  // namespace

QSize ClassicalStylizer::workingSize(QSize size) {
  const int longest = std::max(size.width(), size.height());
  if (longest <= kWorkingSide) return size;
  const double scale = static_cast<double>(kWorkingSide) / longest;
  return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
          std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
}

std::optional<QImage> ClassicalStylizer::stylize(const QImage& source) const {
  if (source.isNull() || source.width() < 1 || source.height() < 1) return std::nullopt;
  static const cv::Mat lines = lineTable();

  StraightPixels pixels = scaledStraightPixels(source, workingSize(source.size()));

  cv::Mat smooth = pixels.rgb, scratch;
  for (int pass = 0; pass < kSmoothingPasses; ++pass) {
    cv::bilateralFilter(smooth, scratch, kSmoothingDiameter, kSmoothingColourSigma, kSmoothingSpaceSigma,
                        cv::BORDER_REPLICATE);
    std::swap(smooth, scratch);
  }

  // Lines follow the smoothed picture, where texture is gone but the outlines of areas are not;
  // the strongest channel decides, so areas of equal brightness but different hue are outlined.
  cv::Mat dx, dy, gradient, darkening;
  cv::Sobel(smooth, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(smooth, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::convertScaleAbs(dx, dx, 0.5);
  cv::convertScaleAbs(dy, dy, 0.5);
  cv::add(dx, dy, gradient);
  cv::Mat channels[3];
  cv::split(gradient, channels);
  cv::max(channels[0], channels[1], gradient);
  cv::max(gradient, channels[2], gradient);
  cv::LUT(gradient, lines, darkening);

  cv::Mat ycrcb, flat;
  cv::cvtColor(smooth, ycrcb, cv::COLOR_RGB2YCrCb);
  cv::LUT(ycrcb, quantiseTable(), ycrcb);
  cv::cvtColor(ycrcb, flat, cv::COLOR_YCrCb2RGB);
  cv::Mat darkening3;
  cv::cvtColor(darkening, darkening3, cv::COLOR_GRAY2RGB);
  cv::multiply(flat, darkening3, flat, 1.0 / 255.0);

  QImage out = joinPremultiplied(flat, pixels.alpha);
  if (out.isNull()) return std::nullopt;
  return out;
}

}  // namespace tovalen::ml
