// The cartoon models of the looks. Each is the network the program ships for it when that one
// loads; otherwise the classical stylizer stands in (after one warning line per process), so the
// looks always get a stylized picture.
#include "platform/ml/bundled_models.h"
#include "platform/ml/classical_stylizer.h"
#include "platform/system/console_log.h"
#include "render/nolt_video_compositor.h"

namespace tovalen {

namespace {

std::shared_ptr<const ml::StyleModel> makeModel(ml::BundledModel which, const char* warning) {
  if (auto network = ml::loadBundledModel(which)) return network;
  ConsoleLog::line(QString::fromUtf8(warning));
  return std::make_shared<ml::ClassicalStylizer>();
}

}  // namespace

// Function statics: made once, by the first caller, while concurrent first callers wait.
std::shared_ptr<const ml::StyleModel> NoltVideoCompositor::animeGANModel() {
  static const std::shared_ptr<const ml::StyleModel> model =
      makeModel(ml::BundledModel::animeGAN, "⚠️ Engine: AI model not found or failed to load.");
  return model;
}

std::shared_ptr<const ml::StyleModel> NoltVideoCompositor::colorCartoonGANModel() {
  static const std::shared_ptr<const ml::StyleModel> model =
      makeModel(ml::BundledModel::colorCartoonGAN, "⚠️ Engine: Cartoon AI model not found or failed to load.");
  return model;
}

}  // namespace tovalen
