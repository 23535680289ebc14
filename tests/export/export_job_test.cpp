// Exports of real timelines, checked with ffprobe and against the offline renderer: the encoded
// streams and their tags, the frame count and length of the range, the sound, the picture at
// three instants; a timeline of stills; a sound-only file; an export right after an edit; a
// cancel and refused ranges that leave the old file at the destination alone.
#include "export_support.h"

#include "export/export_error.h"
#include "platform/av/composition_renderer.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace tovalen::test {
namespace {

using FileType = ExportSettings::FileType;

// The output instructions an export of the engine's item makes, for reference renders.
std::vector<std::shared_ptr<const NoltVideoInstruction>> referenceInstructions(const NoltEditorEngine& engine,
                                                                               const PlayerItem& item,
                                                                               const MediaTime& start) {
  // The item's own composition comes first. When it is missing, its instructions do not cast, or
  // the list is empty, the engine's cached instructions stand in.
  std::vector<std::shared_ptr<const NoltVideoInstruction>> source;
  if (auto vc = item.videoComposition()) {
    if (auto cast = NoltVideoInstruction::castInstructions(vc->instructions)) source = *cast;
  }
  if (source.empty()) {
    for (const CachedInstruction& c : engine.cachedInstructions()) source.push_back(c.instruction);
  }
  // The size has to match settings720() and start has to be the export's own start, or the
  // reference pictures would differ from the movie even when the export is right.
  return exportInstructions(source, QSize(1280, 720), start);
}

using ExportJobTest = ExportTest;

TEST_F(ExportJobTest, AMovieHoldsTheRangeAsTheRendererDrawsIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(3);
  ASSERT_FALSE(clip.isEmpty());
  ASSERT_TRUE(build(clipWithSound(clip, 3)));
  const QString movie = outPath(QStringLiteral("movie.mp4"));
  // The range runs from 0.5 s to 2.5 s inside a 3 s clip, so neither end falls on the clip's own
  // and a wrong offset shows in the compared pictures.
  const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0.5, 2.0, movie));
  ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();

  ASSERT_FALSE(outcome.progress.empty());
  EXPECT_EQ(outcome.progress.back(), 1.0);
  // Every report before the last stays at or below 0.99 and none falls below the one before it, so
  // 1.0 can only mean the end.
  for (size_t i = 0; i + 1 < outcome.progress.size(); ++i) {
    EXPECT_LE(outcome.progress[i], 0.99);
    EXPECT_LE(outcome.progress[i], outcome.progress[i + 1]);
  }

  const struct { const char* streams; const char* entry; const char* value; } tags[] = {
      {"v:0", "stream=codec_name", "h264"},      {"v:0", "stream=profile", "High"},
      {"v:0", "stream=pix_fmt", "yuv420p"},      {"v:0", "stream=width", "1280"},
      {"v:0", "stream=height", "720"},           {"v:0", "stream=color_space", "bt709"},
      {"v:0", "stream=color_transfer", "bt709"}, {"v:0", "stream=color_primaries", "bt709"},
      {"v:0", "stream=color_range", "tv"},       {"v:0", "stream=r_frame_rate", "30/1"},
      {"v:0", "stream=nb_frames", "60"},         {"a:0", "stream=codec_name", "aac"},
      {"a:0", "stream=sample_rate", "44100"},    {"a:0", "stream=channels", "2"},
  };
  for (const auto& t : tags) EXPECT_EQ(probeEntry(movie, t.streams, t.entry), QString::fromUtf8(t.value)) << t.entry;
  EXPECT_NEAR(probeEntry(movie, "v:0", "stream=duration").toDouble(), 2.0, 0.001);
  // Sound gets a wider margin than the picture because AAC is coded in blocks of 1024 samples,
  // about 23 ms at 44100 Hz, so its length need not hit 2.0 s exactly.
  EXPECT_NEAR(probeEntry(movie, "a:0", "stream=duration").toDouble(), 2.0, 0.03);
  // libx264 writes its settings into the stream: at most one second between key frames.
  QFile file(movie);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The spaces on both sides keep a longer number such as keyint=300 from matching.
  EXPECT_TRUE(file.readAll().contains(" keyint=30 "));

  const std::shared_ptr<PlayerItem> item = player()->currentItem();
  const MediaTime start = MediaTime::fromSeconds(0.5, 600000);
  // A copy is changed, so the size, frame rate and instructions of the item in the player stay as
  // they are.
  auto video = std::make_shared<VideoComposition>(*item->videoComposition());
  video->renderSize = QSize(1280, 720);
  video->frameDuration = MediaTime::make(1, 30);
  const auto instructions = referenceInstructions(*engine, *item, start);
  video->instructions.assign(instructions.begin(), instructions.end());
  CompositionRenderer reference(item->composition(), video, nullptr);
  // First, middle and last of the 60 frames. Frame n shows the timeline at 0.5 s + n/30 s, so
  // frame 30 is drawn at 1.5 s and frame 59 just before 2.5 s.
  for (int n : {0, 30, 59}) {
    MediaResult<Frame> drawn = reference.frameAtTime(start + MediaTime::make(n, 30));
    ASSERT_TRUE(drawn.ok()) << drawn.error().description.toStdString();
    EXPECT_GE(psnr(rgbaBytes(drawn->toImage()), exportedFrame(movie, n)), 40.0) << "frame " << n;
  }
  EXPECT_EQ(exportFolderEntries(), QStringList{QStringLiteral("movie.mp4")});
}

TEST_F(ExportJobTest, ATimelineOfStillsIsDrawnFrameByFrameWithoutSound) {
  TOVALEN_REQUIRE_FFMPEG();
  EditorTrack title = makeText(0, 2, QStringLiteral("Stills only"));
  title.fontSize = 96;
  ASSERT_TRUE(build({title}));
  const QString movie = outPath(QStringLiteral("stills.mp4"));
  const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0, 2, movie));
  ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();

  // A single stream means that no silent sound track was added.
  EXPECT_EQ(probeEntry(movie, "", "format=nb_streams"), QStringLiteral("1"));
  EXPECT_EQ(probeEntry(movie, "v:0", "stream=nb_frames"), QStringLiteral("60"));
  EXPECT_NEAR(probeEntry(movie, "v:0", "stream=duration").toDouble(), 2.0, 0.001);
  const auto instructions = referenceInstructions(*engine, *player()->currentItem(), MediaTime::zero());
  ASSERT_FALSE(instructions.empty());
  // The title needs no source frames, so the compositor is called directly, without a
  // CompositionRenderer. Time 1/1 is 1 s, which is frame 30 at 30 frames a second; that works
  // without an offset because the range starts at zero.
  const MediaResult<Frame> drawn = NoltVideoCompositor().renderPixelBuffer(*instructions.front(), MediaTime::make(1, 1));
  ASSERT_TRUE(drawn);
  EXPECT_GE(psnr(rgbaBytes(drawn->toImage()), exportedFrame(movie, 30)), 40.0);
}

TEST_F(ExportJobTest, AnAudioOnlyExportIsAnM4AOfTheRange) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(3);
  ASSERT_TRUE(build(clipWithSound(clip, 3)));
  const QString sound = outPath(QStringLiteral("sound.m4a"));
  const ExportOutcome outcome = run(exportTimeline(*engine, settings720(FileType::audio), 1.0, 1.5, sound));
  ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
  EXPECT_EQ(probeEntry(sound, "", "format=nb_streams"), QStringLiteral("1"));
  EXPECT_EQ(probeEntry(sound, "", "format_tags=major_brand"), QStringLiteral("M4A"));
  EXPECT_EQ(probeEntry(sound, "a:0", "stream=codec_name"), QStringLiteral("aac"));
  EXPECT_EQ(probeEntry(sound, "a:0", "stream=sample_rate"), QStringLiteral("44100"));
  EXPECT_EQ(probeEntry(sound, "a:0", "stream=channels"), QStringLiteral("2"));
  EXPECT_NEAR(probeEntry(sound, "a:0", "stream=duration").toDouble(), 1.5, 0.03);
}

TEST_F(ExportJobTest, ACancelledExportLeavesTheOldFileAndNoPartial) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(3);
  ASSERT_TRUE(build(clipWithSound(clip, 3)));
  const QString movie = outPath(QStringLiteral("movie.mp4"));
  QFile old(movie);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("the old export") > 0);
  old.close();

  auto job = exportTimeline(*engine, settings720(), 0, 3, movie);
  const ExportOutcome outcome = run(job, /*cancelAtProgress=*/true);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, MediaError::Cancelled);
  EXPECT_EQ(job->state(), ExportJob::State::cancelled);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("the old export"));
  EXPECT_EQ(exportFolderEntries(), QStringList{QStringLiteral("movie.mp4")});
}

TEST_F(ExportJobTest, AnExportRightAfterAnEditRendersTheEditedTimeline) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(3);
  QList<EditorTrack> tracks = clipWithSound(clip, 3);
  const QUuid videoID = tracks.front().id();
  ASSERT_TRUE(build(tracks));
  // The clip (with its sound) moves to 1 s: the timeline grows to 4 s and starts black. The
  // export starts before the edit's rebuild has even begun.
  engine->updateStartTime(videoID, 1.0, /*recordUndo=*/true);
  // Without this check the rebuild might already be over, and the test would pass without showing
  // that an export copes with a pending one.
  ASSERT_TRUE(engine->isRebuildPending());
  const QString movie = outPath(QStringLiteral("edited.mp4"));
  // The 10 s asked for reach past the timeline, and the export is cut to what is there: 1 s of
  // empty canvas plus the 3 s clip make 4 s.
  const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0, 10, movie));
  ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
  EXPECT_NEAR(probeEntry(movie, "v:0", "stream=duration").toDouble(), 4.0, 0.001);
  const QByteArray first = exportedFrame(movie, 0);
  // Must hold before the loop: with no bytes, low would stay 255 and high 0, and their difference
  // of -255 would pass the check below.
  ASSERT_EQ(first.size(), 1280 * 720 * 4);
  // Before the clip the canvas is empty, one colour; the clip's own picture is not.
  int low = 255, high = 0;
  for (qsizetype i = 0; i < first.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha
    // QByteArray holds char, which may be signed; without the cast a byte of 255 could read as -1.
    low = std::min(low, int(uint8_t(first[i])));
    high = std::max(high, int(uint8_t(first[i])));
  }
  // Low and high are taken over red, green and blue together, so the canvas must be a near-neutral
  // black or grey, not just even. The 4 steps leave room for coding loss.
  EXPECT_LE(high - low, 4);

  // A reset makes the pending rebuild give up: nothing is left to render.
  engine->updateStartTime(videoID, 0.0, /*recordUndo=*/true);
  engine->resetProject();
  const ExportOutcome afterReset = run(exportTimeline(*engine, settings720(), 0, 1, outPath(QStringLiteral("reset.mp4"))));
  ASSERT_TRUE(afterReset.error);
  EXPECT_EQ(afterReset.error->description, exportError::timelineEmpty().description);
}

TEST_F(ExportJobTest, RefusedExportsTouchNothingOnDisk) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString movie = outPath(QStringLiteral("movie.mp4"));
  QFile old(movie);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("the old export") > 0);
  old.close();
  // An ASSERT inside the lambda leaves just the lambda, so the remaining cases still run after one
  // fails.
  const auto expectRefused = [&](FileType type, double start, double duration, const MediaError& expected) {
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(type), start, duration, movie));
    ASSERT_TRUE(outcome.error) << start << " " << duration;
    EXPECT_EQ(outcome.error->domain, expected.domain);
    EXPECT_EQ(outcome.error->code, expected.code);
    EXPECT_EQ(outcome.error->description, expected.description) << start << " " << duration;
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_EQ(exportFolderEntries(), QStringList{QStringLiteral("movie.mp4")});
  };
  // Nothing has been built yet.
  expectRefused(FileType::video, 0, 1, exportError::timelineEmpty());

  const QString clip = makeClip(2);
  EditorTrack silent = test::makeClip(0, 2, 0, QUrl::fromLocalFile(clip));  // its picture only
  ASSERT_TRUE(build({silent}));
  // The timeline is 2 s long, so {2, 1} starts exactly at its end and is refused like {5, 1}. A
  // finite length that reaches past the end is merely cut, as the edited timeline shows, but an
  // infinite one is refused.
  const struct { double start; double duration; } ranges[] = {
      {0, 0}, {0, -1}, {0, NAN}, {0, INFINITY}, {-0.5, 1}, {2, 1}, {5, 1}, {NAN, 1}};
  for (const auto& r : ranges) expectRefused(FileType::video, r.start, r.duration, exportError::rangeOutsideTimeline());
  // The range is valid here, so the missing sound is the one reason left to refuse.
  expectRefused(FileType::audio, 0, 1, exportError::noAudioTracks());

  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("the old export"));
}

}  // namespace
}  // namespace tovalen::test
