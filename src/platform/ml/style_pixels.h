// The pixel work both stylizers share: the source taken as premultiplied RGBA, scaled to the size
// a stylizer works at, split into straight colour and coverage, and the stylized colour joined
// with that coverage again.
//
// Stylizers change colour only: the source's coverage is carried over to their output, so a
// fading or partly transparent layer stays as transparent as it was.
#pragma once

#include <QImage>
#include <QSize>

#include <opencv2/core.hpp>

namespace tovalen::ml {

/// A picture's straight (not premultiplied) colour and its coverage at one size.
struct StraightPixels {
  cv::Mat rgb;    ///< CV_8UC3, red first
  cv::Mat alpha;  ///< CV_8UC1
};

/// SOURCE scaled to SIZE (each side stretched on its own, area-averaged when shrinking), as
/// straight colour and coverage; SOURCE must not be null and SIZE must not be empty.
StraightPixels scaledStraightPixels(const QImage& source, QSize size);

/// The premultiplied RGBA8 picture of straight colour RGB (CV_8UC3, red first) with coverage
/// ALPHA, which is scaled to RGB's size first when the sizes differ.
QImage joinPremultiplied(const cv::Mat& rgb, const cv::Mat& alpha);

}  // namespace tovalen::ml
