// Snapshots and freeze frames: the exact frame drawn as an export draws it, at the canvas size,
// saved through the save panel or kept in the cache folder, and the freeze frame's gap and
// picture as one undo step.
#include "engine_test_support.h"

#include "platform/av/player_item.h"
#include "support/file_size_limit.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <limits>

namespace tovalen::test {
namespace engine_still_frames_test {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

class StillFrameTest : public EngineTest {
 protected:
  // A 16:9 clip of SECONDS at 30 fps whose frame n shows n in twelve blocks across the picture
  // (B-frames, a key frame a second), on lane 0 from 0 s; rebuilt. False when it cannot be made.
  bool openCounterClip(int seconds) {
    const QString file = makeFrameCounterClip(workDir.filePath(QStringLiteral("count.mov")), seconds, 30, false, false,
                                              QSize(384, 216));
    if (file.isEmpty()) return false;
    clip = makeClip(0, seconds, 0, QUrl::fromLocalFile(file));
    engine->setTracks({clip});
    engine->updateMasterDuration();
    engine->rebuildComposition();
    return settle() && player()->currentItem() && player()->currentItem()->videoComposition();
  }
  // Runs a snapshot at SECONDS that the save panel answers with NAME in the work folder; the
  // picture written (null when none was).
  QImage snapshot(double seconds, const QString& name) {
    chooser->answer = workDir.filePath(name);
    bool done = false;
    engine->takeSnapshot(timeAt(seconds), [&](std::optional<QString>) { done = true; });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return QImage(workDir.filePath(name));
  }
  // Runs a freeze frame of SECONDS at the playhead; the new track's id.
  std::optional<QUuid> freeze(double seconds) {
    bool done = false;
    std::optional<QUuid> id;
    engine->createFreezeFrame(seconds, [&](std::optional<QUuid> made) {
      id = made;
      done = true;
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return id;
  }
  QStringList cacheFiles() const { return QDir(cacheDir.path()).entryList(QDir::Files | QDir::Hidden); }
  // Every track of the timeline: id, start, source start and length, lane and picture file.
  QStringList timeline() const {
    QStringList out;
    for (const EditorTrack& t : engine->tracks()) {
      out.append(QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(t.id().toString())
                     .arg(startOf(t))
                     .arg(t.timeRangeInAsset.start.seconds())
                     .arg(t.timeRangeInAsset.duration.seconds())
                     .arg(t.layerIndex)
                     .arg(t.imageURL ? t.imageURL->toLocalFile() : QString()));
    }
    return out;
  }
  bool logged(const QString& line) const { return log.lines().contains(line); }
  bool loggedStartingWith(const QString& prefix) const { return !log.startingWith(prefix).isEmpty(); }

  EditorTrack clip;
};

TEST_F(StillFrameTest, SnapshotIsTheExactFrameAtTheCanvasSizeUnderTheProposedName) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(openCounterClip(14));
  struct Case {
    double seconds;
    bool portrait;
    const char* proposed;
    QSize size;
    int frame;  // -1: the counter is cropped away (portrait covers the middle of the picture)
  } cases[] = {
      {10.0, false, "Snapshot_10.png", {1920, 1080}, 300},
      {12.9, false, "Snapshot_12.png", {1920, 1080}, 387},
      {0.4, false, "Snapshot_0.png", {1920, 1080}, 12},
      {10.0 + 1.0 / 30, false, "Snapshot_10.png", {1920, 1080}, 301},
      {14.0, false, "Snapshot_14.png", {1920, 1080}, 419},  // the end: the last frame, as the canvas shows it
      {5.0, true, "Snapshot_5.png", {1080, 1920}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    engine->setIsPortraitMode(c.portrait);
    chooser->requests.clear();
    const QString name = QStringLiteral("shot-%1.png").arg(c.seconds);
    const QImage shot = snapshot(c.seconds, name);
    EXPECT_EQ(chooser->requests,
              QStringList{QStringLiteral("save|") + c.proposed + QStringLiteral("|Choose where to save your exported frame|png")});
    ASSERT_EQ(shot.size(), c.size);
    if (c.frame >= 0) {
      EXPECT_EQ(frameCounterValue(shot), c.frame);
    }
    EXPECT_TRUE(logged(QStringLiteral("✅ Engine: Snapshot saved successfully to ") + workDir.filePath(name)));
  }
}

TEST_F(StillFrameTest, FreezeFrameFillsAGapWithTheFrameAsOneUndoStep) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(openCounterClip(30));
  // A title on lane 1 that starts after the playhead and one on lane 2 under it.
  EditorTrack later = makeText(12, 4, QStringLiteral("LATER"));
  EditorTrack under = makeText(8, 4, QStringLiteral("UNDER"));
  under.layerIndex = 2;
  // Both near the top, clear of the row the frame counter is read from.
  later.normalizedTextPosition = under.normalizedTextPosition = QPointF(0.5, 0.1);
  engine->setTracks({clip, later, under});
  engine->updateMasterDuration();
  engine->rebuildComposition();
  ASSERT_TRUE(settle());
  const QStringList before = timeline();
  bool seeked = false;
  engine->seek(timeAt(10), [&] { seeked = true; });
  ASSERT_TRUE(runUntil([&] { return seeked; }));
  const QImage reference = snapshot(10, QStringLiteral("reference.png"));
  ASSERT_EQ(frameCounterValue(reference), 300);

  const std::optional<QUuid> id = freeze(5);
  ASSERT_TRUE(id);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(logged(QStringLiteral("❄️ Engine: Inserted 5.0s Freeze Frame at 10.0s")));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Insert Gap"));
  EXPECT_EQ(engine->masterDuration(), timeAt(35));
  EXPECT_EQ(engine->selectedTrackID(), id);

  // The picture: lane 0 from 10 s for 5 s, the whole canvas, its file in the cache folder.
  const EditorTrack& still = track(*id);
  EXPECT_EQ(still.startTimeInTimeline, timeAt(10));
  EXPECT_EQ(still.timeRangeInAsset.start, MediaTime::zero());
  EXPECT_EQ(still.timeRangeInAsset.duration, timeAt(5));
  EXPECT_EQ(still.layerIndex, 0);
  EXPECT_EQ(still.layoutPreference, LayoutPreference::fullScreen);
  EXPECT_EQ(still.boxSize, QSizeF(1, 1));
  EXPECT_FALSE(still.assetURL || still.imageFitMode || still.textPayload || still.linkedTrackID);
  ASSERT_TRUE(still.imageURL);
  const QString file = still.imageURL->toLocalFile();
  EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(cacheDir.path()).absolutePath());
  EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("FreezeFrame_")));
  EXPECT_GE(psnr(QImage(file), reference), 50.0);

  // Every other track: the clip cut at 10 s with its rest from 15 s, the later title moved on,
  // the title under the playhead cut the same way; lanes kept.
  struct Expected {
    QString what;
    double start, length, sourceStart;
    int64_t lane;
  };
  const QList<Expected> expected = {
      {"clip left", 0, 10, 0, 0},  {"later title", 17, 4, 0, 1}, {"title left", 8, 2, 0, 2},
      {"picture", 10, 5, 0, 0},    {"clip right", 15, 20, 10, 0}, {"title right", 15, 2, 2, 2},
  };
  QList<Expected> actual;
  for (const EditorTrack& t : engine->tracks()) {
    const QString what = t.id() == *id ? QStringLiteral("picture")
                         : t.assetURL ? (startOf(t) < 10 ? QStringLiteral("clip left") : QStringLiteral("clip right"))
                         : t.textPayload == QStringLiteral("LATER") ? QStringLiteral("later title")
                         : startOf(t) < 10 ? QStringLiteral("title left") : QStringLiteral("title right");
    actual.append({what, startOf(t), t.timeRangeInAsset.duration.seconds(), t.timeRangeInAsset.start.seconds(), t.layerIndex});
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (const Expected& e : expected) {
    const auto found = std::find_if(actual.begin(), actual.end(), [&](const Expected& a) { return a.what == e.what; });
    ASSERT_NE(found, actual.end()) << e.what.toStdString();
    EXPECT_NEAR(found->start, e.start, 1e-9) << e.what.toStdString();
    EXPECT_NEAR(found->length, e.length, 1e-9) << e.what.toStdString();
    EXPECT_NEAR(found->sourceStart, e.sourceStart, 1e-9) << e.what.toStdString();
    EXPECT_EQ(found->lane, e.lane) << e.what.toStdString();
  }

  // The timeline inside the freeze shows the frame as it was.
  EXPECT_GE(psnr(snapshot(12.5, QStringLiteral("inside.png")), reference), 50.0);

  // One undo takes away the gap and the picture; the file stays. Redo brings both back.
  const QStringList after = timeline();
  engine->undoManager()->undo();
  EXPECT_EQ(timeline(), before);
  EXPECT_EQ(engine->masterDuration(), timeAt(30));
  EXPECT_NE(engine->selectedTrackID(), id);
  EXPECT_TRUE(QFileInfo::exists(file));
  engine->undoManager()->redo();
  EXPECT_EQ(timeline(), after);
  EXPECT_EQ(engine->masterDuration(), timeAt(35));
  EXPECT_EQ(engine->selectedTrackID(), id);
}

TEST_F(StillFrameTest, FailuresLeaveFilesAndTimelineAsTheyWere) {
  TOVALEN_REQUIRE_FFMPEG();
  // Without an item there is nothing to draw.
  EXPECT_TRUE(snapshot(0, QStringLiteral("none.png")).isNull());
  EXPECT_FALSE(freeze(5));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Cannot take snapshot, no active composition.")));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Cannot create freeze frame, no active composition.")));
  EXPECT_TRUE(chooser->requests.isEmpty());

  ASSERT_TRUE(openCounterClip(3));
  const QStringList before = timeline();

  // Lengths no gap can have are refused before anything is drawn.
  for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_FALSE(freeze(bad));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Invalid freeze frame length: -1.0")));

  // A cancelled panel writes nothing and says nothing.
  chooser->answer.reset();
  log.clear();
  bool done = false;
  engine->takeSnapshot(timeAt(1), [&](std::optional<QString> path) {
    EXPECT_FALSE(path);
    done = true;
  });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(chooser->requests.size(), 1);
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();

  // A write that runs out of room keeps the file it would have replaced, and leaves no scraps.
  const QString kept = workDir.filePath(QStringLiteral("kept.png"));
  {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old contents");
  }
  ASSERT_TRUE(withFileSizeLimit(64, [&] { snapshot(1, QStringLiteral("kept.png")); }));
  EXPECT_TRUE(loggedStartingWith(QStringLiteral("⚠️ Engine: Failed to save image: ") + kept + QStringLiteral(": ")))
      << log.lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(readAll(kept), "old contents");
  EXPECT_EQ(QDir(workDir.path()).entryList({QStringLiteral("kept*"), QStringLiteral(".kept*")}, QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("kept.png")});

  // A freeze frame whose file cannot be written leaves the timeline and the history alone.
  const QString blocked = workDir.filePath(QStringLiteral("not-a-folder"));
  {
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  engine->services().cacheFolder = [blocked] { return blocked + QStringLiteral("/cache"); };
  const QString undoBefore = engine->undoManager()->undoActionName();
  EXPECT_FALSE(freeze(5));
  EXPECT_TRUE(loggedStartingWith(QStringLiteral("⚠️ Engine: Freeze frame generation failed: ") + blocked));
  EXPECT_EQ(timeline(), before);
  EXPECT_EQ(engine->undoManager()->undoActionName(), undoBefore);
}

TEST_F(StillFrameTest, AFrameNeedingUnreadableMediaIsNeitherSavedNorFrozen) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(openCounterClip(2));
  const std::vector<BrokenMedia> cases = makeBrokenMedia(workDir.filePath(QStringLiteral("broken")));
  ASSERT_FALSE(cases.empty());
  for (const BrokenMedia& b : cases) {
    SCOPED_TRACE(b.label.toStdString());
    EditorTrack broken = b.use == BrokenMedia::Use::picture ? makeImage(0, 2, 2) : makeClip(0, 2, 2, QUrl::fromLocalFile(b.path));
    if (b.use == BrokenMedia::Use::picture) broken.imageURL = QUrl::fromLocalFile(b.path);
    broken.isAudioOnly = b.use == BrokenMedia::Use::sound;
    engine->setTracks({clip, broken});
    engine->updateMasterDuration();
    engine->rebuildComposition();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(breakLater(b));
    engine->seek(timeAt(1));
    ASSERT_TRUE(settle());
    const QStringList before = timeline();
    const QStringList filesBefore = cacheFiles();
    chooser->requests.clear();
    log.clear();

    // Sound is no part of a still frame: a clip of sound that cannot be read does not matter.
    if (b.use == BrokenMedia::Use::sound) {
      EXPECT_FALSE(snapshot(1, QStringLiteral("sound.png")).isNull());
      continue;
    }
    EXPECT_TRUE(snapshot(1, QStringLiteral("snap.png")).isNull());
    EXPECT_TRUE(chooser->requests.isEmpty());
    const QStringList snapshotFailed = log.startingWith(QStringLiteral("⚠️ Engine: Snapshot generation failed: Missing or unreadable media: "));
    ASSERT_EQ(snapshotFailed.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(snapshotFailed[0].contains(b.path));

    EXPECT_FALSE(freeze(1));
    const QStringList freezeFailed = log.startingWith(QStringLiteral("⚠️ Engine: Freeze frame generation failed: Missing or unreadable media: "));
    ASSERT_EQ(freezeFailed.size(), 1);
    EXPECT_TRUE(freezeFailed[0].contains(b.path));
    EXPECT_EQ(timeline(), before);
    EXPECT_EQ(cacheFiles(), filesBefore);
  }
}

// A clip that plays the constant-frame-rate copy of a 1 s file for 2 s (the file saved over by a
// shorter one, and copied anew): a frame past the file's end is neither saved nor frozen, and the
// failure names the user's file, not the copy in the cache folder.
TEST_F(StillFrameTest, AFramePastTheEndOfAClipsCopyNamesTheUsersFile) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString file = makeFrameCounterClip(workDir.filePath(QStringLiteral("v.mov")), 1, 30, false, false, QSize(192, 108));
  ASSERT_FALSE(file.isEmpty());
  const QString copy = makeRecordedCopy(file, workDir.filePath(QStringLiteral("4FE7A2C9-5B1D-4E8A-9F3C-2D6B7E8A1C40_optimized.mov")));
  ASSERT_FALSE(copy.isEmpty());
  EditorTrack copied = makeClip(0, 2, 0, QUrl::fromLocalFile(copy));
  copied.originalSourceURL = QUrl::fromLocalFile(file);
  engine->setTracks({copied});
  engine->updateMasterDuration();
  engine->rebuildComposition();
  ASSERT_TRUE(settle());
  ASSERT_EQ(engine->tracks().front().assetURL, QUrl::fromLocalFile(copy)) << "the copy stands for the file";
  engine->seek(timeAt(1.5));
  ASSERT_TRUE(settle());
  const auto held = Asset::createForPath(copy)->duration();
  ASSERT_TRUE(held.ok());
  const QString reason = QStringLiteral("Missing or unreadable media: ") + file +
                         QStringLiteral(" holds %1 s of media, but a clip plays it up to 1.500 s").arg(held->seconds(), 0, 'f', 3);
  EXPECT_TRUE(snapshot(1.5, QStringLiteral("snap.png")).isNull());
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Snapshot generation failed: ") + reason)) << log.lines().join('\n').toStdString();
  EXPECT_FALSE(freeze(1));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Freeze frame generation failed: ") + reason)) << log.lines().join('\n').toStdString();
}

// A picture that can no longer be read when the frame is drawn, once the check of the media has
// passed, is never left out of the frame, nor drawn as it was: the frame fails, naming the file.
// Here a picture replaced just before, whose timeline is not rebuilt yet, is drawn from the last
// rebuild, and its file is gone: over a clip, drawn by a compositor of its own, and in a timeline
// of pictures alone, drawn by the engine's compositor, which drew the picture for the playhead
// and keeps it only while its file is unchanged, the snapshot and the freeze frame fail. (Each is
// the first still after the file went: the engine, which watches the picture's folder, rebuilds
// from the timeline as it is soon after.)
TEST_F(StillFrameTest, APictureThatCannotBeReadWhenTheFrameIsDrawnIsNeverLeftOut) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const bool overAClip : {true, false}) {
    for (const bool freezing : {false, true}) {
      SCOPED_TRACE(std::string(overAClip ? "over a clip" : "pictures alone") + (freezing ? ", freeze frame" : ", snapshot"));
      if (overAClip) {
        ASSERT_TRUE(openCounterClip(2));
      }
      const QString before = workDir.filePath(QStringLiteral("before.png"));
      const QString after = workDir.filePath(QStringLiteral("after.png"));
      QImage picture(64, 36, QImage::Format_RGB32);
      picture.fill(Qt::red);
      ASSERT_TRUE(picture.save(before) && picture.save(after));
      EditorTrack shown = makeImage(0, 2, 2);
      shown.imageURL = QUrl::fromLocalFile(before);
      shown.boxSize = QSizeF(1, 1);
      engine->setTracks(overAClip ? QList<EditorTrack>{clip, shown} : QList<EditorTrack>{shown});
      engine->updateMasterDuration();
      engine->rebuildComposition();
      ASSERT_TRUE(settle());
      engine->editTracks([&](QList<EditorTrack>& tracks) { tracks.last().imageURL = QUrl::fromLocalFile(after); });
      ASSERT_TRUE(QFile::remove(before));
      log.clear();

      const QString failed = QStringLiteral("Missing or unreadable media: ") + before;
      const QStringList filesBefore = cacheFiles();
      if (freezing) {
        EXPECT_FALSE(freeze(1));
        EXPECT_TRUE(loggedStartingWith(QStringLiteral("⚠️ Engine: Freeze frame generation failed: ") + failed))
            << log.lines().join('\n').toStdString();
      } else {
        EXPECT_TRUE(snapshot(1, QStringLiteral("snap.png")).isNull());
        EXPECT_TRUE(loggedStartingWith(QStringLiteral("⚠️ Engine: Snapshot generation failed: ") + failed))
            << log.lines().join('\n').toStdString();
      }
      EXPECT_EQ(cacheFiles(), filesBefore);
    }
  }
}

// A compositor for timelines of pictures whose frames encode to nothing.
class BlankImageOnlyCompositor : public ImageOnlyCompositor {
 public:
  MediaResult<QImage> renderFrame(const CachedInstruction&, const MediaTime&) override { return QImage(); }
};

class PictureTimelineTest : public StillFrameTest {
 protected:
  // A timeline of one red picture from 0 s to 5 s, rebuilt.
  bool openPicture() {
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString file = workDir.filePath(QStringLiteral("red.png"));
    if (!red.save(file)) return false;
    EditorTrack picture = makeImage(0, 5);
    picture.imageURL = QUrl::fromLocalFile(file);
    engine->setTracks({picture});
    engine->updateMasterDuration();
    engine->rebuildComposition();
    return settle() && player()->currentItem() && !engine->cachedInstructions().empty();
  }
};

class BlankPictureTimelineTest : public PictureTimelineTest {
 protected:
  void customize(EngineServices& services) override { services.imageOnlyCompositor = std::make_shared<BlankImageOnlyCompositor>(); }
};

// A timeline of pictures plays without a video composition; its frame is still drawn.
TEST_F(PictureTimelineTest, SnapshotOfAPictureTimelineIsDrawnByTheImageCompositor) {
  ASSERT_TRUE(openPicture());
  ASSERT_FALSE(player()->currentItem()->videoComposition());
  const QImage shot = snapshot(1, QStringLiteral("picture.png"));
  ASSERT_EQ(shot.size(), QSize(1920, 1080));
  EXPECT_EQ(shot.pixelColor(960, 540), QColor(Qt::red));
}

TEST_F(BlankPictureTimelineTest, NothingEncodedIsSaidAndNothingIsWritten) {
  ASSERT_TRUE(openPicture());
  const QStringList before = timeline();
  EXPECT_TRUE(snapshot(1, QStringLiteral("blank.png")).isNull());
  EXPECT_TRUE(chooser->requests.isEmpty());
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Snapshot could not be encoded as PNG; nothing was saved.")));
  EXPECT_FALSE(freeze(5));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Engine: Freeze frame could not be encoded as PNG; the timeline is unchanged.")));
  EXPECT_EQ(timeline(), before);
  EXPECT_FALSE(QFileInfo::exists(workDir.filePath(QStringLiteral("blank.png"))));
  EXPECT_TRUE(cacheFiles().filter(QStringLiteral("FreezeFrame_")).isEmpty());
}

}  // namespace engine_still_frames_test
}  // namespace tovalen::test
