// Exports of timelines whose media cannot be read: a movie deleted after it was placed, a text
// file, a FIFO, a device, a refused picture, pictures cut in half after they were placed, files
// shortened after their clips were made. Each fails naming the file before the destination is
// touched, through the job and through the sheet's run; media the export does not need (a picture
// in a sound-only export, the part of a file past the range) lets it finish. A picture that
// vanishes while the export runs fails it too, and leaves no file.
#include "export_support.h"

#include "export/export_error.h"
#include "export/local_export_run.h"
#include "platform/av/asset.h"
#include "platform/av/media_pump.h"
#include "platform/system/display_sleep.h"

#include <algorithm>
#include <atomic>

namespace tovalen::test {
namespace {

using FileType = ExportSettings::FileType;
using Use = BrokenMedia::Use;

// A track on lane 2 from 0 s for SECONDS that uses B as its kind says.
EditorTrack brokenTrack(const BrokenMedia& b, double seconds) {
  EditorTrack t = b.use == Use::picture ? makeImage(0, seconds, 2) : makeClip(0, seconds, 2, QUrl::fromLocalFile(b.path));
  if (b.use == Use::picture) t.imageURL = QUrl::fromLocalFile(b.path);
  t.isAudioOnly = b.use == Use::sound;
  return t;
}

using UnreadableMediaExportTest = ExportTest;

TEST_F(UnreadableMediaExportTest, AnExportNeedingUnreadableMediaFailsNamingItAndWritesNothing) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(1);
  const std::vector<BrokenMedia> cases = makeBrokenMedia(workDir.filePath(QStringLiteral("broken")));
  ASSERT_FALSE(cases.empty());
  for (const BrokenMedia& b : cases) {
    SCOPED_TRACE(b.label.toStdString());
    ASSERT_TRUE(build(clipWithSound(clip, 1) << brokenTrack(b, 1)));
    ASSERT_TRUE(breakLater(b));

    const QString movie = outPath(QStringLiteral("movie.mp4"));
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0, 1, movie));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, exportError::kDomain);
    EXPECT_EQ(outcome.error->code, 2);
    EXPECT_TRUE(outcome.error->description.startsWith(QStringLiteral("Missing or unreadable media: ")));
    EXPECT_TRUE(outcome.error->description.contains(b.path)) << outcome.error->description.toStdString();
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_TRUE(exportFolderEntries().isEmpty()) << exportFolderEntries().join(' ').toStdString();

    // The sheet's run says so instead of reporting a finished file.
    LocalExportRun::Services services;
    services.preventSleep = [] { return nullptr; };
    services.reveal = [](const QString&) { ADD_FAILURE() << "revealed a file that was never written"; };
    LocalExportRun sheet(*engine, services);
    bool ended = false;
    QObject::connect(&sheet, &LocalExportRun::ended, &sheet, [&ended] { ended = true; });
    ASSERT_TRUE(sheet.start(movie, settings720(), 0, 1));
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(sheet.outcome(), LocalExportRun::Outcome::failed);
    EXPECT_EQ(sheet.errorMessage(), LocalExportRun::failedPrefix + outcome.error->description);
    EXPECT_TRUE(exportFolderEntries().isEmpty());
  }
}

TEST_F(UnreadableMediaExportTest, MediaTheExportDoesNotNeedLetsItFinish) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(1);
  const std::vector<BrokenMedia> cases = makeBrokenMedia(workDir.filePath(QStringLiteral("broken")));
  ASSERT_FALSE(cases.empty());
  QList<EditorTrack> tracks = clipWithSound(clip, 1);
  EditorTrack later = brokenTrack(cases[1], 1);  // the text file, after the range
  later.startTimeInTimeline = timeAt(1);
  EditorTrack hidden = brokenTrack(cases[2], 1);  // the FIFO, on a hidden lane
  hidden.isVisible = false;
  EditorTrack picture = brokenTrack(cases[5], 1);  // no picture in a sound-only file
  ASSERT_TRUE(build(tracks << later << hidden << picture));

  const ExportOutcome sound = run(exportTimeline(*engine, settings720(FileType::audio), 0, 1, outPath("sound.m4a")));
  EXPECT_FALSE(sound.error) << sound.error->description.toStdString();
  EXPECT_EQ(probeEntry(outPath("sound.m4a"), "a:0", "stream=codec_name"), "aac");
  // The text file is not in the first half second; the picture is.
  const ExportOutcome movie = run(exportTimeline(*engine, settings720(), 0, 0.5, outPath("movie.mp4")));
  ASSERT_TRUE(movie.error);
  EXPECT_EQ(movie.error->description, QStringLiteral("Missing or unreadable media: ") + cases[5].path +
                                          QStringLiteral(" is too large a picture (60000x60000 pixels)"));
}

// Files shortened after their clips were made (an Opus file and an MPEG-TS movie, cut to 60 % at
// a packet's start): an export that needs more than they now hold fails naming them with what
// they hold, before the destination is touched, where it wrote their ends and silence or the
// background after them as a finished file; an export of what they still hold finishes.
TEST_F(UnreadableMediaExportTest, FilesShortenedAfterTheirClipsWereMadeFailTheExport) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<QString> files = makeMediaToShorten(workDir.filePath(QStringLiteral("media")));
  ASSERT_FALSE(files.empty());
  const auto pick = [&files](const char* name) {
    return *std::find_if(files.begin(), files.end(), [name](const QString& f) { return f.endsWith(QLatin1String(name)); });
  };
  const QString opus = pick("tone.opus"), movie = pick("movie.ts");
  const auto opusLength = Asset::createForPath(opus)->duration(), movieLength = Asset::createForPath(movie)->duration();
  ASSERT_TRUE(opusLength.ok() && movieLength.ok());
  QList<EditorTrack> tracks = clipWithSound(movie, 1);
  for (EditorTrack& t : tracks) t.timeRangeInAsset.duration = *movieLength;
  EditorTrack sound = test::makeClip(0, 1, 2, QUrl::fromLocalFile(opus));
  sound.timeRangeInAsset.duration = *opusLength;
  sound.isAudioOnly = true;
  ASSERT_TRUE(build(tracks << sound));
  ASSERT_TRUE(cutAtPacket(opus, 60) && cutAtPacket(movie, 60));

  const ExportOutcome whole = run(exportTimeline(*engine, settings720(), 0, 10, outPath(QStringLiteral("movie.mp4"))));
  ASSERT_TRUE(whole.error);
  EXPECT_EQ(whole.error->code, 2);
  // Each is named once, with what it holds and how far the range asks for it.
  QStringList reasons;
  for (const QString& file : {movie, opus}) {
    const auto held = Asset::createForPath(file)->duration();
    ASSERT_TRUE(held.ok());
    reasons << file + QStringLiteral(" holds %1 s of media, but a clip plays it up to 10.000 s").arg(held->seconds(), 0, 'f', 3);
  }
  EXPECT_EQ(whole.error->description, QStringLiteral("Missing or unreadable media: ") + reasons.join(QStringLiteral("; ")));
  EXPECT_TRUE(whole.progress.empty());
  EXPECT_TRUE(exportFolderEntries().isEmpty()) << exportFolderEntries().join(' ').toStdString();

  const ExportOutcome start = run(exportTimeline(*engine, settings720(FileType::audio), 0, 5, outPath(QStringLiteral("sound.m4a"))));
  EXPECT_FALSE(start.error) << start.error->description.toStdString();
  EXPECT_NEAR(probeEntry(outPath(QStringLiteral("sound.m4a")), "a:0", "stream=duration").toDouble(), 5.0, 0.05);
}

// A picture that can no longer be read when its frames are drawn (deleted once the check has read
// it and the first frame is written, as a slideshow of large pictures is exported) fails the
// export, naming it, and leaves no file, where its frames were the background in a file said to
// be complete: in a timeline of pictures alone and in pictures over a clip.
TEST_F(UnreadableMediaExportTest, APictureThatVanishesWhileTheExportRunsFailsIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeClip(2);
  for (const bool overAClip : {false, true}) {
    SCOPED_TRACE(overAClip);
    QList<EditorTrack> tracks = overAClip ? clipWithSound(clip, 2) : QList<EditorTrack>{};
    QStringList pictures;
    for (int i = 0; i < 2; ++i) {
      QImage picture(64, 36, QImage::Format_RGB32);
      picture.fill(i ? Qt::blue : Qt::red);
      pictures.append(workDir.filePath(QStringLiteral("slide%1.png").arg(i)));
      ASSERT_TRUE(picture.save(pictures.last()));
      EditorTrack slide = makeImage(i, 1, 2);
      slide.imageURL = QUrl::fromLocalFile(pictures.last());
      tracks.append(slide);
    }
    ASSERT_TRUE(build(tracks));

    // The second picture, first drawn at 1 s, goes once the first frame is written.
    std::atomic<bool> deleted{false};
    MediaPump::Hooks hooks;
    hooks.appended = [&](MediaPump&, int lane, int64_t appended) {
      if (lane == 0 && appended == 1) deleted = QFile::remove(pictures[1]);
    };
    MediaPump::setHooks(hooks);
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0, 2, outPath(QStringLiteral("slides.mp4"))));
    MediaPump::setHooks({});
    EXPECT_TRUE(deleted);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->description.startsWith(QStringLiteral("Missing or unreadable media: ") + pictures[1]))
        << outcome.error->description.toStdString();
    EXPECT_TRUE(exportFolderEntries().isEmpty()) << exportFolderEntries().join(' ').toStdString();
  }
}

}  // namespace
}  // namespace tovalen::test
