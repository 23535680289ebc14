#include "render/effect_renderer.h"

// Placeholder body until the effect renderer lands.
namespace tovalen::EffectRenderer {

std::optional<LayerBitmap> render(const EffectPayload&, double, double, int, int) { return std::nullopt; }

}  // namespace tovalen::EffectRenderer
