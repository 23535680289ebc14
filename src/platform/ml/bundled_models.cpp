#include "platform/ml/bundled_models.h"

#include "platform/ml/onnx_style_model.h"

#include <QFile>

// Written when the build is configured: the SHA-256 of each network under resources/models, or
// "" for one that does not ship.
#include "bundled_model_digests.h"

namespace tovalen::ml {

namespace {

std::string_view recordedDigest(BundledModel which) {
  switch (which) {
    case BundledModel::animeGAN: return kAnimeGANDigest;
    case BundledModel::colorCartoonGAN: return kColorCartoonGANDigest;
  }
  return {};
}

}  // namespace

QString bundledModelPath(BundledModel which) {
  switch (which) {
    case BundledModel::animeGAN: return QStringLiteral(":/models/AnimeGAN.onnx");
    case BundledModel::colorCartoonGAN: return QStringLiteral(":/models/ColorCartoonGAN.onnx");
  }
  return {};
}

std::shared_ptr<const StyleModel> loadBundledModel(BundledModel which) {
  const std::string_view digest = recordedDigest(which);
  if (digest.empty()) return nullptr;
  QFile file(bundledModelPath(which));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  return OnnxStyleModel::load(file.readAll(), digest);
}

}  // namespace tovalen::ml
