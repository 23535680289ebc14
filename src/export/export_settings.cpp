/*
 * Turns export choices into numbers: a pixel size for the picture and a whole frame rate. The
 * overloads that take an engine read its orientation or project frame rate at the moment of the
 * call and pass it on, so nothing is kept between calls.
 */
#include "export/export_settings.h"

#include "engine/nolt_editor_engine.h"

namespace tovalen {

QSizeF renderSize(ExportSettings::Resolution resolution, bool portrait) {
  QSizeF landscape;
  switch (resolution) {
    case ExportSettings::Resolution::r4k: landscape = QSizeF(3840, 2160); break;
    case ExportSettings::Resolution::r720: landscape = QSizeF(1280, 720); break;
    // matchProject follows the project's orientation alone, so it shares the 1080p size.
    case ExportSettings::Resolution::matchProject:
    case ExportSettings::Resolution::r1080: landscape = QSizeF(1920, 1080); break;
  }
  // The table above is landscape; r720 in portrait swaps to 720×1280.
  return portrait ? landscape.transposed() : landscape;
}

QSizeF renderSize(ExportSettings::Resolution resolution, const NoltEditorEngine& engine) {
  return renderSize(resolution, engine.isPortraitMode());
}

int32_t framesPerSecond(ExportSettings::Framerate framerate, int32_t projectFPS) {
  switch (framerate) {
    case ExportSettings::Framerate::fps24: return 24;
    case ExportSettings::Framerate::fps30: return 30;
    case ExportSettings::Framerate::fps60: return 60;
    case ExportSettings::Framerate::matchProject: break;
  }
  return projectFPS > 0 ? projectFPS : 30;
}

int32_t framesPerSecond(ExportSettings::Framerate framerate, const NoltEditorEngine& engine) {
  return framesPerSecond(framerate, engine.projectFPS());
}

}  // namespace tovalen
