// Media import through the engine: files of ffmpeg-made fixtures become clips, the project follows
// the first clip, the proxy comes 2 s later on the engine's clock, and problematic media is
// swapped for its constant-frame-rate copy in the background.
#include "engine_test_support.h"

#include "app/engine_cache_services.h"
#include "engine/import_file_kinds.h"
#include "engine/media_optimizer.h"
#include "model/json_coding.h"
#include "platform/av/asset.h"
#include "platform/av/composition.h"
#include "platform/av/player.h"
#include "platform/av/player_item.h"
#include "platform/system/app_paths.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <random>
#include <utility>

#include <sys/stat.h>

namespace tovalen::test {
namespace {

// The file names every composition track of ITEM plays, lane by lane.
QStringList sourcesOf(const PlayerItem& item) {
  QStringList out;
  for (const CompositionTrack* t : item.composition()->tracks()) {
    QStringList names;
    for (const CompositionTrackSegment& s : t->segments()) {
      if (!s.isEmpty) names << s.sourceURL.fileName();
    }
    out << (t->mediaType() == MediaType::Video ? QStringLiteral("video ") : QStringLiteral("audio ")) + names.join(' ');
  }
  return out;
}

std::shared_ptr<const AppConfigManager> configWith(const QString& entries) {
  const QString plist = QStringLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") + entries +
                        QStringLiteral("</dict></plist>");
  return std::make_shared<const AppConfigManager>(AppConfigManager::fromData(plist.toUtf8()));
}

class ImportTest : public EngineTest {
 protected:
  void customize(EngineServices& services) override {
    installCacheServices(services);
    if (config) services.appConfig = config;
    if (optimizer) services.mediaOptimizer = optimizer;
  }

  /// Makes the engine again with the fixture's config and optimizer.
  void remakeEngine() {
    TearDown();
    SetUp();
  }
  // Imports the media file at URL and runs until its clips are placed; the clock stands still
  // meanwhile.
  void startImport(const QUrl& url, std::optional<MediaTime> start = std::nullopt) {
    bool done = false;
    engine->loadMedia(url, start, [&done] { done = true; });
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
  }
  void startImport(const QString& path) { startImport(QUrl::fromLocalFile(path)); }
  // Imports URL at START and runs until the clips are placed and rebuilt.
  void import(const QUrl& url, std::optional<MediaTime> start = std::nullopt) {
    bool done = false;
    engine->loadMedia(url, start, [&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done && !engine->hasPendingWork(); }));
  }
  void import(const QString& path, std::optional<MediaTime> start = std::nullopt) { import(QUrl::fromLocalFile(path), start); }

  std::shared_ptr<const AppConfigManager> config;
  std::shared_ptr<MediaOptimizer> optimizer;
};

// Without the optimisation and the proxies, for tests of what an import places.
class PlacingTest : public ImportTest {
 protected:
  void SetUp() override {
    config = configWith(QStringLiteral("<key>EnableMediaOptimization</key><false/><key>MaxProxySizeBytes</key><integer>0</integer>"));
    ImportTest::SetUp();
  }
};

TEST_F(PlacingTest, AClipWithSoundBecomesALinkedPairAndTheEmptyProjectTakesItsRate) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeRecordingClip(workDir.filePath("take.mov"), 2, "25", 1);
  ASSERT_FALSE(clip.isEmpty());
  import(clip, MediaTime::zero());

  EXPECT_EQ(engine->projectFPS(), 25);
  EXPECT_FALSE(engine->isPortraitMode());
  ASSERT_EQ(engine->tracks().size(), 2);
  const EditorTrack& video = engine->tracks()[0];
  const EditorTrack& sound = engine->tracks()[1];
  EXPECT_EQ(video.assetURL, QUrl::fromLocalFile(clip));
  EXPECT_EQ(sound.assetURL, QUrl::fromLocalFile(clip));
  EXPECT_FALSE(video.isAudioOnly);
  EXPECT_TRUE(sound.isAudioOnly);
  EXPECT_EQ(video.layerIndex, 0);
  EXPECT_EQ(sound.layerIndex, 1);
  EXPECT_EQ(video.linkedTrackID, sound.id());
  EXPECT_EQ(sound.linkedTrackID, video.id());
  EXPECT_EQ(sound.audioTrackIndex, std::optional<int64_t>(0));
  EXPECT_EQ(engine->selectedTrackID(), video.id());
  EXPECT_EQ(engine->masterDuration().seconds(), 2.0);
  EXPECT_EQ(engine->undoManager()->undoActionName(), "Import Media");
  EXPECT_TRUE(log.lines().contains("🎬 Engine: Conformed Project FPS from 25.0 to standard 25 to prevent timeline timescale overflow."));
  EXPECT_TRUE(log.lines().contains("✅ Engine: Integrated linked Video + audio track."));

  // The sound plays from its own lane of the rebuilt composition.
  ASSERT_NE(player()->currentItem(), nullptr);
  EXPECT_EQ(sourcesOf(*player()->currentItem()), (QStringList{"video take.mov", "audio take.mov", "audio "}));
}

TEST_F(PlacingTest, ASecondImportLandsAtThePlayheadOnNewLanesAndUndoRemovesIt) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString first = makeRecordingClip(workDir.filePath("first.mov"), 2, "30", 1);
  const QString second = makeRecordingClip(workDir.filePath("second.mov"), 1, "24", 3);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  import(first);
  const std::optional<QUuid> firstSelected = engine->selectedTrackID();
  bool sought = false;
  engine->seek(MediaTime::make(3, 2), [&sought] { sought = true; });
  ASSERT_TRUE(runUntil([&] { return sought; }));
  log.clear();
  import(second, engine->currentTime());

  // The timeline already held clips: its rate stays and nothing is conformed.
  EXPECT_EQ(engine->projectFPS(), 30);
  EXPECT_TRUE(log.startingWith("🎬 Engine: Conformed").isEmpty());
  ASSERT_EQ(engine->tracks().size(), 6);
  struct Expected {
    int64_t lane;
    bool audioOnly;
    std::optional<int64_t> audioTrackIndex;
    bool linked;
  };
  const Expected expected[] = {{2, false, std::nullopt, true}, {3, true, 0, true}, {4, true, 1, false}, {5, true, 2, false}};
  for (int i = 0; i < 4; ++i) {
    const EditorTrack& t = engine->tracks()[2 + i];
    EXPECT_EQ(t.startTimeInTimeline.seconds(), 1.5) << i;
    EXPECT_EQ(t.layerIndex, expected[i].lane) << i;
    EXPECT_EQ(t.isAudioOnly, expected[i].audioOnly) << i;
    EXPECT_EQ(t.audioTrackIndex, expected[i].audioTrackIndex) << i;
    EXPECT_EQ(t.linkedTrackID.has_value(), expected[i].linked) << i;
  }
  EXPECT_TRUE(log.lines().contains("✅ Engine: Integrated linked Video + 3 audio tracks."));
  EXPECT_EQ(engine->masterDuration().seconds(), 2.5);

  engine->undoManager()->undo();
  ASSERT_TRUE(settle());
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->tracks()[0].assetURL, QUrl::fromLocalFile(first));
  EXPECT_EQ(engine->selectedTrackID(), firstSelected);
  EXPECT_EQ(engine->masterDuration().seconds(), 2.0);
}

TEST_F(PlacingTest, PortraitMediaSwitchesAnEmptyProjectToNineBySixteen) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString upright = makeMedia(workDir.filePath("upright.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=48x64:rate=30:duration=1",
                                                                       "-c:v", "libx264", "-preset", "ultrafast"});
  const QString landscape = makeMedia(workDir.filePath("wide.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=1",
                                                                     "-c:v", "libx264", "-preset", "ultrafast"});
  // A phone's portrait video: a landscape frame with a quarter turn to show.
  const QString turned = makeQuarterTurnCopy(landscape, workDir.filePath("turned.mp4"));
  ASSERT_FALSE(upright.isEmpty() || landscape.isEmpty() || turned.isEmpty());
  struct Case {
    QString file;
    bool portrait;
  };
  for (const Case& c : {Case{upright, true}, Case{turned, true}, Case{landscape, false}}) {
    engine->resetProject();
    log.clear();
    import(c.file);
    EXPECT_EQ(engine->isPortraitMode(), c.portrait) << c.file.toStdString();
    EXPECT_EQ(log.lines().contains("🎬 Engine: Detected Portrait Media, switching to 9:16 mode."), c.portrait);
    ASSERT_EQ(engine->tracks().size(), 1);
    EXPECT_FALSE(engine->tracks()[0].isAudioOnly);
    EXPECT_TRUE(log.lines().contains("✅ Engine: Integrated single track (AudioOnly: false)"));
  }
  // The switch lies outside the undo step; a portrait clip on a busy timeline switches nothing.
  engine->undoManager()->undo();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(engine->isPortraitMode());
  import(landscape);
  import(upright);
  EXPECT_FALSE(engine->isPortraitMode());
}

TEST_F(PlacingTest, AMatroskaFileImportsWithItsSound) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip =
      makeBeepClip(workDir.filePath("beeps.mkv"), 2, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libvorbis"});
  const QString sound = makeBeepClip(workDir.filePath("beeps.ogg"), 1, {"-c:a", "libvorbis"}, false);
  ASSERT_FALSE(clip.isEmpty() || sound.isEmpty());
  import(clip);
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->tracks()[0].linkedTrackID, engine->tracks()[1].id());
  ASSERT_NE(player()->currentItem(), nullptr);
  // The Matroska muxer writes the sound first: the picture starts 3 ms after it, so its first
  // picture is held from the clip's start, then its pictures play.
  EXPECT_EQ(sourcesOf(*player()->currentItem()), (QStringList{"video beeps.mkv beeps.mkv", "audio beeps.mkv", "audio "}));

  // A file of sound alone: one audio clip, no link, no track index, after the first file.
  const MediaTime end = engine->masterDuration();
  import(sound);
  ASSERT_EQ(engine->tracks().size(), 3);
  const EditorTrack& only = engine->tracks()[2];
  EXPECT_TRUE(only.isAudioOnly);
  EXPECT_EQ(only.audioTrackIndex, std::nullopt);
  EXPECT_EQ(only.layerIndex, 2);
  EXPECT_EQ(only.startTimeInTimeline, end);
  EXPECT_TRUE(log.lines().contains("✅ Engine: Integrated 1 audio-only track(s)."));
}

// Every kind of file the open panels list opens: a movie, a sound file and a picture of each
// extension of the table, as ffmpeg writes them, imports as the clips of its kind.
TEST_F(PlacingTest, EveryKindOfFileThePanelsListImports) {
  TOVALEN_REQUIRE_FFMPEG();
  const QStringList sound{"-f", "lavfi", "-i", "sine=d=0.2:sample_rate=48000"};
  const QStringList picture{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2"};
  const QHash<QString, QStringList> codecs{{"qt", {"-f", "mov"}},
                                          {"3gp", {"-c:v", "libx264", "-c:a", "aac"}},
                                          {"3g2", {"-c:v", "libx264", "-c:a", "aac"}}};
  int imported = 0;
  for (const ImportFileType& type : importFileTypes()) {
    const QString extension = QLatin1String(type.extension);
    SCOPED_TRACE(extension.toStdString());
    QStringList args;
    if (type.kind == ImportFileKind::movie) args = picture + sound;
    if (type.kind == ImportFileKind::sound) args = sound;
    if (type.kind == ImportFileKind::picture) args = picture + QStringList{"-frames:v", "1"};
    if (args.isEmpty()) continue;  // projects and subtitles have imports of their own
    const QString file = makeMedia(workDir.filePath(QStringLiteral("kind.") + extension), args + codecs.value(extension));
    ASSERT_FALSE(file.isEmpty());
    const qsizetype before = engine->tracks().size();
    import(file);
    const QList<EditorTrack> added = engine->tracks().mid(before);
    EXPECT_EQ(engine->compositionError(), std::nullopt);
    const auto count = [&](bool (EditorTrack::*is)() const) {
      return std::count_if(added.begin(), added.end(), [&](const EditorTrack& t) { return (t.*is)(); });
    };
    EXPECT_EQ(count(&EditorTrack::isVideoClip), type.kind == ImportFileKind::movie ? 1 : 0);
    EXPECT_EQ(count(&EditorTrack::isAudioClip), type.kind == ImportFileKind::picture ? 0 : 1);
    EXPECT_EQ(count(&EditorTrack::isImage), type.kind == ImportFileKind::picture ? 1 : 0);
    ++imported;
  }
  EXPECT_GT(imported, 30);
}

TEST_F(PlacingTest, AStillImageBecomesAFiveSecondClipSizedByItsPicture) {
  const QString tall = workDir.filePath("tall.PNG");
  const QString wide = workDir.filePath("wide.jpg");
  const QString broken = workDir.filePath("broken.png");
  ASSERT_TRUE(QImage(108, 192, QImage::Format_RGB32).save(tall, "PNG"));
  ASSERT_TRUE(QImage(400, 100, QImage::Format_RGB32).save(wide, "JPG"));
  QFile f(broken);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("no picture here");
  f.close();

  import(tall, MediaTime::zero());
  EXPECT_TRUE(engine->isPortraitMode());
  EXPECT_TRUE(log.lines().contains("🎬 Engine: Detected Portrait Image, switching to 9:16 mode."));
  import(wide);
  // A file that holds no picture is refused, named in the banner.
  import(broken);
  EXPECT_EQ(engine->compositionError(), "Could not import media: \"broken.png\" is not a picture that can be read.");
  ASSERT_EQ(engine->tracks().size(), 2);
  struct Expected {
    double start;
    QSizeF box;
  };
  // Portrait canvas: c = 0.5625. Tall: a = c, box (0.4, 0.4); wide: a = 4, height 0.05625.
  const Expected expected[] = {{0, QSizeF(0.4, 0.4)}, {5, QSizeF(0.4, 0.4 * 0.5625 / 4)}};
  for (int i = 0; i < 2; ++i) {
    const EditorTrack& t = engine->tracks()[i];
    EXPECT_TRUE(t.imageURL.has_value()) << i;
    EXPECT_FALSE(t.assetURL.has_value()) << i;
    EXPECT_EQ(t.layerIndex, i) << i;
    EXPECT_EQ(t.startTimeInTimeline.seconds(), expected[i].start) << i;
    EXPECT_EQ(t.timeRangeInAsset.duration, MediaTime::make(3000, 600)) << i;
    EXPECT_NEAR(t.boxSize.width(), expected[i].box.width(), 1e-9) << i;
    EXPECT_NEAR(t.boxSize.height(), expected[i].box.height(), 1e-9) << i;
  }
  EXPECT_EQ(engine->masterDuration().seconds(), 10.0);
  EXPECT_EQ(engine->undoManager()->undoActionName(), "Import Image");
  EXPECT_TRUE(log.lines().contains("🖼️ Engine: Integrated static image: wide.jpg"));
}

// A phone photo stored sideways with an EXIF turn is measured upright, as the compositor draws
// it: portrait, so it switches the empty project to 9:16 and gets a portrait box.
TEST_F(PlacingTest, AStillImageIsMeasuredUprightByItsExifOrientation) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString turned = makeQuarterTurnedJpeg(workDir.filePath("turned.jpg"), 200, 100);
  ASSERT_FALSE(turned.isEmpty());
  import(turned, MediaTime::zero());
  EXPECT_TRUE(engine->isPortraitMode());
  ASSERT_EQ(engine->tracks().size(), 1);
  // Portrait canvas c = 0.5625, picture a = 0.5: height 0.4 c / a.
  EXPECT_NEAR(engine->tracks()[0].boxSize.width(), 0.4, 1e-9);
  EXPECT_NEAR(engine->tracks()[0].boxSize.height(), 0.45, 1e-9);
}

// A still WebP is imported as a picture like any other: measured from its header, it switches
// the empty project to 9:16 and gets its box.
TEST_F(PlacingTest, AStillWebPPictureIsSizedByItsPicture) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString tall = makeMedia(workDir.filePath("tall.webp"), {"-f", "lavfi", "-i", "color=red:size=108x192", "-frames:v", "1",
                                                                 "-c:v", "libwebp"});
  ASSERT_FALSE(tall.isEmpty());
  import(tall, MediaTime::zero());
  EXPECT_TRUE(engine->isPortraitMode());
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_EQ(engine->tracks()[0].imageURL, QUrl::fromLocalFile(tall));
  EXPECT_NEAR(engine->tracks()[0].boxSize.width(), 0.4, 1e-9);
  EXPECT_NEAR(engine->tracks()[0].boxSize.height(), 0.4, 1e-9);
}

// What the compositor or the readers would refuse is refused at its import, with its size or
// the reason in the banner, and nothing is placed: pictures over the pixel limit (their header
// says so), an animated WebP, a movie whose pictures are over the limit (8200 x 8200 is just
// over 8192 x 8192).
TEST_F(PlacingTest, WhatWouldNotBeDrawnIsRefusedAtItsImport) {
  TOVALEN_REQUIRE_FFMPEG();
  const struct {
    QString path;
    QString banner;
  } cases[] = {
      {makePngHeaderOnly(workDir.filePath("huge.png"), 60000, 60000),
       "Could not import media: \"huge.png\" is too large a picture (60000x60000 pixels)."},
      {makeJpegHeaderOnly(workDir.filePath("huge.jpg"), 60000, 60000),
       "Could not import media: \"huge.jpg\" is too large a picture (60000x60000 pixels)."},
      {makeWebPHeaderOnly(workDir.filePath("huge.webp"), 16384, 16384),
       "Could not import media: \"huge.webp\" is too large a picture (16384x16384 pixels)."},
      {makeWebPHeaderOnly(workDir.filePath("moving.webp"), 320, 240, true),
       "Could not import media: \"moving.webp\" is an animated WebP picture, which cannot be read."},
      {makeGreyMjpegMovie(workDir.filePath("huge.avi"), QSize(8200, 8200)),
       "Could not import media: \"huge.avi\" is too large a video (8200x8200 pixels)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    ASSERT_FALSE(c.path.isEmpty());
    log.clear();
    engine->setCompositionError(std::nullopt);  // dismissed
    import(c.path);
    EXPECT_EQ(engine->compositionError(), c.banner);
    EXPECT_EQ(log.startingWith("⚠️ Engine: Media not imported: " + c.path).size() +
                  log.startingWith("❌ Engine: Failed to load media at " + c.path).size(),
              1);
    EXPECT_TRUE(engine->tracks().isEmpty());
    EXPECT_FALSE(engine->undoManager()->canUndo());
    EXPECT_FALSE(engine->hasUnsavedChanges());
  }
}

// Sound files that hold no sample are refused at their import with the reason in the banner, and
// nothing is placed: a WAV file of its header alone, the same written to a pipe (its sizes
// 0xFFFFFFFF), and random bytes named as an MP3 file, which its demuxer reads as frames that the
// decoder refuses.
TEST_F(PlacingTest, SoundFilesWithoutSamplesAreRefusedAtTheirImport) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString header = makeMedia(workDir.filePath("header.wav"), {"-f", "lavfi", "-i", "sine", "-t", "0", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(header.isEmpty());
  const QString streamed = workDir.filePath("streamed header.wav");
  const QString noise = workDir.filePath("noise.mp3");
  std::mt19937 random(76);
  QByteArray bytes(2 << 20, Qt::Uninitialized);
  for (char& b : bytes) b = char(random() >> 24);
  for (const auto& [path, data] : {std::pair{streamed, ffmpegOutput({"-f", "lavfi", "-i", "sine", "-t", "0", "-c:a", "pcm_s16le", "-f", "wav"})},
                                   std::pair{noise, bytes}}) {
    QFile f(path);
    ASSERT_TRUE(!data.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
  }
  for (const QString& path : {header, streamed, noise}) {
    SCOPED_TRACE(path.toStdString());
    log.clear();
    engine->setCompositionError(std::nullopt);  // dismissed
    import(path);
    EXPECT_EQ(engine->compositionError(), "Could not import media: \"" + QFileInfo(path).fileName() + "\" holds no sound.");
    EXPECT_EQ(log.startingWith("⚠️ Engine: Media not imported: " + path + " holds no sound").size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.startingWith("✅").isEmpty());
    EXPECT_TRUE(engine->tracks().isEmpty());
    EXPECT_FALSE(engine->undoManager()->canUndo());
    EXPECT_FALSE(engine->hasUnsavedChanges());
  }
}

TEST_F(PlacingTest, OnlyLocalRegularFilesAreImported) {
  const QString fifo = workDir.filePath("pipe.mov");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString notMedia = workDir.filePath("notes.mov");
  QFile f(notMedia);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a movie");
  f.close();

  // Each is refused with a line of the log and its name and reason in the banner.
  const struct {
    QUrl url;
    QString banner;
  } refused[] = {
      {QUrl::fromLocalFile(fifo), "Could not import media: \"pipe.mov\" is not a regular file."},
      {QUrl::fromLocalFile(workDir.path()), "Could not import media: \"" + QFileInfo(workDir.path()).fileName() + "\" is not a regular file."},
      {QUrl::fromLocalFile(workDir.filePath("missing.mp4")), "Could not import media: \"missing.mp4\": No such file or directory."},
      {QUrl("https://example.com/a.mp4"), "Could not import media: \"a.mp4\" is not a local file."},
  };
  for (const auto& r : refused) {
    log.clear();
    engine->setCompositionError(std::nullopt);  // dismissed
    import(r.url);
    EXPECT_EQ(log.startingWith("⚠️ Engine: Media not imported: ").size(), 1) << r.url.toString().toStdString();
    EXPECT_EQ(engine->compositionError(), r.banner);
  }
  // A regular file that holds no media is read and refused by the probe.
  log.clear();
  engine->setCompositionError(std::nullopt);
  import(notMedia);
  ASSERT_EQ(log.startingWith("❌").size(), 1);
  EXPECT_TRUE(log.startingWith("❌")[0].startsWith("❌ Engine: Failed to load media at " + notMedia + ". Error: "));
  EXPECT_EQ(engine->compositionError(), "Could not import media: Cannot open \"notes.mov\": Invalid data found when processing input.");
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->hasUnsavedChanges());
}

TEST_F(PlacingTest, FailedImportsStayInTheBannerWhileOtherFilesImport) {
  // A drop of three files: a text file named like a movie, a real clip, a second text file. The
  // clip's rebuild does not clear the failures; the banner names both until it is dismissed.
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeRecordingClip(workDir.filePath("take.mov"), 1, "25", 1);
  ASSERT_FALSE(clip.isEmpty());
  QStringList notMedia;
  for (const char* name : {"trailer.mp4", "readme.mov"}) {
    notMedia << workDir.filePath(QString::fromLatin1(name));
    QFile f(notMedia.last());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("These are notes, not a movie.\n");
  }
  int left = 3;
  for (const QString& path : {notMedia[0], clip, notMedia[1]})
    engine->loadMedia(QUrl::fromLocalFile(path), std::nullopt, [&left] { --left; });
  ASSERT_TRUE(runUntil([&] { return left == 0 && !engine->hasPendingWork(); }));
  EXPECT_EQ(engine->tracks().size(), 2);  // the clip and its sound
  // The probes run side by side: the failures are listed as they come back.
  const QString banner = engine->compositionError().value_or(QString());
  EXPECT_TRUE(banner.startsWith("Could not import media: ")) << banner.toStdString();
  EXPECT_TRUE(banner.endsWith(".")) << banner.toStdString();
  for (const char* reason : {"Cannot open \"trailer.mp4\": Invalid data found when processing input",
                             "Cannot open \"readme.mov\": Invalid data found when processing input"})
    EXPECT_TRUE(banner.contains(QString::fromUtf8(reason))) << banner.toStdString();
  EXPECT_EQ(banner.count(';'), 1) << banner.toStdString();
  // Later edits rebuild and leave it; a dismissal clears it, and then a rebuild clears as before.
  engine->rebuildComposition();
  ASSERT_TRUE(runUntil([&] { return !engine->hasPendingWork(); }));
  EXPECT_TRUE(engine->compositionError());
  engine->setCompositionError(std::nullopt);
  engine->setCompositionError(QStringLiteral("The player failed."));
  engine->rebuildComposition();
  EXPECT_FALSE(engine->compositionError());
  ASSERT_TRUE(runUntil([&] { return !engine->hasPendingWork(); }));
}

TEST_F(ImportTest, AProxyIsMadeTwoSecondsLaterAndPlayedByTheRebuild) {
  TOVALEN_REQUIRE_FFMPEG();
  config = configWith(QStringLiteral("<key>EnableMediaOptimization</key><false/>"));
  remakeEngine();
  const QString clip = makeRecordingClip(workDir.filePath("Interview.mov"), 1, "25", 1);
  ASSERT_FALSE(clip.isEmpty());
  startImport(clip);
  advance(1999ms);
  EXPECT_EQ(engine->runningMediaTasks(), 1);
  EXPECT_TRUE(log.startingWith("✅ Proxy Generator").isEmpty());
  EXPECT_TRUE(engine->activeProxyURLs().isEmpty());

  advance(1ms);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  ASSERT_EQ(engine->activeProxyURLs().size(), 1);
  const QUrl proxy = *engine->activeProxyURLs().cbegin();
  const QFileInfo file(proxy.toLocalFile());
  EXPECT_EQ(file.fileName(), "Interview_proxy.mov");
  EXPECT_EQ(file.dir().dirName().size(), 36);  // a folder of its own, named by a UUID
  EXPECT_EQ(QFileInfo(file.dir().absolutePath()).absolutePath(), AppPaths::tempFolder());
  EXPECT_EQ(probeEntry(file.filePath(), "v:0", "stream=codec_name"), "prores");
  for (const EditorTrack& t : engine->tracks()) EXPECT_EQ(t.proxyURL, proxy);
  ASSERT_NE(player()->currentItem(), nullptr);
  EXPECT_EQ(sourcesOf(*player()->currentItem()),
            (QStringList{"video Interview_proxy.mov", "audio Interview_proxy.mov", "audio "}));
  // Attaching a proxy is no edit.
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);

  // A reset removes the proxy with its folder.
  engine->resetProject();
  ASSERT_TRUE(runUntil([&] { return !file.dir().exists(); }));
}

// The proxies of clips a reset took away are not made: a reset before the delay ends the task
// there, and one while the proxy is under way (probed, waiting or being written) stops it; a
// proxy complete before the stop reached it is removed. Nothing is left in the temporary folder.
TEST_F(ImportTest, AResetStopsTheProxiesOfTheClipsItTookAway) {
  TOVALEN_REQUIRE_FFMPEG();
  config = configWith(QStringLiteral("<key>EnableMediaOptimization</key><false/>"));
  remakeEngine();
  const QString clip = makeRecordingClip(workDir.filePath("Interview.mov"), 1, "25", 1);
  ASSERT_FALSE(clip.isEmpty());
  const auto proxiesOnDisk = [] {
    QStringList found;
    QDirIterator it(AppPaths::tempFolder(), {QStringLiteral("*_proxy.mov")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  };

  for (const auto delay : {1999ms, 2000ms}) {
    startImport(clip);
    advance(delay);
    engine->resetProject();
    advance(2000ms);
    ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
    ASSERT_TRUE(runUntil([&] { return proxiesOnDisk().isEmpty(); })) << proxiesOnDisk().join(' ').toStdString();
    EXPECT_TRUE(engine->activeProxyURLs().isEmpty());
    EXPECT_TRUE(engine->tracks().isEmpty());
    EXPECT_TRUE(log.startingWith("⚠️ Engine: Proxy generation failed").isEmpty());
  }
}

TEST_F(ImportTest, AProxyAboveTheLimitIsNotMade) {
  TOVALEN_REQUIRE_FFMPEG();
  // A 1 s 64 x 48 proxy is estimated at 27,222 bytes.
  config = configWith(QStringLiteral("<key>EnableMediaOptimization</key><false/><key>MaxProxySizeBytes</key><integer>1000</integer>"));
  remakeEngine();
  const QString clip = makeRecordingClip(workDir.filePath("small.mov"), 1, "25", 0);
  ASSERT_FALSE(clip.isEmpty());
  import(clip);
  advance(2s);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0; }));
  EXPECT_TRUE(log.lines().contains("⚠️ Engine: Skipping ProRes proxy for small.mov — estimated size 0 MB exceeds 0 MB limit."));
  EXPECT_TRUE(engine->activeProxyURLs().isEmpty());
}

// Reports every clip as problematic and records the copies asked for (none are made).
class RecordingOptimizer : public MediaOptimizer {
 public:
  void analyze(std::shared_ptr<Asset>, QObject*, std::function<void(Profile)> done) override { done(Profile{true, 1000}); }
  QUrl newCopyURL() override { return QUrl::fromLocalFile("/nowhere/copy_optimized.mp4"); }
  void transcode(QUrl source, QUrl, QObject*, std::function<void(std::optional<MediaError>)> done) override {
    copied << source;
    done(MediaError::make(MediaError::Unknown, QStringLiteral("not copied here")));
  }
  QList<QUrl> copied;
};

TEST_F(ImportTest, FramesLargerThanH264AllowsGetNeitherProxyNorCopy) {
  TOVALEN_REQUIRE_FFMPEG();
  auto recorder = std::make_shared<RecordingOptimizer>();
  optimizer = recorder;
  remakeEngine();
  // 8192 x 4608 is 37.7 megapixels, above the 35.7 of H.264 level 6.2; one grey frame is quick to make.
  const QString huge = makeMedia(workDir.filePath("huge.mp4"), {"-f", "lavfi", "-i", "color=c=gray:size=8192x4608:rate=25",
                                                                "-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast",
                                                                "-threads", "1", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(huge.isEmpty());
  import(huge);
  ASSERT_EQ(engine->tracks().size(), 1);
  const QUuid clip = engine->tracks()[0].id();
  advance(2s);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  EXPECT_TRUE(log.lines().contains("⚠️ Engine: Skipping ProRes proxy for huge.mp4 — its 8192x4608 frames exceed the 35.7-megapixel "
                                   "limit of background work; the clip plays the original file."));
  EXPECT_TRUE(log.lines().contains("⚠️ Engine: Problematic media detected for " + uuidText(clip) +
                                   ", but its 8192x4608 frames exceed the 35.7-megapixel limit of background work; the clip "
                                   "keeps its original file."));
  EXPECT_TRUE(recorder->copied.isEmpty());
  EXPECT_TRUE(engine->activeProxyURLs().isEmpty());
  EXPECT_EQ(engine->tracks()[0].assetURL, QUrl::fromLocalFile(huge));

  // 8K UHD lies within the limit: its copy is asked for.
  const QString uhd = makeMedia(workDir.filePath("uhd.mp4"), {"-f", "lavfi", "-i", "color=c=gray:size=7680x4320:rate=25",
                                                              "-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast",
                                                              "-threads", "1", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(uhd.isEmpty());
  config = configWith(QStringLiteral("<key>MaxProxySizeBytes</key><integer>0</integer>"));
  remakeEngine();
  import(uhd);
  advance(2s);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  EXPECT_EQ(recorder->copied, QList<QUrl>{QUrl::fromLocalFile(uhd)});
  EXPECT_TRUE(log.startingWith("⚠️ Engine: Skipping ProRes proxy for uhd.mp4 — estimated size ").size() == 1);
}

TEST_F(ImportTest, AVariableRateClipIsSwappedForItsCopyWithoutAnUndoStep) {
  TOVALEN_REQUIRE_FFMPEG();
  // 12 frames per second is no standard rate: the clip is re-encoded at a constant 60.
  const QString clip = makeRecordingClip(workDir.filePath("odd.mov"), 1, "12", 1);
  ASSERT_FALSE(clip.isEmpty());
  startImport(clip);
  ASSERT_EQ(engine->tracks().size(), 2);
  const QUuid video = engine->tracks()[0].id();
  // The clock stands still meanwhile: the proxy task waits until the swap is done.
  ASSERT_TRUE(processEventsUntil([&] { return engine->tracks()[0].assetURL != QUrl::fromLocalFile(clip); }));
  const QUrl copy = *engine->tracks()[0].assetURL;
  EXPECT_TRUE(copy.fileName().endsWith("_optimized.mp4"));
  EXPECT_EQ(engine->tracks()[1].assetURL, copy);
  EXPECT_EQ(probeEntry(copy.toLocalFile(), "v:0", "stream=r_frame_rate"), "60/1");
  EXPECT_TRUE(log.lines().contains("✅ Engine: Seamlessly swapped problematic clip " + uuidText(video) + " with stable CFR media."));
  // The swap is no edit: undoing the import is still the one step there is.
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);
  EXPECT_EQ(engine->undoManager()->undoActionName(), "Import Media");

  // A proxy of the original that comes later is not attached to the swapped clips.
  advance(2s);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  EXPECT_EQ(log.startingWith("⚠️ Engine: Discarding poisoned proxy because asset was already optimized.").size(), 2);
  for (const EditorTrack& t : engine->tracks()) EXPECT_FALSE(t.proxyURL.has_value());
}

// A 20 fps clip plays its copy; another 20 fps clip is saved over its file while the project is
// open. The folder's watch notices it: the copy no longer stands for the file, the clips play the
// file, and as the file needs a copy too, a new one is made of it and both clips move to it; the
// rebuilt item plays the new copy, which records the file as it is now. Before, the clips played
// the old copy, made of the file that was there before, until the project was closed and after.
TEST_F(ImportTest, AFileSavedOverWhileItsClipPlaysItsCopyGetsACopyOfItsOwn) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString clip = makeRecordingClip(workDir.filePath("walk.mov"), 1, "20", 1);
  const QString other = makeRecordingClip(workDir.filePath("other.mov"), 2, "20", 1);
  ASSERT_FALSE(clip.isEmpty() || other.isEmpty());
  const QUrl file = QUrl::fromLocalFile(clip);
  startImport(clip);
  ASSERT_EQ(engine->tracks().size(), 2);
  ASSERT_TRUE(runUntil([&] { return engine->tracks()[1].assetURL != file && engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  const QUrl first = *engine->tracks()[0].assetURL;
  ASSERT_TRUE(first.fileName().endsWith("_optimized.mp4"));

  ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(clip).constData()), 0);
  ASSERT_TRUE(runUntil([&] {
    const std::optional<QUrl>& now = engine->tracks()[1].assetURL;
    return now != first && now != file && engine->runningMediaTasks() == 0 && !engine->hasPendingWork();
  })) << log.lines().join('\n').toStdString();
  EXPECT_EQ(log.startingWith("🔄 Engine: walk.mov is not the file its constant-frame-rate copy was made from").size(), 1);
  const QUrl second = *engine->tracks()[0].assetURL;
  EXPECT_TRUE(second.fileName().endsWith("_optimized.mp4"));
  for (const EditorTrack& t : engine->tracks()) {
    EXPECT_EQ(t.assetURL, second);
    EXPECT_EQ(t.originalSourceURL, file);
  }
  const auto probed = Asset::create(second)->probe();
  ASSERT_TRUE(probed.ok());
  ASSERT_TRUE(probed.value()->madeFrom);
  EXPECT_TRUE(probed.value()->madeFrom->matches(clip));
  EXPECT_NEAR(probed.value()->duration.seconds(), 2, 0.1);
  EXPECT_EQ(sourcesOf(*player()->currentItem()).filter(second.fileName()).size(), 2);
}

// Reports every clip as problematic and "copies" it, without its sound unless WITHSOUND.
class SilentCopyOptimizer : public MediaOptimizer {
 public:
  explicit SilentCopyOptimizer(QString folder, bool withSound = false) : folder_(std::move(folder)), withSound_(withSound) {}
  void analyze(std::shared_ptr<Asset>, QObject*, std::function<void(Profile)> done) override { done(Profile{true, 1000}); }
  QUrl newCopyURL() override {
    return QUrl::fromLocalFile(folder_ + (withSound_ ? "/BA0987B5_optimized.mp4" : "/silent_optimized.mp4"));
  }
  void transcode(QUrl source, QUrl destination, QObject*, std::function<void(std::optional<MediaError>)> done) override {
    makeRecordedCopy(source.toLocalFile(), destination.toLocalFile(),
                     withSound_ ? QStringList{"-c:v", "copy", "-c:a", "aac"} : QStringList{"-an", "-c:v", "copy"});
    done(std::nullopt);
  }

 private:
  QString folder_;
  bool withSound_;
};

TEST_F(ImportTest, TheLinkedSoundKeepsTheOriginalWhenTheCopyHasNone) {
  TOVALEN_REQUIRE_FFMPEG();
  optimizer = std::make_shared<SilentCopyOptimizer>(workDir.path());
  remakeEngine();
  const QString clip = makeRecordingClip(workDir.filePath("talk.mov"), 1, "25", 1);
  ASSERT_FALSE(clip.isEmpty());
  startImport(clip);
  ASSERT_EQ(engine->tracks().size(), 2);
  ASSERT_TRUE(processEventsUntil([&] { return engine->tracks()[0].assetURL != QUrl::fromLocalFile(clip); }));
  EXPECT_EQ(engine->tracks()[0].assetURL, QUrl::fromLocalFile(workDir.filePath("silent_optimized.mp4")));
  EXPECT_EQ(engine->tracks()[1].assetURL, QUrl::fromLocalFile(clip));
  EXPECT_EQ(log.startingWith("⚠️ Engine: The optimized copy of ").size(), 1);
}

TEST_F(ImportTest, ASwappedClipKeepsItsOriginalNameThroughSaveAndOpen) {
  TOVALEN_REQUIRE_FFMPEG();
  optimizer = std::make_shared<SilentCopyOptimizer>(workDir.path(), true);
  remakeEngine();
  const QString clip = makeRecordingClip(workDir.filePath("Beach Day.mov"), 1, "25", 1);
  ASSERT_FALSE(clip.isEmpty());
  startImport(clip);
  ASSERT_EQ(engine->tracks().size(), 2);
  ASSERT_TRUE(processEventsUntil([&] { return engine->tracks()[1].assetURL != QUrl::fromLocalFile(clip); }));
  const QUrl copy = QUrl::fromLocalFile(workDir.filePath("BA0987B5_optimized.mp4"));
  for (const EditorTrack& t : engine->tracks()) {
    EXPECT_EQ(t.assetURL, copy);
    EXPECT_EQ(t.originalFileName, "Beach Day.mov");
  }

  // Saved and opened again: the clips play the copy and still show the user's file.
  const QString project = workDir.filePath("Trip.nolt");
  engine->setCurrentProjectURL(QUrl::fromLocalFile(project));
  bool saved = false;
  engine->saveProject([&](bool ok) { saved = ok; });
  ASSERT_TRUE(saved);
  engine->resetProject();
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(project)));
  ASSERT_EQ(engine->tracks().size(), 2);
  for (const EditorTrack& t : engine->tracks()) {
    EXPECT_EQ(t.assetURL, copy);
    EXPECT_EQ(t.originalFileName, "Beach Day.mov");
  }
  // The import's proxy, still under way, ends before the test does.
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
}

}  // namespace
}  // namespace tovalen::test
