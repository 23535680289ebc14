// ClassicalStylizer: the cartoon stylizer the program uses where no network ships. It smooths the
// picture while keeping its edges, flattens the colour into a few bands and draws soft dark lines
// along strong edges, all at a reduced size so that it keeps up with playback.
#pragma once

#include "platform/ml/style_model.h"

#include <QSize>

namespace tovalen::ml {

class ClassicalStylizer : public StyleModel {
 public:
  /// The longest side the stylizer works at; larger pictures are scaled down to it first.
  static constexpr int kWorkingSide = 640;

  /// The size the stylizer works at for a source of SIZE: SIZE scaled down (never up) so that its
  /// longest side is at most kWorkingSide, each side at least 1.
  static QSize workingSize(QSize size);

  /// The stylized picture at workingSize(source.size()), with the source's coverage; nothing for
  /// a null or empty source. Keeps no state, so any number of threads may call it at once.
  std::optional<QImage> stylize(const QImage& source) const override;
};

}  // namespace tovalen::ml
