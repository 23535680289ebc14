// The closed sets of choices a track carries, with their stored string forms.
//
// Every enumeration has a raw string value that is its stored form in the project document (and,
// for TrackStyle, its display name). Parsing accepts only an exact, case-sensitive raw value;
// callers choose their own fallback. JSON coding goes through EnumTraits (json_coding.h): a raw
// value that is not one of the cases fails to decode.
#pragma once

#include "model/enum_traits.h"
#include "model/json_coding_fwd.h"

#include <QSizeF>

namespace tovalen {

/// Where a video track sits on the canvas.
enum class LayoutPreference { fullScreen, split, pip, quad };

/// The look of a clip; the raw value is the name shown to the user.
enum class TrackStyle { none, noir, chrome, instant, fade, vivid, cinematic, vintage, comic, sketch, manga, custom };

/// The page-flip transition between adjacent image clips of one layer.
enum class ImageTransition { pageCurl, paperSlide };

/// How a still image fills its frame on the canvas.
enum class ImageFitMode { fit, fill, stretch, actualSize };

/// The six grading values of a look; the raw value is the track field's name.
enum class GradingValue { brightness, contrast, saturation, temperature, tint, vignette };

template <>
struct EnumTraits<LayoutPreference> {
  static constexpr std::array<std::pair<LayoutPreference, std::string_view>, 4> cases{{
      {LayoutPreference::fullScreen, "fullScreen"},
      {LayoutPreference::split, "split"},
      {LayoutPreference::pip, "pip"},
      {LayoutPreference::quad, "quad"},
  }};
};

template <>
struct EnumTraits<TrackStyle> {
  static constexpr std::array<std::pair<TrackStyle, std::string_view>, 12> cases{{
      {TrackStyle::none, "Normal"},
      {TrackStyle::noir, "B&W Noir"},
      {TrackStyle::chrome, "Chrome"},
      {TrackStyle::instant, "Instant"},
      {TrackStyle::fade, "Fade"},
      {TrackStyle::vivid, "Vivid"},
      {TrackStyle::cinematic, "Cinematic"},
      {TrackStyle::vintage, "Vintage"},
      {TrackStyle::comic, "Cartoon"},
      {TrackStyle::sketch, "Pencil Sketch"},
      {TrackStyle::manga, "Manga"},
      {TrackStyle::custom, "Custom"},
  }};
};

template <>
struct EnumTraits<ImageTransition> {
  static constexpr std::array<std::pair<ImageTransition, std::string_view>, 2> cases{{
      {ImageTransition::pageCurl, "pageCurl"},
      {ImageTransition::paperSlide, "paperSlide"},
  }};
};

template <>
struct EnumTraits<ImageFitMode> {
  static constexpr std::array<std::pair<ImageFitMode, std::string_view>, 4> cases{{
      {ImageFitMode::fit, "fit"},
      {ImageFitMode::fill, "fill"},
      {ImageFitMode::stretch, "stretch"},
      {ImageFitMode::actualSize, "actualSize"},
  }};
};

template <>
struct EnumTraits<GradingValue> {
  static constexpr std::array<std::pair<GradingValue, std::string_view>, 6> cases{{
      {GradingValue::brightness, "brightness"},
      {GradingValue::contrast, "contrast"},
      {GradingValue::saturation, "saturation"},
      {GradingValue::temperature, "temperature"},
      {GradingValue::tint, "tint"},
      {GradingValue::vignette, "vignette"},
  }};
};

/// Raw value of a layout ("fullScreen", "split", "pip", "quad").
inline QString rawValue(LayoutPreference v) { return rawValueString(v); }
/// Raw value of a look, which is also its display name ("Normal", "B&W Noir", ...).
inline QString rawValue(TrackStyle v) { return rawValueString(v); }
/// Raw value of a transition ("pageCurl", "paperSlide").
inline QString rawValue(ImageTransition v) { return rawValueString(v); }
/// Raw value of a fit mode ("fit", "fill", "stretch", "actualSize").
inline QString rawValue(ImageFitMode v) { return rawValueString(v); }

/// The image filter a look names ("" for none: no named filter applies).
QString ciFilterName(TrackStyle style);

/// Display name of a transition ("Page Curl (3D)", "Paper Slide (2D)").
QString displayName(ImageTransition transition);
/// Display name of a fit mode ("Fit", "Fill", "Stretch", "Actual Size").
QString displayName(ImageFitMode mode);

/// Size of an IMAGESIZE image on a CANVASSIZE canvas under MODE, as fractions of the canvas
/// width and height; (0.5, 0.5) when any dimension is not positive (NaN included).
QSizeF normalizedSize(ImageFitMode mode, QSizeF imageSize, QSizeF canvasSize);

/// The fit mode a new image overlay gets: actualSize when the image fits inside the canvas at its
/// own size (equal sizes included), otherwise fit.
ImageFitMode defaultMode(QSizeF imageSize, QSizeF canvasSize);

}  // namespace tovalen
