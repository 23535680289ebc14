// OnnxStyleModel: a picture-to-picture network in ONNX form, run on the CPU through OpenCV DNN.
//
// The network takes one picture as a [1, 3, H, W] tensor of straight RGB in 0..1 and returns one
// as [1, 3, H', W'] in the same form (values outside 0..1 are clipped). The source is stretched
// to H x W, the network's declared input size (each side on its own, nothing cropped); a network
// that leaves its size open gets the source scaled to fit kOpenSide, each side a multiple of 8.
// The output keeps the source's coverage.
//
// A network is accepted only when its bytes have the expected SHA-256 and it turns a picture into
// a picture once on loading. An OpenCV network may run one forward pass at a time, so the model
// keeps one network per concurrent call: calls take an idle one or read a new one from the bytes.
#pragma once

#include "platform/ml/style_model.h"

#include <QByteArray>
#include <QSize>

#include <memory>
#include <string_view>

namespace tovalen::ml {

class OnnxStyleModel : public StyleModel {
 public:
  /// The longest side a picture is given to a network whose input size is left open.
  static constexpr int kOpenSide = 512;

  /// The network in BYTES, when their SHA-256 is EXPECTEDDIGEST (lower-case hex; an empty digest
  /// matches nothing) and OpenCV reads them as a picture-to-picture network; null otherwise.
  static std::shared_ptr<const OnnxStyleModel> load(const QByteArray& bytes, std::string_view expectedDigest);

  /// The network's declared input size; empty when it is left open.
  QSize inputSize() const;

  /// The network's output for SOURCE; nothing for a null source or when the pass failed.
  std::optional<QImage> stylize(const QImage& source) const override;

  ~OnnxStyleModel() override;

 private:
  struct Networks;
  explicit OnnxStyleModel(std::unique_ptr<Networks> networks);
  std::unique_ptr<Networks> networks_;
};

}  // namespace tovalen::ml
