// The cartoon models of the looks. None is made yet: the looks that use one run without it.
#include "render/nolt_video_compositor.h"

namespace tovalen {

std::shared_ptr<const ml::StyleModel> NoltVideoCompositor::animeGANModel() { return nullptr; }

std::shared_ptr<const ml::StyleModel> NoltVideoCompositor::colorCartoonGANModel() { return nullptr; }

}  // namespace tovalen
