// The shape of the samples a video picture is stored in. A DVD stores a 16:9 picture as 720 x 576
// samples, each 64/45 as wide as it is tall; HDV stores 1920 x 1080 as 1440 x 1080 samples of 4:3.
// Shown, a picture keeps its height and its width is the stored width times the ratio, as ffmpeg
// scales it (`scale=iw*sar:ih`); a display matrix's turn then turns that shape. Decided once per
// track; every reader, size and analysis of the track takes it from here.
#pragma once

#include <QSize>

#include <cstdint>

namespace tovalen {

class SampleAspectRatio {
 public:
  /// Square samples: shown as stored.
  constexpr SampleAspectRatio() = default;
  /// NUM:DEN for a picture stored at STORED. Square when the file states none (0 or below in
  /// either) or one that would make a side of that picture shrink to nothing when shown, as
  /// FFmpeg's decoders ignore such ratios (1:1000 on a picture 720 wide, 1000:1 on one 576 high).
  static SampleAspectRatio of(int64_t num, int64_t den, QSize stored);

  constexpr int num() const { return num_; }  ///< width of a sample, in lowest terms
  constexpr int den() const { return den_; }  ///< height of a sample, in lowest terms
  constexpr bool isSquare() const { return num_ == den_; }

  /// The shown size of a picture stored at STORED, before any turn: the stored width times the
  /// ratio, rounded down as ffmpeg's scale filter does (at least 1, at most INT_MAX), the height
  /// as stored.
  QSize shownSize(QSize stored) const;

  constexpr bool operator==(const SampleAspectRatio&) const = default;

 private:
  int num_ = 1;
  int den_ = 1;
};

}  // namespace tovalen
