/*
 * Converts between Qt's premultiplied RGBA images and the separate straight colour and alpha
 * planes a style network works with. scaledStraightPixels() prepares the network's input, and
 * joinPremultiplied() puts the saved alpha back onto its output. Colour is divided by alpha on the
 * way in and multiplied by it on the way out.
 */
#include "platform/ml/style_pixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tovalen::ml {

StraightPixels scaledStraightPixels(const QImage& source, QSize size) {
  // Scaling works on premultiplied pixels, so the colour of transparent pixels never bleeds into
  // their neighbours; the colour is made straight only at the (smaller) working size.
  const QImage premultiplied = source.format() == QImage::Format_RGBA8888_Premultiplied
                                   ? source
                                   : source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  // Wraps the image's memory without copying, so premultiplied must outlive this matrix and also
  // scaled, which may share it below.
  const cv::Mat whole(premultiplied.height(), premultiplied.width(), CV_8UC4,
                      const_cast<uchar*>(premultiplied.constBits()), static_cast<size_t>(premultiplied.bytesPerLine()));
  cv::Mat scaled;
  // Area averaging is used only when neither side grows; one growing side selects linear.
  const bool shrinking = size.width() <= whole.cols && size.height() <= whole.rows;
  if (size.width() == whole.cols && size.height() == whole.rows) {
    scaled = whole;
  } else {
    cv::resize(whole, scaled, cv::Size(size.width(), size.height()), 0, 0,
               shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  }

  StraightPixels out{cv::Mat(scaled.rows, scaled.cols, CV_8UC3), cv::Mat(scaled.rows, scaled.cols, CV_8UC1)};
  for (int y = 0; y < scaled.rows; ++y) {
    const uchar* in = scaled.ptr<uchar>(y);
    uchar* rgb = out.rgb.ptr<uchar>(y);
    uchar* alpha = out.alpha.ptr<uchar>(y);
    for (int x = 0; x < scaled.cols; ++x, in += 4, rgb += 3) {
      // Rounded division: 64 at alpha 128 becomes (16320 + 64) / 128 = 128. The cap holds colour
      // that exceeds its alpha, and alpha 0 gives black instead of dividing by zero.
      const int a = in[3];
      alpha[x] = static_cast<uchar>(a);
      for (int c = 0; c < 3; ++c)
        rgb[c] = a == 0 ? 0 : static_cast<uchar>(std::min(255, (in[c] * 255 + a / 2) / a));
    }
  }
  return out;
}

QImage joinPremultiplied(const cv::Mat& rgb, const cv::Mat& alpha) {
  cv::Mat coverage = alpha;
  // The network's output size may differ from its input's, so coverage is stretched to match;
  // resize allocates a new buffer and leaves the caller's alpha alone.
  if (alpha.size() != rgb.size()) cv::resize(alpha, coverage, rgb.size(), 0, 0, cv::INTER_LINEAR);
  QImage out(rgb.cols, rgb.rows, QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  for (int y = 0; y < rgb.rows; ++y) {
    const uchar* in = rgb.ptr<uchar>(y);
    const uchar* a = coverage.ptr<uchar>(y);
    uchar* line = out.scanLine(y);
    for (int x = 0; x < rgb.cols; ++x, in += 3, line += 4) {
      const int cover = a[x];
      // Adding 127 rounds to nearest: 128 at cover 128 gives 16511 / 255 = 64.
      for (int c = 0; c < 3; ++c) line[c] = static_cast<uchar>((in[c] * cover + 127) / 255);
      line[3] = static_cast<uchar>(cover);
    }
  }
  return out;
}

}  // namespace tovalen::ml
