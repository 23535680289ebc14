// ExportSettings: the parameters of one render (picture size, frame rate, video bit rate and
// container), and the rules that turn the symbolic choices into numbers.
//
// The three enumerations are closed string enumerations (model/enum_traits.h): each case's raw
// value is also the text the export sheet shows for it, and building one from a text accepts only
// an exact raw value ("4K (3840×2160)" with the multiplication sign U+00D7).
#pragma once

#include "model/enum_traits.h"

#include <QSizeF>

#include <cstdint>

namespace tovalen {

class NoltEditorEngine;

/// The parameters of one render; a default value holds the export sheet's first choices.
struct ExportSettings {
  enum class Resolution { matchProject, r4k, r1080, r720 };
  enum class Framerate { matchProject, fps24, fps30, fps60 };
  enum class FileType { video, audio };

  Resolution resolution = Resolution::matchProject;  ///< picture size choice
  Framerate framerate = Framerate::matchProject;     ///< frame rate choice
  double bitrateMbps = 20;                           ///< average video bit rate, 1 Mbps = 1,000,000 bit/s
  FileType fileType = FileType::video;               ///< MP4 with picture and sound, or M4A sound only
};

/// Output frame size of RESOLUTION on a portrait (9:16) canvas when PORTRAIT, else a 16:9 one.
QSizeF renderSize(ExportSettings::Resolution resolution, bool portrait);
/// Output frame size of RESOLUTION for ENGINE's orientation now.
QSizeF renderSize(ExportSettings::Resolution resolution, const NoltEditorEngine& engine);
/// Frames per second of FRAMERATE; "Match Project" is PROJECTFPS when above 0, else 30.
int32_t framesPerSecond(ExportSettings::Framerate framerate, int32_t projectFPS);
/// Frames per second of FRAMERATE for ENGINE's project frame rate now.
int32_t framesPerSecond(ExportSettings::Framerate framerate, const NoltEditorEngine& engine);

template <>
struct EnumTraits<ExportSettings::Resolution> {
  static constexpr std::array<std::pair<ExportSettings::Resolution, std::string_view>, 4> cases{{
      {ExportSettings::Resolution::matchProject, "Match Project"},
      {ExportSettings::Resolution::r4k, "4K (3840\u00D72160)"},
      {ExportSettings::Resolution::r1080, "1080p"},
      {ExportSettings::Resolution::r720, "720p"},
  }};
};

template <>
struct EnumTraits<ExportSettings::Framerate> {
  static constexpr std::array<std::pair<ExportSettings::Framerate, std::string_view>, 4> cases{{
      {ExportSettings::Framerate::matchProject, "Match Project"},
      {ExportSettings::Framerate::fps24, "24 fps"},
      {ExportSettings::Framerate::fps30, "30 fps"},
      {ExportSettings::Framerate::fps60, "60 fps"},
  }};
};

template <>
struct EnumTraits<ExportSettings::FileType> {
  static constexpr std::array<std::pair<ExportSettings::FileType, std::string_view>, 2> cases{{
      {ExportSettings::FileType::video, "Video (MP4)"},
      {ExportSettings::FileType::audio, "Audio Only (M4A)"},
  }};
};

}  // namespace tovalen
