// Open Session: recording-session manifests assembled into a new timeline, on clips made with
// ffmpeg and manifests written by hand.
#include "engine_test_support.h"

#include "engine/track_manifest_conversion.h"
#include "model/project_document.h"
#include "platform/av/ffmpeg_log.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace tovalen::test {
namespace {

QJsonObject clipJson(const QString& url, const QString& mode, double durationSeconds, bool dual = false,
                     const QJsonArray& markers = {}) {
  return QJsonObject{{"url", url},           {"recordedAt", "2026-01-02T10:00:00Z"},
                     {"durationSeconds", durationSeconds}, {"captureMode", mode},
                     {"hasDualTrackAudio", dual},          {"markers", markers}};
}

QJsonObject markerJson(double time, const QString& type, const QJsonValue& label = QJsonValue::Null) {
  return QJsonObject{{"time", time}, {"type", type}, {"label", label}};
}

QByteArray manifestJson(const QString& id, const QJsonArray& clips) {
  return QJsonDocument(QJsonObject{{"schemaVersion", 1},
                                   {"id", id},
                                   {"createdAt", "2026-01-02T10:00:00Z"},
                                   {"appVersion", "1.0"},
                                   {"clips", clips}})
      .toJson(QJsonDocument::Compact);
}

// The clips every test places, made once for the whole suite.
struct Clips {
  QTemporaryDir dir;
  QString first;   // 2 s at 23.976 fps, one sound track; its name holds "%20" literally
  QString second;  // 1 s at 29.97 fps, application sound and microphone, in a sub-folder
  QString third;   // 1 s at 60 fps, one sound track
};

class SessionTest : public EngineTest {
 protected:
  static void SetUpTestSuite() {
    if (!haveFfmpeg()) return;
    clips_ = new Clips;
    QDir(clips_->dir.path()).mkpath("take 2");
    clips_->first = makeRecordingClip(clips_->dir.filePath("first%20take.mov"), 2, "24000/1001", 1);
    clips_->second = makeRecordingClip(clips_->dir.filePath("take 2/second.mov"), 1, "30000/1001", 2);
    clips_->third = makeRecordingClip(clips_->dir.filePath("third.mov"), 1, "60", 1);
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  void SetUp() override {
    EngineTest::SetUp();
    quietFFmpegLog();
    TOVALEN_REQUIRE_FFMPEG();
    ASSERT_FALSE(clips_->first.isEmpty());
    ASSERT_FALSE(clips_->second.isEmpty());
    ASSERT_FALSE(clips_->third.isEmpty());
  }

  /// Writes BYTES as NAME in the test's folder and returns its path.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString file = workDir.filePath(name);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return file;
  }
  /// Opens the manifest at PATH and runs the engine until the opening is over.
  void open(const QString& path) {
    bool done = false;
    engine->openSession(QUrl::fromLocalFile(path), [&done] { done = true; });
    ASSERT_TRUE(runUntil([&done] { return done; }));
  }
  /// The clip length ffprobe reads for FILE: its longest stream.
  static double probedSeconds(const QString& file) {
    double longest = 0;
    for (const QString& line : ffprobe({"-show_entries", "stream=duration", "-of", "csv=p=0", file}).split('\n', Qt::SkipEmptyParts)) {
      longest = std::max(longest, line.toDouble());
    }
    return longest;
  }

  static Clips* clips_;
};

Clips* SessionTest::clips_ = nullptr;

TEST_F(SessionTest, PlacesStandardClipsFirstWithLinkedLanesMarkersAndTheFirstClipsFrameRate) {
  // A project was open and had a track selected.
  engine->setTracks({makeClip(0, 3)});
  engine->setSelectedTrackID(engine->tracks()[0].id());
  engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath("Previous.nolt")));
  engine->setProjectFPS(50);
  engine->setCompositionError(QStringLiteral("old failure"));
  const int64_t generation = engine->rebuildReentrancyCounter();

  QJsonObject dual = clipJson("take%202/second.mov", "nolt", 99, true,
                              QJsonArray{markerJson(0.5, "bug", "crash"), markerJson(0.25, "Bug")});
  dual["appAudioTrackIndex"] = 1;
  dual["micAudioTrackIndex"] = 0;
  const QJsonArray clips{dual,
                         clipJson(clips_->first, "standard", 99, false, QJsonArray{markerJson(1, "chapter", "Intro")}),
                         clipJson(QUrl::fromLocalFile(clips_->third).toString(), "standard", 99)};
  // The manifest sits beside the clips; relative clip paths are read from there.
  const QString manifest = clips_->dir.filePath("session.noltmeta");
  QFile f(manifest);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(manifestJson("S-1", clips));
  f.close();
  open(manifest);
  ASSERT_TRUE(settle());

  const QList<EditorTrack>& t = engine->tracks();
  ASSERT_EQ(t.size(), 7);
  // "standard" clips first (manifest order), then the rest.
  const QStringList files{clips_->first, clips_->first, clips_->third, clips_->third,
                          clips_->second, clips_->second, clips_->second};
  const int64_t lanes[] = {0, 1, 0, 1, 0, 1, 2};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(t[i].assetURL.has_value());
    EXPECT_EQ(t[i].assetURL->toLocalFile(), files[i]);
    EXPECT_EQ(t[i].layerIndex, lanes[i]);
    EXPECT_EQ(t[i].isAudioOnly, lanes[i] != 0);
    EXPECT_EQ(t[i].volume, 1.0f);
    EXPECT_TRUE(t[i].timeRangeInAsset.start == MediaTime::zero());
  }
  // Video and application sound are partners; the microphone has none.
  for (int v : {0, 2, 4}) {
    EXPECT_EQ(t[v].linkedTrackID, t[v + 1].id());
    EXPECT_EQ(t[v + 1].linkedTrackID, t[v].id());
    EXPECT_FALSE(t[v].audioTrackIndex.has_value());
  }
  EXPECT_FALSE(t[6].linkedTrackID.has_value());
  EXPECT_FALSE(t[1].audioTrackIndex.has_value());
  EXPECT_EQ(t[5].audioTrackIndex, 1);
  EXPECT_EQ(t[6].audioTrackIndex, 0);

  // Back to back, each clip as long as its media (not the manifest's 99 s), lanes of one clip alike.
  const MediaTime firstLength = t[0].timeRangeInAsset.duration;
  const MediaTime thirdLength = t[2].timeRangeInAsset.duration;
  const MediaTime secondLength = t[4].timeRangeInAsset.duration;
  EXPECT_NEAR(firstLength.seconds(), probedSeconds(clips_->first), 0.001);
  EXPECT_NEAR(thirdLength.seconds(), probedSeconds(clips_->third), 0.001);
  EXPECT_NEAR(secondLength.seconds(), probedSeconds(clips_->second), 0.001);
  const MediaTime starts[] = {MediaTime::zero(), firstLength, firstLength + thirdLength};
  const int clipOf[] = {0, 0, 1, 1, 2, 2, 2};
  const MediaTime lengths[] = {firstLength, thirdLength, secondLength};
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(t[i].startTimeInTimeline == starts[clipOf[i]]) << i;
    EXPECT_TRUE(t[i].timeRangeInAsset.duration == lengths[clipOf[i]]) << i;
  }
  EXPECT_TRUE(engine->masterDuration() == (firstLength + thirdLength + secondLength).convertScale(600));

  // Each clip's markers in its order, a type that matches none read as highlight, then the
  // "nolt" clip's own highlight at its start.
  const QList<TimelineMarker>& m = engine->markers();
  ASSERT_EQ(m.size(), 4);
  EXPECT_TRUE(m[0].time == MediaTime::make(600, 600));
  EXPECT_EQ(m[0].type, TimelineMarkerType::chapter);
  EXPECT_EQ(m[0].label, QStringLiteral("Intro"));
  EXPECT_TRUE(m[1].time == starts[2] + MediaTime::make(300, 600));
  EXPECT_EQ(m[1].type, TimelineMarkerType::bug);
  EXPECT_TRUE(m[2].time == starts[2] + MediaTime::make(150, 600));
  EXPECT_EQ(m[2].type, TimelineMarkerType::highlight);
  EXPECT_FALSE(m[2].label.has_value());
  EXPECT_TRUE(m[3].time == starts[2]);
  EXPECT_EQ(m[3].type, TimelineMarkerType::nolt);
  EXPECT_EQ(m[3].label, QStringLiteral("Highlight"));

  // The first placed clip sets the frame rate (23.976 -> 24), not the first in the manifest.
  EXPECT_EQ(engine->projectFPS(), 24);
  EXPECT_FALSE(engine->selectedTrackID().has_value());
  EXPECT_TRUE(engine->selectedTrackIDs().isEmpty());
  EXPECT_TRUE(engine->currentTime() == MediaTime::zero());
  EXPECT_FALSE(engine->compositionError().has_value());
  EXPECT_TRUE(engine->hasUnsavedChanges());
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Open Session"));
  // One rebuild, after the last clip.
  EXPECT_EQ(engine->rebuildReentrancyCounter(), generation + 1);
  EXPECT_EQ(log.startingWith("📋 Assembler:"), QStringList{"📋 Assembler: Loaded manifest S-1 — 3 clip(s)"});
  EXPECT_EQ(log.startingWith("✅ Assembler:"), QStringList{"✅ Assembler: Session ready — 3 clip(s), 4 marker(s)"});

  // The recovery copy shows the whole session, even though the auto-save countdown started by
  // the undo step ran out while the first clip was still being read (the test clock runs ahead).
  const NoltProjectManifest recovered = [&] {
    QFile r(recoveryPath());
    EXPECT_TRUE(r.open(QIODevice::ReadOnly));
    return NoltProjectManifest::decode(r.readAll());
  }();
  EXPECT_EQ(recovered.tracks.size(), 7);
  EXPECT_EQ(recovered.projectFPS, 24);

  // The session is a new project: Save asks for a file instead of overwriting the previous one.
  chooser->answer = std::nullopt;
  std::optional<bool> saved;
  engine->saveProject([&saved](bool ok) { saved = ok; });
  ASSERT_TRUE(runUntil([&saved] { return saved.has_value(); }));
  EXPECT_EQ(chooser->requests, QStringList{"save|MyProject.nolt|Save your Tovalen project|nolt"});
  EXPECT_FALSE(QFile::exists(workDir.filePath("Previous.nolt")));
}

TEST_F(SessionTest, UndoBringsBackThePreviousTracksAndLeavesMarkersAndFrameRate) {
  const EditorTrack before = makeClip(0, 3);
  engine->setTracks({before});
  engine->setSelectedTrackID(before.id());
  engine->updateMasterDuration();
  open(writeFile("one.noltmeta", manifestJson("S-2", {clipJson(clips_->third, "nolt", 1)})));
  ASSERT_TRUE(settle());
  ASSERT_EQ(engine->tracks().size(), 2);
  ASSERT_EQ(engine->projectFPS(), 60);

  engine->undoManager()->undo();
  ASSERT_TRUE(settle());
  ASSERT_EQ(engine->tracks().size(), 1);
  EXPECT_EQ(engine->tracks()[0].id(), before.id());
  EXPECT_EQ(engine->selectedTrackID(), before.id());
  EXPECT_TRUE(engine->masterDuration() == MediaTime::make(1800, 600));
  EXPECT_EQ(engine->markers().size(), 1);
  EXPECT_EQ(engine->projectFPS(), 60);
  EXPECT_TRUE(engine->undoManager()->canRedo());
}

TEST_F(SessionTest, ClipsWithoutAFileURLOrAUsableLengthAreLeftOut) {
  engine->setProjectFPS(48);
  const QString missing = workDir.filePath("missing.mov");
  const QJsonArray clips{
      // No media: the manifest's length, and no frame rate to conform to.
      clipJson(missing, "standard", 7.5, false, QJsonArray{markerJson(1, "decision")}),
      clipJson("file://not a url", "standard", 5, false, QJsonArray{markerJson(1, "bug")}),
      clipJson(missing, "standard", 0),
      clipJson(missing, "standard", -2),
      clipJson(missing, "standard", 1e-9),
      clipJson(missing, "standard", 1e300),
      // A control character would cut the path short where the file is opened.
      clipJson(QUrl::fromLocalFile(clips_->third).toString() + "%00junk", "standard", 1),
      clipJson(clips_->third + QChar(0) + "junk", "standard", 1),
      clipJson(clips_->third, "standard", 1),
  };
  open(writeFile("skips.noltmeta", manifestJson("S-3", clips)));
  ASSERT_TRUE(settle());

  const QList<EditorTrack>& t = engine->tracks();
  ASSERT_EQ(t.size(), 4);
  EXPECT_TRUE(t[0].timeRangeInAsset.duration == MediaTime::make(4500, 600));
  EXPECT_TRUE(t[0].timeRangeInAsset.duration.strictlyEqual(MediaTime::make(4500, 600)));
  // The next placed clip starts where the skipped ones would have.
  EXPECT_TRUE(t[2].startTimeInTimeline == MediaTime::make(4500, 600));
  EXPECT_EQ(t[2].assetURL->toLocalFile(), clips_->third);
  EXPECT_EQ(engine->markers().size(), 1);
  EXPECT_EQ(engine->projectFPS(), 48);  // the first placed clip has no video; later ones never count
  EXPECT_EQ(log.startingWith("⚠️ Assembler:"),
            QStringList({"⚠️ Assembler: Skipping clip with invalid URL: file://not a url",
                         "⚠️ Assembler: Skipping clip with invalid duration: " + missing,
                         "⚠️ Assembler: Skipping clip with invalid duration: " + missing,
                         "⚠️ Assembler: Skipping clip with invalid duration: " + missing,
                         "⚠️ Assembler: Skipping clip with invalid duration: " + missing,
                         "⚠️ Assembler: Skipping clip with invalid URL: " +
                             ConsoleLog::outside(QUrl::fromLocalFile(clips_->third).toString() + "%00junk"),
                         "⚠️ Assembler: Skipping clip with invalid URL: " +
                             ConsoleLog::outside(clips_->third + QChar(0) + "junk")}));
  EXPECT_EQ(log.startingWith("✅ Assembler:"), QStringList{"✅ Assembler: Session ready — 9 clip(s), 1 marker(s)"});
}

TEST_F(SessionTest, AManifestThatCannotBeReadChangesNothing) {
  const QString fifo = workDir.filePath("pipe.noltmeta");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString large = writeFile("large.noltmeta", QByteArray(16 * 1024 * 1024 + 1, ' '));
  struct Case {
    QString path;
    QString error;
  };
  const QList<Case> cases = {
      {workDir.filePath("missing.noltmeta"), workDir.filePath("missing.noltmeta") + ": No such file or directory"},
      {workDir.path(), workDir.path() + " is not a regular file"},
      // A FIFO is refused at once rather than read (which would wait for a writer forever).
      {fifo, fifo + " is not a regular file"},
      {large, large + " is larger than 16777216 bytes"},
      {writeFile("short.noltmeta", R"({"schemaVersion":1,"id":"x","createdAt":"","appVersion":""})"), {}},
      {writeFile("broken.noltmeta", "{"), {}},
  };
  engine->setTracks({makeClip(0, 3)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    LogCapture::clear();
    open(c.path);
    ASSERT_EQ(LogCapture::lines().size(), 1);
    const QString line = LogCapture::lines()[0];
    EXPECT_TRUE(line.startsWith("❌ Assembler: Failed to load .noltmeta — ")) << line.toStdString();
    ASSERT_TRUE(engine->compositionError().has_value());
    EXPECT_TRUE(engine->compositionError()->startsWith("Could not read session manifest: "));
    if (!c.error.isEmpty()) {
      EXPECT_EQ(*engine->compositionError(), "Could not read session manifest: " + c.error);
    }
    EXPECT_EQ(engine->tracks().size(), 1);
    EXPECT_FALSE(engine->undoManager()->canUndo());
  }
}

TEST_F(SessionTest, ASecondOpeningWaitsForTheFirst) {
  const QString a = writeFile("a.noltmeta", manifestJson("A", {clipJson(clips_->first, "standard", 1),
                                                               clipJson(clips_->third, "standard", 1)}));
  const QString b = writeFile("b.noltmeta", manifestJson("B", {clipJson(clips_->second, "standard", 1, true)}));
  int finished = 0;
  engine->openSession(QUrl::fromLocalFile(a), [&finished] { ++finished; });
  engine->openSession(QUrl::fromLocalFile(b), [&finished] { ++finished; });
  ASSERT_TRUE(runUntil([&finished] { return finished == 2; }));

  QStringList order;
  for (const QString& line : LogCapture::lines()) {
    if (line.contains("Assembler")) order << line;
  }
  EXPECT_EQ(order, QStringList({"📋 Assembler: Loaded manifest A — 2 clip(s)", "✅ Assembler: Session ready — 2 clip(s), 0 marker(s)",
                                "📋 Assembler: Loaded manifest B — 1 clip(s)", "✅ Assembler: Session ready — 1 clip(s), 0 marker(s)"}));
  // Only the second session, whole: nothing of the first is mixed in.
  ASSERT_EQ(engine->tracks().size(), 3);
  for (const EditorTrack& track : engine->tracks()) {
    EXPECT_EQ(track.assetURL->toLocalFile(), clips_->second);
    EXPECT_TRUE(track.startTimeInTimeline == MediaTime::zero());
  }
  EXPECT_EQ(engine->projectFPS(), 30);  // 29.97
}

TEST(SessionFrameRate, TheNearestStandardRateTiesToTheLower) {
  const std::pair<float, int32_t> cases[] = {{29.97003f, 30}, {23.976025f, 24}, {59.94006f, 60}, {27.5f, 25},
                                             {49.0f, 48},     {180.0f, 120},    {1000.0f, 240},  {0.5f, 24}};
  for (const auto& [in, out] : cases) EXPECT_EQ(conformedFrameRate(in), out) << in;
}

}  // namespace
}  // namespace tovalen::test
