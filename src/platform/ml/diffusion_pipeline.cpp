#include "diffusion_pipeline.h"

namespace tovalen::ml {

std::unique_ptr<DiffusionPipeline> loadDiffusionPipeline(const QString& folder, bool xl, QString* error) {
  Q_UNUSED(folder);
  Q_UNUSED(xl);
  if (error) *error = QStringLiteral("On-device image generation is not supported on this system.");
  return nullptr;
}

}  // namespace tovalen::ml
