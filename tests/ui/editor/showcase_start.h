// What the editor's photographing showcases share: the output folder named by their one argument,
// the kit's animations off, and an engine's services on a manual clock with a temporary cache.
#pragma once

#include "engine/nolt_editor_engine.h"
#include "platform/system/clock.h"
#include "ui/kit/motion.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <optional>

namespace tovalen::test {

/// The folder named by the one argument of PROGRAM, made when missing, with the kit's animations
/// off; nothing (after a usage line) when the argument is missing or the folder cannot be made.
inline std::optional<QDir> showcaseOutput(int argc, char** argv, const char* program) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", program);
    return std::nullopt;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) return std::nullopt;
  ButtonMotion::setAnimationsEnabled(false);
  return out;
}

/// Engine services on a manual clock, keeping their cache in CACHE.
inline EngineServices showcaseServices(const QTemporaryDir& cache) {
  EngineServices services;
  services.clock = std::make_shared<ManualClock>();
  services.cacheFolder = [&cache] { return cache.path(); };
  return services;
}

}  // namespace tovalen::test
