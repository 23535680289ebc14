// DiffusionPipeline: an on-device text-to-image model (text encoder, denoising network, image
// decoder) loaded from a model folder. The image generator only sees this interface; the runtime
// behind it stays out of every other header.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tovalen::ml {

/// What one generation asks for.
struct DiffusionSettings {
  QString prompt;
  QString negativePrompt;  ///< may be empty
  int stepCount = 20;      ///< denoising steps
  float guidanceScale = 7.5f;
  std::uint32_t seed = 1;  ///< never 0: the caller draws a seed for "random"
  int imageCount = 1;
};

/// Told after each denoising step (STEP counts from 1 to STEPCOUNT, afresh for each image of a
/// run); returns false to stop the generation before the next step.
using DiffusionProgress = std::function<bool(int step, int stepCount)>;

class DiffusionPipeline {
 public:
  virtual ~DiffusionPipeline() = default;

  /// True for the larger model family (two text encoders, size conditioning).
  virtual bool isXL() const = 0;

  /// Generates SETTINGS.imageCount images on the calling thread. Returns them, or an empty list
  /// when PROGRESS stopped the run (ERROR left empty) or the run failed (ERROR set). One call at a
  /// time per pipeline.
  virtual QList<QImage> generate(const DiffusionSettings& settings, const DiffusionProgress& progress,
                                 QString* error) = 0;
};

/// Loads the pipeline whose parts lie in FOLDER (a model variant's folder); XL selects the larger
/// family. Null with ERROR set when the folder holds no model this program can run.
std::unique_ptr<DiffusionPipeline> loadDiffusionPipeline(const QString& folder, bool xl, QString* error);

}  // namespace tovalen::ml
