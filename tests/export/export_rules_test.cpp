// The export's rules over plain values: the settings' raw values, sizes and rates; the bit-rate
// caps; the output copies of the drawing instructions; the size estimate, its text and the space
// check with their saturation; the extension fix-up.
#include "export/export_destination.h"
#include "export/export_job.h"
#include "export/export_settings.h"
#include "render/nolt_video_instruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovalen {
namespace {

using Resolution = ExportSettings::Resolution;
using Framerate = ExportSettings::Framerate;
using FileType = ExportSettings::FileType;

TEST(ExportSettingsTest, RawValuesBuildOnlyTheirOwnCase) {
  EXPECT_EQ(enumFromRawValue<Resolution>(u"4K (3840\u00D72160)"), Resolution::r4k);
  EXPECT_EQ(enumFromRawValue<Resolution>(u"4K (3840x2160)"), std::nullopt);
  EXPECT_EQ(enumFromRawValue<Resolution>(u"Match Project"), Resolution::matchProject);
  // Two enums share the text "Match Project", so the type asked for decides which case comes back.
  EXPECT_EQ(enumFromRawValue<Framerate>(u"Match Project"), Framerate::matchProject);
  EXPECT_EQ(enumFromRawValue<Framerate>(u"60 fps"), Framerate::fps60);
  EXPECT_EQ(enumFromRawValue<FileType>(u"Audio Only (M4A)"), FileType::audio);
  EXPECT_EQ(enumFromRawValue<FileType>(u"audio"), std::nullopt);
  EXPECT_EQ(rawValueString(FileType::video), QStringLiteral("Video (MP4)"));
  EXPECT_EQ(rawValueUtf8(Resolution::r4k).size(), 15u);  // the multiplication sign takes two bytes
}

TEST(ExportSettingsTest, SizesFollowTheOrientationAndRatesTheProject) {
  const struct { Resolution r; QSizeF landscape; } sizes[] = {
      {Resolution::matchProject, {1920, 1080}}, {Resolution::r4k, {3840, 2160}},
      {Resolution::r1080, {1920, 1080}}, {Resolution::r720, {1280, 720}}};
  for (const auto& c : sizes) {
    EXPECT_EQ(renderSize(c.r, false), c.landscape);
    EXPECT_EQ(renderSize(c.r, true), c.landscape.transposed());
  }
  // matchProject takes the project's rate, but a rate of zero or less falls back to 30. The fixed
  // rates ignore the project's.
  const struct { Framerate f; int32_t project; int32_t fps; } rates[] = {
      {Framerate::matchProject, 25, 25}, {Framerate::matchProject, 0, 30}, {Framerate::matchProject, -5, 30},
      {Framerate::fps24, 60, 24}, {Framerate::fps30, 60, 30}, {Framerate::fps60, 24, 60}};
  for (const auto& c : rates) EXPECT_EQ(framesPerSecond(c.f, c.project), c.fps) << c.project;
}

TEST(ExportPipelineRulesTest, BitRateIsCappedAndNonsenseLeftToTheEncoder) {
  // The cap is 500 Mbit/s with video and 5 Mbit/s without, so 20 becomes 5,000,000 without it
  // while 2 passes unchanged. Infinity is treated as too large and capped; zero, negative numbers
  // and NaN give 0, which leaves the rate to the encoder.
  const struct { double mbps; bool video; int64_t bits; } cases[] = {
      {800, true, 500'000'000}, {12.5, true, 12'500'000}, {20, false, 5'000'000}, {2, false, 2'000'000},
      {INFINITY, true, 500'000'000}, {0, true, 0}, {-3, true, 0}, {NAN, true, 0}};
  for (const auto& c : cases) EXPECT_EQ(exportVideoBitRate(c.mbps, c.video), c.bits) << c.mbps;
}

TEST(ExportPipelineRulesTest, OutputInstructionsAreForTheExportSize) {
  EditorTrack clip;
  clip.setPositionKeyframes({PositionKeyframe{MediaTime::make(1, 1), QPointF(0.2, 0.3)}});
  const QHash<QUuid, int32_t> map{{clip.id(), 7}};
  const MediaTimeRange slice{MediaTime::make(0, 600), MediaTime::make(3000, 600)};
  // The source is made for a 640x360 preview of a 1920x1080 project, so that the checks can tell
  // copied values from replaced ones.
  auto preview = std::make_shared<const NoltVideoInstruction>(slice, QList<EditorTrack>{clip}, QList<EditorTrack>{},
                                                              QList<EditorTrack>{}, QList<EditorTrack>{}, QList<EditorTrack>{},
                                                              QList<EditorTrack>{}, QList<EditorTrack>{}, map, true,
                                                              MediaTime::zero(), QSizeF(640, 360), QSizeF(1920, 1080));
  const auto out = exportInstructions({preview}, QSize(1280, 720), MediaTime::make(12, 1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0]->isPreview);
  EXPECT_EQ(out[0]->renderSize, QSizeF(1280, 720));
  EXPECT_EQ(out[0]->projectRenderSize, QSizeF(1280, 720));
  // The start is stored beside the slice, not subtracted from it: the slice stays 0 to 5 s
  // although the export starts at 12 s.
  EXPECT_EQ(out[0]->exportStartTime, MediaTime::make(12, 1));
  EXPECT_EQ(out[0]->timeRange, slice);
  // The track map and keyframes have to come through the copy, or the clip would lose its source
  // track and its movement.
  EXPECT_EQ(out[0]->requiredSourceTrackIDs, std::vector<int32_t>{7});
  EXPECT_EQ(out[0]->keyframeMap.value(clip.id()).size(), 1);
}

TEST(ExportDestinationRulesTest, EstimatesTheirTextsAndTheSpaceNeededSaturate) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // Video takes seconds times Mbit/s divided by 8: 60 s at 20 gives 150,000,000 bytes. Audio
  // ignores the video rate and counts 24,000 bytes a second, so 10 s give 240,000. Zero, negative
  // and NaN lengths give 0, while results beyond int64_t stop at its maximum instead of
  // overflowing.
  const struct { double seconds; FileType type; double mbps; int64_t bytes; const char* text; } cases[] = {
      {60, FileType::video, 20, 150'000'000, "~150 MB"},
      {600, FileType::video, 20, 1'500'000'000, "~1.5 GB"},
      {300, FileType::video, 20, 750'000'000, "~750 MB"},
      {10, FileType::audio, 20, 240'000, "<1 MB"},
      {100, FileType::audio, 20, 2'400'000, "~2 MB"},
      {0, FileType::video, 20, 0, "<1 MB"},
      {-4, FileType::video, 20, 0, "<1 MB"},
      {NAN, FileType::audio, 20, 0, "<1 MB"},
      {1e20, FileType::video, 80, max, "~9223372036.9 GB"},
      {INFINITY, FileType::audio, 20, max, "~9223372036.9 GB"},
  };
  for (const auto& c : cases) {
    const int64_t bytes = estimatedExportBytes(c.seconds, c.type, c.mbps);
    EXPECT_EQ(bytes, c.bytes) << c.seconds;
    EXPECT_EQ(estimatedSizeText(bytes), QString::fromUtf8(c.text)) << c.seconds;
  }
  // Megabytes are cut, not rounded, so the text does not show 1000 MB just below the step to GB.
  EXPECT_EQ(estimatedSizeText(999'999'999), QStringLiteral("~999 MB"));
  EXPECT_EQ(estimatedSizeText(1'000'000'000), QStringLiteral("~1.0 GB"));
  EXPECT_EQ(neededExportBytes(750'000'000), 1'125'000'000);
  EXPECT_EQ(neededExportBytes(3), 4);  // 4.5 truncated
  // This is the edge: one and a half times the value is the maximum plus 0.5, which truncates to
  // exactly the maximum. The next line is far past it and saturates.
  EXPECT_EQ(neededExportBytes(max / 3 * 2 + 1), max);
  EXPECT_EQ(neededExportBytes(max), max);
}

TEST(ExportDestinationRulesTest, TheExtensionIsMadeToFitTheFileType) {
  // Only the last suffix of the file name counts: my.cut.v2.mov keeps its inner dots, .hidden has
  // no suffix and gains one, and the dot in the folder /out.d is ignored. A fitting suffix is
  // matched without regard to case and kept as typed, as in Clip.MP4.
  const struct { const char* path; FileType type; const char* fixed; } cases[] = {
      {"/out/clip.mov", FileType::video, "/out/clip.mp4"},
      {"/out/clip", FileType::video, "/out/clip.mp4"},
      {"/out/Clip.MP4", FileType::video, "/out/Clip.MP4"},
      {"/out/song.mp3", FileType::audio, "/out/song.m4a"},
      {"/out/song.mp4", FileType::audio, "/out/song.m4a"},
      {"/out/my.cut.v2.mov", FileType::video, "/out/my.cut.v2.mp4"},
      {"/out/.hidden", FileType::video, "/out/.hidden.mp4"},
      {"/out.d/clip", FileType::audio, "/out.d/clip.m4a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exportPathWithExtension(QString::fromUtf8(c.path), c.type), QString::fromUtf8(c.fixed)) << c.path;
}

}  // namespace
}  // namespace tovalen
