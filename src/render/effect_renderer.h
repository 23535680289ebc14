// Procedural effects (snow, petals, rain, lightning, bursts, dust, fireflies, ink wash, paper
// grain, light leaks, fog): a pure function of the payload, the clip-local time, the clip's
// length and the render size. All randomness comes from the payload's seed.
#pragma once

#include "model/effect_payload.h"
#include "render/frame_geometry.h"

#include <optional>

namespace tovalen::EffectRenderer {

/// The picture of PAYLOAD at ELAPSED seconds of a clip DURATION seconds long, covering the
/// WIDTH x HEIGHT frame; nothing when the effect draws nothing.
std::optional<LayerBitmap> render(const EffectPayload& payload, double elapsed, double duration, int width, int height);

}  // namespace tovalen::EffectRenderer
