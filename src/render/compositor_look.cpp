// NoltVideoCompositor::applyLook: a layer's fades, look, grading and lookup table, with the
// compositor's tables and the process's cartoon models (look_renderer.h).
#include "render/look_renderer.h"
#include "render/nolt_video_compositor.h"

#include "platform/ml/style_model.h"

namespace tovalen {

namespace {

// MODEL's stylize as a function; empty when there is no model.
looks::Stylizer stylizerOf(std::shared_ptr<const ml::StyleModel> model) {
  if (!model) return {};
  return [model = std::move(model)](const QImage& source) { return model->stylize(source); };
}

}  // namespace

image::Picture NoltVideoCompositor::applyLook(image::Picture picture, const EditorTrack& track, const MediaTime& time) const {
  const std::shared_ptr<const LUTEntry> table = track.lutURL ? cachedLookupTable(*track.lutURL, lutCache, lutFailures) : nullptr;
  // The models are made on first use: only a look that uses one asks for it.
  looks::LookModels models;
  if (track.style == TrackStyle::comic) models.colorCartoon = stylizerOf(colorCartoonGANModel());
  if (track.style == TrackStyle::sketch || track.style == TrackStyle::manga) models.anime = stylizerOf(animeGANModel());
  return looks::applyLook(std::move(picture), track, time, table.get(), models);
}

}  // namespace tovalen
