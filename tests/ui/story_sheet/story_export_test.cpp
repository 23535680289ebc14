// The story sheet's two ways out: the folder export (saved names, the manifest's entries and
// bytes, copies that never lose what was there, the manifest's line only after a good write) and
// the slideshow's timings and anchor.
#include "support/log_capture.h"
#include "ui/story_sheet/story_export.h"
#include "ui/story_sheet/story_slideshow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

// Only the prompt and the two times are set, and most calls share the prompt "p". The tests
// therefore tell scenes apart by their ids, which also key the image maps.
ai::ScenePrompt scene(double start, double end, const QString& prompt = QStringLiteral("p")) {
  ai::ScenePrompt s;
  s.prompt = prompt;
  s.startTime = start;
  s.endTime = end;
  return s;
}

// ASSERT_TRUE leaves only this helper when the open fails: the failure is recorded, but the
// calling test carries on. The QFile closes at the end of the function, so the bytes are on disk
// before the code under test looks for them.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A missing file and an empty one both read as an empty array, so callers compare against
// non-empty bytes to prove that a file exists.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stands in for the folder dialog with an answer fixed in advance; nullopt plays the user
// cancelling.
class FixedPanel : public StoryFolderPanel {
 public:
  explicit FixedPanel(std::optional<QString> folder) : folder_(std::move(folder)) {}
  std::optional<QString> chooseFolder() override { return folder_; }

 private:
  std::optional<QString> folder_;
};

TEST(StoryExport, SceneFileNamesRoundHalvesToEven) {
  struct Case {
    int number;
    double start;
    const char* name;
  };
  // The halves tell the rounding rule apart from the usual one: 2.5 becomes 2 and 3.5 becomes 4,
  // whereas rounding halves away from zero would give 3 and 4. The scene number is padded to two
  // digits but never cut, so 100 keeps all three.
  for (const Case& c : std::vector<Case>{{1, 0, "scene_01_0s.png"},
                                         {3, 12.6, "scene_03_13s.png"},
                                         {100, 301.2, "scene_100_301s.png"},
                                         {4, 2.5, "scene_04_2s.png"},
                                         {5, 3.5, "scene_05_4s.png"},
                                         {6, 9.6, "scene_06_10s.png"},
                                         {7, 10.4, "scene_07_10s.png"}}) {
    EXPECT_EQ(storySceneFileName(c.number, c.start), QLatin1String(c.name));
  }
}

TEST(StoryExport, SavesTheImagesAndTheirManifest) {
  QTemporaryDir source;
  QTemporaryDir target;
  const QString a = source.filePath(QStringLiteral("a.png"));
  const QString c = source.filePath(QStringLiteral("c.png"));
  writeFile(a, "AAAA");
  writeFile(c, "CCCC");
  // The middle scene has no image on purpose. It leaves a hole in the numbering of the saved files
  // and a stretch of time that the first image has to cover.
  const QList<ai::ScenePrompt> scenes = {scene(0, 4, QStringLiteral("a/b")), scene(4, 9), scene(10, 15, QStringLiteral("c"))};
  const QHash<QUuid, QString> images = {{scenes[0].id, a}, {scenes[2].id, c}};
  // The target already holds one file under a name the export will use and one that only looks
  // like an exported name, so replacing and leaving alone are both put to the test.
  writeFile(target.filePath(QStringLiteral("scene_01_0s.png")), "old");  // replaced
  writeFile(target.filePath(QStringLiteral("scene_09_1s.png")), "other");  // left alone

  LogCapture log;
  FixedPanel panel(target.path());
  const auto outcome = saveStoryImagesToFolder(panel, scenes, images);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->saved, 2);
  EXPECT_TRUE(outcome->manifestWritten);
  EXPECT_EQ(readFile(target.filePath(QStringLiteral("scene_01_0s.png"))), "AAAA");
  EXPECT_EQ(readFile(target.filePath(QStringLiteral("scene_03_10s.png"))), "CCCC");
  EXPECT_EQ(readFile(target.filePath(QStringLiteral("scene_09_1s.png"))), "other");
  // The four are the two images, the manifest and the unrelated scene_09 file. Hidden files are
  // listed too, so a leftover temporary with a leading dot would raise the count.
  EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);  // no temporary left

  const QByteArray manifest = readFile(target.filePath(QStringLiteral("images_manifest.json")));
  // The raw bytes are checked because parsing would hide these details: the slash is escaped as
  // \/, a space follows the colon, and the text is spread over several lines.
  EXPECT_TRUE(manifest.contains(R"("prompt": "a\/b")")) << manifest.toStdString();
  EXPECT_TRUE(manifest.contains('\n'));
  // Keys in byte order within every object.
  const qsizetype d = manifest.indexOf("\"duration\"");
  // indexOf finds the first match, so the comparison runs within the first entry. The order has to
  // be read from the raw text, since QJsonObject compares equal whatever order the keys were
  // written in.
  EXPECT_TRUE(d < manifest.indexOf("\"endTime\"") && manifest.indexOf("\"endTime\"") < manifest.indexOf("\"filename\"") &&
              manifest.indexOf("\"filename\"") < manifest.indexOf("\"prompt\"") &&
              manifest.indexOf("\"prompt\"") < manifest.indexOf("\"startTime\""));
  const QJsonArray array = QJsonDocument::fromJson(manifest).array();
  ASSERT_EQ(array.size(), 2);
  // The first image is shown until the next scene with an image starts: its end is 10, not its own
  // 4 nor the 9 of the scene without an image, so the duration is 10 - 0 = 10.
  EXPECT_EQ(array[0].toObject(), (QJsonObject{{"duration", 10}, {"endTime", 10}, {"filename", "scene_01_0s.png"},
                                              {"prompt", "a/b"}, {"startTime", 0}}));
  // The last entry has nothing after it and keeps its own end, 15 - 10 = 5. Its file is numbered
  // 03 from the scene's place in the full list, although it is only the second image saved.
  EXPECT_EQ(array[1].toObject(), (QJsonObject{{"duration", 5}, {"endTime", 15}, {"filename", "scene_03_10s.png"},
                                              {"prompt", "c"}, {"startTime", 10}}));
  // The whole log is compared, so the order matters: the manifest's line comes before the count,
  // and replacing the old scene_01 file adds no line of its own.
  EXPECT_EQ(log.lines(),
            (QStringList{QStringLiteral("💾 Saved manifest to ") + target.filePath(QStringLiteral("images_manifest.json")),
                         QStringLiteral("💾 Saved 2 images to ") + target.path()}));

  // A cancelled panel writes and prints nothing.
  log.clear();
  FixedPanel cancelled(std::nullopt);
  EXPECT_FALSE(saveStoryImagesToFolder(cancelled, scenes, images));
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST(StoryExport, ManifestTimingRules) {
  // A scene without an image before the first one is dropped; one after an image sets its end.
  const QList<ai::ScenePrompt> scenes = {scene(0, 2), scene(2, 12), scene(5, 8), scene(20, 25), scene(18, 30)};
  // The paths "x" and "y" are never created. The entries are expected all the same, because they
  // follow from the scenes and from which ids have an image.
  const QHash<QUuid, QString> images = {{scenes[1].id, "x"}, {scenes[3].id, "y"}};
  const QList<StoryManifestEntry> entries = storyManifestEntries(scenes, images);
  ASSERT_EQ(entries.size(), 2);
  // The end moves as the list is walked: the scene's own 12, then 8 from the scene without an
  // image, then 20 where the next image starts. That gives 20 - 2 = 18.
  EXPECT_EQ(entries[0], (StoryManifestEntry{QStringLiteral("scene_02_2s.png"), 2, 20, 18, QStringLiteral("p")}));
  // The scene after this one starts at 18, before this entry's 20, yet only its end counts: 30 -
  // 20 = 10.
  EXPECT_EQ(entries[1], (StoryManifestEntry{QStringLiteral("scene_04_20s.png"), 20, 30, 10, QStringLiteral("p")}));
  // A following scene without an image sets the end even when that shortens the entry: 10 drops to
  // 8. Taking the larger of the two ends would fail here.
  const QList<ai::ScenePrompt> shrink = {scene(0, 10), scene(5, 8)};
  const QList<StoryManifestEntry> shrunk = storyManifestEntries(shrink, {{shrink[0].id, "x"}});
  ASSERT_EQ(shrunk.size(), 1);
  EXPECT_EQ(shrunk[0].endTime, 8);
  EXPECT_EQ(shrunk[0].duration, 8);
}

TEST(StoryExport, FailedCopiesAndManifestWritesSaySoAndLoseNothing) {
  QTemporaryDir target;
  // The image is already the target: left alone and counted.
  const QString inPlace = target.filePath(QStringLiteral("scene_01_0s.png"));
  writeFile(inPlace, "SELF");
  // The manifest's name is taken by a folder, so its write fails.
  ASSERT_TRUE(QDir(target.path()).mkdir(QStringLiteral("images_manifest.json")));
  const QList<ai::ScenePrompt> scenes = {scene(0, 4), scene(4, 8)};
  // The second image points to a file that was never made, so its copy must fail while the first
  // still counts.
  const QHash<QUuid, QString> images = {{scenes[0].id, inPlace}, {scenes[1].id, target.filePath(QStringLiteral("gone.png"))}};

  LogCapture log;
  const FolderExportOutcome outcome = exportStoryImages(scenes, images, target.path());
  EXPECT_EQ(outcome.saved, 1);
  EXPECT_FALSE(outcome.manifestWritten);
  // Source and target are the same file here, so an export that removed the target before copying
  // would destroy the only copy.
  EXPECT_EQ(readFile(inPlace), "SELF");
  EXPECT_FALSE(QFileInfo::exists(target.filePath(QStringLiteral("scene_02_4s.png"))));
  const QStringList lines = log.lines();
  // One line for the failed copy, one for the failed manifest and one for the count, in that
  // order. The image that was already in place adds none.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("⚠️ Failed to save scene_02_4s.png: "))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("⚠️ Failed to save manifest: "))) << lines[1].toStdString();
  // The line must be longer than its prefix, which proves that a reason follows without tying the
  // test to the system's wording.
  EXPECT_GT(lines[1].size(), QStringLiteral("⚠️ Failed to save manifest: ").size());
  EXPECT_EQ(lines[2], QStringLiteral("💾 Saved 1 images to ") + target.path());

  // Nothing with an image: no manifest, the count line alone.
  log.clear();
  // The folder still blocks the manifest's name, so an attempt to write one would log a failure.
  // The count line standing alone shows that no write was tried.
  EXPECT_EQ(exportStoryImages(scenes, {}, target.path()).saved, 0);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("💾 Saved 0 images to ") + target.path()});
}

TEST(StorySlideshow, TimingsCoverTheScenesFromTheFirstImage) {
  struct Case {
    const char* name;
    QList<std::pair<double, double>> spans;
    QList<bool> imaged;
    QList<std::pair<double, double>> expected;
  };
  // In the first case the scene at 4 to 9 has no image, so the first image runs on to 10, where
  // the next image starts, and the second runs to 20, the end of the last scene. In the overlap
  // case the first keeps its end of 8 although the next image starts at 7.
  const std::vector<Case> cases = {
      {"gaps and scenes without images", {{0, 4}, {4, 9}, {10, 15}, {15, 20}}, {true, false, true, false}, {{0, 10}, {10, 20}}},
      {"scenes before the first image", {{0, 5}, {5, 9}}, {false, true}, {{5, 9}}},
      {"an overlap is kept", {{0, 8}, {7, 12}}, {true, true}, {{0, 8}, {7, 12}}},
      {"a scene without an image sets the end", {{0, 10}, {5, 8}}, {true, false}, {{0, 8}}},
      {"no images", {{0, 10}}, {false}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<ai::ScenePrompt> scenes;
    QHash<QUuid, QString> images;
    for (qsizetype i = 0; i < c.spans.size(); ++i) {
      scenes.append(scene(c.spans[i].first, c.spans[i].second));
      // The path is plain text and names no real file. The timings must turn it into a local file
      // URL, which is checked for each result below.
      if (c.imaged[i]) images.insert(scenes.back().id, QStringLiteral("/images/%1.png").arg(i));
    }
    QList<std::pair<double, double>> got;
    for (const SceneTiming& t : storySlideshowTimings(scenes, images)) {
      got.append({t.startTime, t.endTime});
      EXPECT_TRUE(t.url.isLocalFile());
    }
    EXPECT_EQ(got, c.expected);
  }
  // Images of scenes no longer in the list insert nothing.
  EXPECT_TRUE(storySlideshowTimings({scene(0, 1)}, {{QUuid::createUuid(), "/x.png"}}).isEmpty());
}

TEST(StorySlideshow, AnchorIsTheEarliestTextClipOfTheSourceLane) {
  // Builds a clip on the given lane; only a text clip gets a payload, and that is what sets it
  // apart from the others.
  auto clip = [](int64_t lane, double start, bool text) {
    EditorTrack t;
    t.layerIndex = lane;
    t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
    if (text) t.textPayload = QStringLiteral("words");
    return t;
  };
  // Each clip rules out a shortcut on lane 2: the one at 30 is listed first but is not the
  // earliest, the one at 5 is earlier but has no text, and the one at 1 is earlier still but sits
  // on another lane.
  const QList<EditorTrack> tracks = {clip(2, 30, true), clip(2, 12, true), clip(2, 5, false), clip(1, 1, true)};
  EXPECT_EQ(storySlideshowAnchor(tracks, 2), MediaTime::fromSeconds(12, 600));
  EXPECT_EQ(storySlideshowAnchor(tracks, 1), MediaTime::fromSeconds(1, 600));
  EXPECT_FALSE(storySlideshowAnchor(tracks, 3));  // a lane without text clips: the playhead
  // With no source lane given there is no anchor either, even though the list holds text clips.
  EXPECT_FALSE(storySlideshowAnchor(tracks, std::nullopt));
}

}  // namespace
}  // namespace tovalen::test
