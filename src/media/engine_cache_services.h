// Hooks the editor engine uses to reach the cache folder: where the recovery file lives, and the
// registry that keeps cache files a saved project still names out of the start-up clean-up.
#pragma once

#include "engine/engine_services.h"

namespace tovalen {

/// Sets SERVICES' cacheFolder and registerProjectMedia to the program's cache manager.
void installCacheServices(EngineServices& services);

}  // namespace tovalen
