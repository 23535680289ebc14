/*
 * Turns a picture into a small grid of floats in three stages: Qt shrinks and greys it, OpenCV
 * computes the saliency, and the result is divided by its peak and copied into a plain vector.
 * Unusable input and OpenCV exceptions come back as errors, while a picture with nothing salient
 * comes back as an empty optional, so a caller has two layers to check.
 */
#include "platform/vision/saliency_heat_map.h"

#include "platform/vision/vision_detectors.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include <cstring>

namespace tovalen::vision {

namespace {
MediaError heatMapError(const QString& text) { return MediaError{kErrorDomain, 1, text}; }
}  // namespace

MediaResult<std::optional<SaliencyHeatMap>> saliencyHeatMap(const QImage& picture) {
  if (picture.isNull()) return heatMapError(QStringLiteral("The picture is empty."));
  try {
    // Reduce first in Qt (one smooth pass straight to 64 x 64), so a huge frame is never copied
    // whole into OpenCV.
    const QImage grey = picture.convertToFormat(QImage::Format_RGBA8888)
                            .scaled(kSaliencyMapSide, kSaliencyMapSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) return heatMapError(QStringLiteral("Out of memory for the saliency map."));
    // The matrix borrows the pixels of grey instead of copying them, so grey has to outlive it.
    // The stride is passed because Qt may pad its rows.
    const cv::Mat small(grey.height(), grey.width(), CV_8U, const_cast<uchar*>(grey.constBits()),
                        size_t(grey.bytesPerLine()));
    // A flat picture draws the eye nowhere (its residual is rounding noise).
    cv::Scalar mean, deviation;
    cv::meanStdDev(small, mean, deviation);
    if (deviation[0] < 1.0) return std::optional<SaliencyHeatMap>();
    cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> saliency =
        cv::saliency::StaticSaliencySpectralResidual::create();
    saliency->setImageWidth(kSaliencyMapSide);
    saliency->setImageHeight(kSaliencyMapSide);
    cv::Mat salient;
    if (!saliency->computeSaliency(small, salient) || salient.empty())
      return heatMapError(QStringLiteral("The saliency of the picture could not be computed."));
    cv::Mat map;
    salient.convertTo(map, CV_32F);
    if (map.rows != kSaliencyMapSide || map.cols != kSaliencyMapSide)
      cv::resize(map, map, cv::Size(kSaliencyMapSide, kSaliencyMapSide), 0, 0, cv::INTER_LINEAR);
    double largest = 0;
    cv::minMaxLoc(map, nullptr, &largest);
    // An all-zero map stops here, before the division by its peak; the negated test would catch a
    // NaN too.
    if (!(largest > 0)) return std::optional<SaliencyHeatMap>();
    map /= largest;

    SaliencyHeatMap out;
    out.width = map.cols;
    out.height = map.rows;
    // Rows are packed without padding: 64 cells of 4 bytes make 256 bytes.
    out.bytesPerRow = int(sizeof(float)) * map.cols;
    out.cells.resize(size_t(map.cols) * size_t(map.rows));
    for (int y = 0; y < map.rows; ++y)
      std::memcpy(out.cells.data() + size_t(y) * size_t(map.cols), map.ptr<float>(y), sizeof(float) * size_t(map.cols));
    return std::optional<SaliencyHeatMap>(std::move(out));
  } catch (const std::exception& e) {
    return heatMapError(QStringLiteral("Saliency detection failed: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace tovalen::vision
