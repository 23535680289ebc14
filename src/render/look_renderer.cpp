#include "render/look_renderer.h"

#include "platform/image/color_filters.h"
#include "platform/image/photo_effects.h"
#include "render/frame_picture.h"
#include "render/lut_entry.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tovalen::looks {

namespace {

using image::ColorAffine;
using image::Picture;

// The vignette's radius where a look leaves it unset.
constexpr double kDefaultVignetteRadius = 1.0;

// FACTOR x VALUE in single precision, or FACTOR alone when VALUE is 0.
float scaledOrFactor(float factor, float value) { return value == 0 ? factor : factor * value; }

// The model picture of SOURCE, scaled onto SOURCE's size; nothing when MODEL is absent, throws or
// gives nothing.
std::optional<QImage> modelPicture(const Stylizer& model, const QImage& source) {
  if (!model) return std::nullopt;
  std::optional<QImage> out;
  try {
    out = model(source);
  } catch (const std::exception&) {
    return std::nullopt;  // dropped for this frame; the next one asks again
  }
  if (!out || out->isNull()) return std::nullopt;
  QImage scaled = out->size() == source.size() ? *out : out->scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return scaled.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

ColorAffine colorControls(float saturation, float brightness, float contrast) {
  return ColorAffine::colorControls(saturation, brightness, contrast);
}

QImage comic(const QImage& s, const EditorTrack& t, const LookModels& models) {
  QImage c = modelPicture(models.colorCartoon, s).value_or(s);
  image::LineOverlayParameters lines;
  lines.noiseLevel = 0.07;
  lines.sharpness = 0.71;
  lines.edgeIntensity = 1.2;
  lines.threshold = std::max(0.35f + 0.3f * t.vignette, 0.01f);
  lines.contrast = 50;
  image::multiplyBlend(image::lineOverlay(s, lines), c);
  image::applyColorAffine(c, colorControls(scaledOrFactor(1.3f, t.saturation), t.brightness, t.contrast));
  return c;
}

QImage sketch(const QImage& s, const EditorTrack& t, const LookModels& models) {
  QImage m = modelPicture(models.anime, s).value_or(s);
  const ColorAffine controls = colorControls(1, t.brightness, scaledOrFactor(1.2f, t.contrast));
  image::applyColorAffine(m, controls.then(ColorAffine::colorMatrix({0.9f, 0, 0}, {0, 0.9f, 0}, {0, 0, 0.85f})));
  return m;
}

QImage manga(const QImage& s, const QPointF& centre, const EditorTrack& t, const LookModels& models) {
  QImage tone = modelPicture(models.anime, s).value_or(s);
  image::applyColorAffine(tone, colorControls(1, t.brightness, scaledOrFactor(1.5f, t.contrast)));
  const float h = std::max(t.saturation, 0.0f);
  QImage grey = s;
  image::applyColorAffine(grey, colorControls(0, 0.3f * h, 2 * h + 1));
  QImage dots = image::dotScreen(grey, centre, 0, 1.2);
  image::applyColorAffine(tone, colorControls(1, 0.5f, 2.0f));
  image::multiplyBlend(tone, dots);
  return dots;
}

// The steps of TRACK's look that work pixel by pixel, for the looks made only of such steps;
// nothing for the looks that work on the whole picture (the cartoon looks).
std::optional<image::ColorChain> pixelSteps(const EditorTrack& t) {
  using image::PhotoEffect;
  image::ColorChain chain;
  switch (t.style) {
    case TrackStyle::none: return chain;
    case TrackStyle::noir: return chain.cube(image::photoEffectCube(PhotoEffect::noir));
    case TrackStyle::chrome: return chain.cube(image::photoEffectCube(PhotoEffect::chrome));
    case TrackStyle::instant: return chain.cube(image::photoEffectCube(PhotoEffect::instant));
    case TrackStyle::fade: return chain.cube(image::photoEffectCube(PhotoEffect::fade));
    case TrackStyle::vivid:
      return chain.affine(colorControls(scaledOrFactor(1.4f, t.saturation), t.brightness, scaledOrFactor(1.15f, t.contrast)));
    case TrackStyle::cinematic:
      return chain.cube(image::photoEffectCube(PhotoEffect::process)).vignette(0.5, kDefaultVignetteRadius);
    case TrackStyle::vintage: return chain.affine(ColorAffine::sepia(0.6)).vignette(1.5, kDefaultVignetteRadius);
    case TrackStyle::custom:
      return chain.affine(colorControls(t.saturation, t.brightness, t.contrast))
          .temperatureAndTint({6500, 0}, {6500 - temperatureShift(t.temperature), double(t.tint)})
          .vignette(t.vignette, 2.0);
    case TrackStyle::comic:
    case TrackStyle::sketch:
    case TrackStyle::manga: return std::nullopt;
  }
  return std::nullopt;
}

// Runs TRACK's cartoon look on PIXELS, the layer's extent EXTENT rendered at AREA.
QImage cartoon(const QImage& pixels, const EditorTrack& t, const QRectF& extent, const QRect& area, const LookModels& models) {
  switch (t.style) {
    case TrackStyle::comic: return comic(pixels, t, models);
    case TrackStyle::sketch: return sketch(pixels, t, models);
    case TrackStyle::manga: {
      // The dot screen is centred on the layer's extent; pixel coordinates run down from AREA's top.
      const QPointF centre(extent.center().x() - area.x(), area.y() + area.height() - extent.center().y());
      return manga(pixels, centre, t, models);
    }
    default: return pixels;
  }
}

// True when TRACK's look changes a picture's colours (its grading values taken into account).
bool changesColour(const EditorTrack& t) {
  const std::optional<image::ColorChain> steps = pixelSteps(t);
  return !steps || !steps->isEmpty();
}

}  // namespace

std::optional<double> fadeOpacity(const EditorTrack& track, const MediaTime& time) {
  const double t = time.seconds() - track.startTimeInTimeline.seconds();
  if (t < track.fadeInDuration && track.fadeInDuration > 0) return t / track.fadeInDuration;
  const double r = track.endTimeInTimeline().seconds() - time.seconds();
  if (r < track.fadeOutDuration && track.fadeOutDuration > 0) return r / track.fadeOutDuration;
  return std::nullopt;
}

bool changesOnlyByTable(const EditorTrack& track, const MediaTime& time) {
  const std::optional<double> fade = fadeOpacity(track, time);
  return !(fade && *fade < 1) && !changesColour(track);
}

bool leavesPictureAsIs(const EditorTrack& track, const MediaTime& time) {
  return !track.lutURL && changesOnlyByTable(track, time);
}

double temperatureShift(float temperature) {
  const double k = temperature;
  return std::abs(k) > 10 ? k - 6500 : 3000 * k;
}

Picture applyLook(Picture picture, const EditorTrack& track, const MediaTime& time, const LUTEntry* table,
                  const LookModels& models) {
  const std::optional<double> fade = fadeOpacity(track, time);
  const auto finished = [&](Picture p) { return fade && *fade < 1 ? p.faded(*fade) : p; };
  const bool withTable = table && !table->cube().isNull();
  if (picture.isEmpty() || (!withTable && !changesColour(track))) return finished(std::move(picture));
  const QRectF extent = picture.extent();
  const QRect area = pixelArea(extent);
  if (area.isEmpty()) return finished(std::move(picture));
  // A look made of per-pixel steps runs with the table in one pass; on a single layer the pass
  // runs on the layer's rows as they are drawn, with no bitmap of the layer in between. The
  // cartoon looks work on the whole picture first; only the table follows them.
  std::optional<image::ColorChain> steps = pixelSteps(track);
  const bool perPixel = steps.has_value();
  if (!perPixel) steps.emplace();
  if (withTable) steps->cube(table->cube());
  const auto chain = std::make_shared<const image::ColorChain>(std::move(*steps));
  if (perPixel)
    if (std::optional<Picture> lazy = picture.withColorSteps(chain, area)) return finished(std::move(*lazy));
  QImage pixels = picture.renderedRegion(area);
  if (pixels.isNull()) return finished(std::move(picture));
  if (!perPixel) pixels = cartoon(pixels, track, extent, area, models);
  chain->run(pixels);
  return finished(pictureOfPixels(pixels, area.topLeft()));
}

}  // namespace tovalen::looks
