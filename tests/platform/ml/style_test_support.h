// Pictures and helpers shared by the style model tests.
#pragma once

#include "platform/ml/style_model.h"

#include <QColor>
#include <QImage>

#include <functional>
#include <thread>
#include <vector>

namespace tovalen::test {

/// A premultiplied RGBA8 picture of SIZE whose pixel (x, y) is PIXEL(x, y) (straight colour).
inline QImage pictureOf(QSize size, const std::function<QColor(int x, int y)>& pixel) {
  QImage image(size, QImage::Format_RGBA8888);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixelColor(x, y, pixel(x, y));
  return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

/// Stylizes PICTURES on THREADS threads at once, each thread going through all of them ROUNDS
/// times; true when every result equals the one MODEL gives for that picture called alone.
inline bool sameResultsWhenConcurrent(const ml::StyleModel& model, const std::vector<QImage>& pictures,
                                      int threads, int rounds) {
  std::vector<QImage> expected;
  for (const QImage& p : pictures) expected.push_back(model.stylize(p).value_or(QImage()));
  std::vector<int> mismatches(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < pictures.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t)) % pictures.size();
          if (model.stylize(pictures[k]).value_or(QImage()) != expected[k]) ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (int m : mismatches)
    if (m != 0) return false;
  return !expected.front().isNull();
}

}  // namespace tovalen::test
