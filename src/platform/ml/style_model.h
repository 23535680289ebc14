// StyleModel: a picture-to-picture stylizer behind the cartoon looks (one picture in, one
// picture out). The program ships either an ONNX network run through OpenCV DNN or, where no
// network ships, a classical stylizer; the looks only see this interface.
#pragma once

#include <QImage>

#include <optional>

namespace tovalen::ml {

class StyleModel {
 public:
  virtual ~StyleModel() = default;
  /// The stylized picture of SOURCE (premultiplied RGBA8, any size) at the model's own output
  /// size (the caller scales it back onto the source's extent); nothing when this picture failed.
  /// Safe to call from several threads at once.
  virtual std::optional<QImage> stylize(const QImage& source) const = 0;
};

}  // namespace tovalen::ml
