// The style networks that ship inside the program, as Qt resources under ":/models". Each is
// checked against the SHA-256 recorded when the program was built; networks are never read from
// anywhere else (no user folder, environment or network), so what runs is what was built in.
#pragma once

#include "platform/ml/style_model.h"

#include <QString>

#include <memory>

namespace tovalen::ml {

/// The networks the program may ship.
enum class BundledModel {
  animeGAN,         ///< ":/models/AnimeGAN.onnx"
  colorCartoonGAN,  ///< ":/models/ColorCartoonGAN.onnx"
};

/// The resource path of WHICH.
QString bundledModelPath(BundledModel which);

/// The network WHICH as built into the program; null when none ships, its bytes do not match the
/// recorded digest, or it does not load.
std::shared_ptr<const StyleModel> loadBundledModel(BundledModel which);

}  // namespace tovalen::ml
