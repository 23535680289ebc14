// The hooks through which the editor engine reaches the cache folder's work above it: recording
// which cache files a saved project names, so the start-up clean-up keeps them, and the
// constant-frame-rate copies of problematic media. (The engine finds the cache folder itself,
// through AppPaths.)
#pragma once

#include "engine/engine_services.h"

namespace tovalen {

/// Sets SERVICES' registerProjectMedia to the program's cache manager and its mediaOptimizer to
/// the program's transcoder, writing copies into the cache folder.
void installCacheServices(EngineServices& services);

}  // namespace tovalen
