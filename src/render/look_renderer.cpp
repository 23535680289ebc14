#include "render/look_renderer.h"

#include "platform/image/color_filters.h"
#include "platform/image/photo_effects.h"
#include "render/lut_entry.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tovalen::looks {

namespace {

using image::ColorAffine;
using image::Picture;

// A layer wider or taller than this is left without its look and table (no frame is larger).
constexpr int kMaxSide = 16384;

// The vignette's radius where a look leaves it unset.
constexpr double kDefaultVignetteRadius = 1.0;

// FACTOR x VALUE in single precision, or FACTOR alone when VALUE is 0.
float scaledOrFactor(float factor, float value) { return value == 0 ? factor : factor * value; }

// The whole output pixels whose centres lie in EXTENT (frame coordinates): x, y its lower-left corner.
QRect pixelArea(const QRectF& extent) {
  if (extent.isEmpty() || !std::isfinite(extent.left() + extent.right() + extent.top() + extent.bottom())) return {};
  const auto first = [](double edge) { return std::ceil(edge - 0.5); };
  const double x0 = first(extent.left()), x1 = first(extent.right());
  const double y0 = first(extent.top()), y1 = first(extent.bottom());  // top(): the lowest y
  if (x1 - x0 < 1 || y1 - y0 < 1 || x1 - x0 > kMaxSide || y1 - y0 > kMaxSide || std::abs(x0) > 1e7 || std::abs(y0) > 1e7)
    return {};
  return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

// PIXELS (premultiplied RGBA8) as a picture whose lower-left corner is at the frame point CORNER.
Picture pictureOfPixels(const QImage& pixels, const QPoint& corner) {
  bool opaque = true;
  for (int y = 0; y < pixels.height() && opaque; ++y) {
    const uint8_t* p = pixels.constScanLine(y);
    for (int x = 0; x < pixels.width(); ++x)
      if (p[4 * x + 3] != 255) {
        opaque = false;
        break;
      }
  }
  auto keep = std::make_shared<const QImage>(pixels);
  return Picture::fromRgba(keep->constBits(), keep->width(), keep->height(), int(keep->bytesPerLine()), opaque, keep)
      .transformed(QTransform::fromTranslate(corner.x(), corner.y()));
}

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

// Runs TRACK's look on PIXELS, the layer's extent EXTENT rendered at AREA.
void runLook(QImage& pixels, const EditorTrack& t, const QRectF& extent, const QRect& area, const LookModels& models) {
  using image::PhotoEffect;
  switch (t.style) {
    case TrackStyle::none: return;
    case TrackStyle::noir: return image::applyColorCube(pixels, image::photoEffectCube(PhotoEffect::noir));
    case TrackStyle::chrome: return image::applyColorCube(pixels, image::photoEffectCube(PhotoEffect::chrome));
    case TrackStyle::instant: return image::applyColorCube(pixels, image::photoEffectCube(PhotoEffect::instant));
    case TrackStyle::fade: return image::applyColorCube(pixels, image::photoEffectCube(PhotoEffect::fade));
    case TrackStyle::vivid:
      return image::applyColorAffine(
          pixels, colorControls(scaledOrFactor(1.4f, t.saturation), t.brightness, scaledOrFactor(1.15f, t.contrast)));
    case TrackStyle::cinematic:
      image::applyColorCube(pixels, image::photoEffectCube(PhotoEffect::process));
      return image::applyVignette(pixels, 0.5, kDefaultVignetteRadius);
    case TrackStyle::vintage:
      image::applyColorAffine(pixels, ColorAffine::sepia(0.6));
      return image::applyVignette(pixels, 1.5, kDefaultVignetteRadius);
    case TrackStyle::comic: pixels = comic(pixels, t, models); return;
    case TrackStyle::sketch: pixels = sketch(pixels, t, models); return;
    case TrackStyle::manga: {
      // The dot screen is centred on the layer's extent; pixel coordinates run down from AREA's top.
      const QPointF centre(extent.center().x() - area.x(), area.y() + area.height() - extent.center().y());
      pixels = manga(pixels, centre, t, models);
      return;
    }
    case TrackStyle::custom:
      image::applyColorAffine(pixels, colorControls(t.saturation, t.brightness, t.contrast));
      image::applyTemperatureAndTint(pixels, {6500, 0}, {6500 - temperatureShift(t.temperature), double(t.tint)});
      return image::applyVignette(pixels, t.vignette, 2.0);
  }
}

}  // namespace

std::optional<double> fadeOpacity(const EditorTrack& track, const MediaTime& time) {
  const double t = time.seconds() - track.startTimeInTimeline.seconds();
  if (t < track.fadeInDuration && track.fadeInDuration > 0) return t / track.fadeInDuration;
  const double r = track.endTimeInTimeline().seconds() - time.seconds();
  if (r < track.fadeOutDuration && track.fadeOutDuration > 0) return r / track.fadeOutDuration;
  return std::nullopt;
}

double temperatureShift(float temperature) {
  const double k = temperature;
  return std::abs(k) > 10 ? k - 6500 : 3000 * k;
}

bool changesColour(const EditorTrack& t) {
  switch (t.style) {
    case TrackStyle::none: return false;
    case TrackStyle::vivid:
      return !colorControls(scaledOrFactor(1.4f, t.saturation), t.brightness, scaledOrFactor(1.15f, t.contrast)).isIdentity();
    case TrackStyle::custom:
      return !colorControls(t.saturation, t.brightness, t.contrast).isIdentity() || temperatureShift(t.temperature) != 0 ||
             t.tint != 0 || t.vignette != 0;
    default: return true;
  }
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
  QImage pixels = picture.renderedRegion(area);
  if (pixels.isNull()) return finished(std::move(picture));
  runLook(pixels, track, extent, area, models);
  if (withTable) image::applyColorCube(pixels, table->cube());
  return finished(pictureOfPixels(pixels, area.topLeft()));
}

}  // namespace tovalen::looks
