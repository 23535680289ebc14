// The finish of a layer: its opacity fades, its look with the grading values, and its colour
// lookup table, in that order (the compositor's applyLook).
//
// A layer with neither look nor table stays a lazy picture (a fade only lowers its opacity).
// Otherwise the layer's extent is rendered to pixels once, every step of the chain transforms
// those pixels (colour kernels of platform/image on unpremultiplied colour, so clear pixels stay
// clear), and the result is wrapped back as a picture at the same place. The fade is applied
// last, as the picture's opacity: it scales alpha only, which the colour steps do not read.
//
// The looks, on the source picture S (the layer after its fade):
//   noir, chrome, instant, fade   a fixed table of their own (platform/image/photo_effects.h)
//   vivid      colour controls: saturation 1.4 s (1.4 when s is 0), contrast 1.15 c (1.15 when
//              c is 0), brightness b
//   cinematic  the process table, then a vignette of 0.5
//   vintage    sepia 0.6, then a vignette of 1.5
//   custom     colour controls (s, b, c as they are), temperature and tint from a neutral of
//              (6500 K, 0) to (6500 - shift, tint), a vignette of the track's strength at radius 2
//   comic      the colour-cartoon model's picture of S (or S), lines of S multiplied over it,
//              then colour controls (saturation 1.3 s or 1.3, b, c)
//   sketch     the anime model's picture of S (or S), colour controls (b, contrast 1.2 c or
//              1.2), then a colour matrix (0.9, 0.9, 0.85)
//   manga      the anime model's picture (or S) with colour controls (b, contrast 1.5 c or
//              1.5) brightened and hardened, multiplied over a dot screen of a grey, hardened S
// Products of grading values with fixed factors are formed in single precision; the vignette's
// radius is 1 unless given. A model that is absent, throws or returns nothing skips its step.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"
#include "platform/image/picture.h"

#include <functional>
#include <memory>
#include <optional>

class QImage;

namespace tovalen {

class LUTEntry;

namespace looks {

/// A picture-to-picture stylizer: the stylized picture of its argument at any size, or nothing.
using Stylizer = std::function<std::optional<QImage>(const QImage&)>;

/// The cartoon models a look may use; an empty one is absent.
struct LookModels {
  Stylizer colorCartoon;  ///< the comic look's model
  Stylizer anime;         ///< the sketch and manga looks' model
};

/// The opacity of TRACK's fades at TIME: the fade-in's when TIME is inside it, else the
/// fade-out's; nothing when neither applies (strict comparisons; the fade-in wins where both do).
std::optional<double> fadeOpacity(const EditorTrack& track, const MediaTime& time);

/// The temperature shift of the custom look: TEMPERATURE - 6500 when |TEMPERATURE| > 10 (kelvin),
/// else 3000 x TEMPERATURE (in units of 3000 K), in double precision.
double temperatureShift(float temperature);

/// True when applyLook gives any picture back as it is for TRACK at TIME: no fade below full
/// opacity, no colour change and no lookup table named.
bool leavesPictureAsIs(const EditorTrack& track, const MediaTime& time);
/// True when applyLook does nothing to TRACK's pictures at TIME but apply its lookup table, if it
/// names one: no fade below full opacity and no look or grading.
bool changesOnlyByTable(const EditorTrack& track, const MediaTime& time);

/// PICTURE finished for TRACK at TIME: fade, look with grading, then TABLE (null: none). MODELS
/// are asked only by the looks that use them.
image::Picture applyLook(image::Picture picture, const EditorTrack& track, const MediaTime& time,
                         const LUTEntry* table, const LookModels& models);

}  // namespace looks
}  // namespace tovalen
