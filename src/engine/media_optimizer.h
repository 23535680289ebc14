// What the engine's imports ask of the media layer above it: the analysis of a clip's file for
// irregular timing and the constant-frame-rate copy that replaces it. The program hands the engine
// one built on VFRTranscoder and the cache folder; a headless engine without one imports without
// the optimisation.
#pragma once

#include "core/media_error.h"

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovalen {

class Asset;

class MediaOptimizer {
 public:
  /// What the analysis of a file found.
  struct Profile {
    bool requiresOptimization = false;  ///< variable frame rate, audio drift or an extreme timescale
    int64_t projectedSizeBytes = 0;     ///< projected size of the constant-frame-rate copy
  };

  virtual ~MediaOptimizer();
  /// Analyses ASSET off the main thread (never fails); DONE runs on the main thread while CONTEXT lives.
  virtual void analyze(std::shared_ptr<Asset> asset, QObject* context, std::function<void(Profile)> done) = 0;
  /// A new location for a copy, unused so far.
  virtual QUrl newCopyURL() = 0;
  /// Writes the copy of SOURCE to DESTINATION off the main thread; DONE runs on the main thread
  /// while CONTEXT lives, with nothing once the whole copy is there, else the error.
  virtual void transcode(QUrl source, QUrl destination, QObject* context,
                         std::function<void(std::optional<MediaError>)> done) = 0;
};

}  // namespace tovalen
