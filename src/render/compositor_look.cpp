// NoltVideoCompositor::applyLook: a layer's fades, look, grading and lookup table, with the
// compositor's tables and the process's cartoon models (look_renderer.h); and the table of a clip
// that is the whole frame, applied to its YUV planes (finishWholeFrame).
#include "render/look_renderer.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "render/yuv_lookup_table.h"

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

std::optional<Frame> NoltVideoCompositor::finishWholeFrame(const VideoCompositionInstruction& base, const MediaTime&,
                                                          const Frame& source) const {
  const auto* instruction = dynamic_cast<const NoltVideoInstruction*>(&base);
  if (!instruction || instruction->videoTracks.size() != 1) return source;
  const EditorTrack& track = instruction->videoTracks.front();
  const std::shared_ptr<const LUTEntry> table = track.lutURL ? cachedLookupTable(*track.lutURL, lutCache, lutFailures) : nullptr;
  if (!table || table->cube().isNull()) return source;
  // What the writer declares of the pictures it encodes.
  const ColorDescription output{ColorDescription::Matrix::BT709, false};
  return withLookupTable(source, *table, output);
}

}  // namespace tovalen
