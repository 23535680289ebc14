// The hook through which the editor engine records which cache files a saved project names, so
// the start-up clean-up keeps them. (The engine finds the cache folder itself, through AppPaths.)
#pragma once

#include "engine/engine_services.h"

namespace tovalen {

/// Sets SERVICES' registerProjectMedia to the program's cache manager.
void installCacheServices(EngineServices& services);

}  // namespace tovalen
