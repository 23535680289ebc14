// Every way of placing a picture on the timeline shares one check: a picture that cannot be
// drawn (half a PNG, half a lossy WebP, half a JPEG, which its decoder draws grey below the cut,
// half a BMP, whose rows after the cut were memory nobody filled, a header of 60000 x 60000
// pixels, a FIFO) is refused with its reason in the banner, and nothing is placed, nor any undo
// step recorded. An import of many pictures places those that can be drawn and names the others.
#include "engine_test_support.h"

#include "model/images_manifest.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace tovalen::test {
namespace {

// The two placings whose completion the picture's check delays.
void addImageOverlay(NoltEditorEngine& e, const QUrl& url, NoltEditorEngine::Completion done) {
  e.addImageOverlay(url, timeAt(0), [done](std::optional<QUuid>) { done(); });
}
void replaceImage(NoltEditorEngine& e, const QUuid& id, const QUrl& url, NoltEditorEngine::Completion done) {
  e.replaceImage(id, url, std::move(done));
}

class PicturePlacingTest : public EngineTest {
 protected:
  // The pictures the cases are cut from, made once in "sources".
  void makeSources() {
    ASSERT_TRUE(QDir().mkpath(workDir.filePath(QStringLiteral("sources"))));
    const auto source = [&](const char* name, QStringList coding) {
      return makeMedia(workDir.filePath(QStringLiteral("sources/") + QLatin1String(name)),
                       QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"} + coding);
    };
    png = source("photo.png", {});
    webp = source("photo.webp", {"-c:v", "libwebp", "-quality", "80"});
    jpeg = source("photo.jpg", {"-q:v", "3"});
    bmp = source("photo.bmp", {});
    ASSERT_FALSE(png.isEmpty() || webp.isEmpty() || jpeg.isEmpty() || bmp.isEmpty());
  }
  // Runs START (which takes the completion) until its work is over and the engine has settled.
  void run(const std::function<void(NoltEditorEngine::Completion)>& start) {
    bool done = false;
    start([&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(settle());
  }
  // A timeline of one clip showing the whole picture PATH from 0 s to 5 s on lane 0, rebuilt.
  EditorTrack showPicture(const QString& path) {
    EditorTrack picture = makeImage(0, 5, 0);
    picture.imageURL = QUrl::fromLocalFile(path);
    engine->setTracks({picture});
    engine->updateMasterDuration();
    engine->rebuildComposition();
    EXPECT_TRUE(settle());
    return picture;
  }
  // Each track's id and picture.
  QStringList timeline() const {
    QStringList out;
    for (const EditorTrack& t : engine->tracks())
      out.append(t.id().toString() + QLatin1Char(' ') + (t.imageURL ? t.imageURL->toLocalFile() : QString()));
    return out;
  }
  bool shows(const QString& path) const {
    return std::any_of(engine->tracks().cbegin(), engine->tracks().cend(),
                       [&](const EditorTrack& t) { return t.imageURL == QUrl::fromLocalFile(path); });
  }
  // Writes the images manifest of FOLDER: each of NAMES shown for two seconds, one after another.
  static bool writeManifest(const QString& folder, const QStringList& names) {
    QByteArray json = "[";
    for (qsizetype i = 0; i < names.size(); ++i)
      json += (i ? "," : "") + QStringLiteral(R"({"filename":"%1","startTime":%2,"endTime":%3})")
                                   .arg(names[i]).arg(2 * i).arg(2 * i + 2).toUtf8();
    QFile f(QDir(folder).filePath(QLatin1String(kImagesManifestName)));
    return f.open(QIODevice::WriteOnly) && f.write(json + "]") > 0;
  }

  QString png, webp, jpeg, bmp;
};

TEST_F(PicturePlacingTest, EveryPathRefusesWhatCannotBeDrawnAndPlacesWhatCan) {
  TOVALEN_REQUIRE_FFMPEG();
  makeSources();
  const struct {
    const char* name;
    std::function<QString(const QString& folder)> make;  // the picture made in FOLDER
    QString banner;                                      // how the banner starts; empty: placed
  } pictures[] = {
      {"half a PNG", [&](const QString& f) { return makeFirstHalf(png, f + "/half.png"); },
       R"(Could not import media: "half.png" could not be decoded: )"},
      {"half a lossy WebP", [&](const QString& f) { return makeFirstHalf(webp, f + "/half.webp"); },
       R"(Could not import media: "half.webp" could not be decoded: )"},
      {"a 60000 x 60000 PNG header", [](const QString& f) { return makePngHeaderOnly(f + "/huge.png", 60000, 60000); },
       R"(Could not import media: "huge.png" is too large a picture (60000x60000 pixels).)"},
      {"a FIFO", [](const QString& f) {
         const QString fifo = f + "/pipe.png";
         return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 ? fifo : QString();
       }, R"(Could not import media: "pipe.png" is not a regular file.)"},
      {"a JPEG cut short", [&](const QString& f) { return makeFirstHalf(jpeg, f + "/cut.jpg"); },
       R"(Could not import media: "cut.jpg" ends before the last row of its picture: the file is incomplete.)"},
      {"a BMP cut short", [&](const QString& f) { return makeFirstHalf(bmp, f + "/cut.bmp"); },
       R"(Could not import media: "cut.bmp" ends before the last row of its picture: the file is incomplete.)"},
      {"a whole JPEG", [&](const QString& f) { return QFile::copy(jpeg, f + "/whole.jpg") ? f + "/whole.jpg" : QString(); }, {}},
  };
  // Each path places the picture at PATH; EXISTING is the clip the timeline shows already.
  const struct {
    const char* name;
    const char* action;  // the undo step of a picture placed
    bool manifest;       // an images manifest beside the picture names it
    bool takesBmp;       // the import sends a file named ".bmp" to the media import instead
    std::function<void(NoltEditorEngine&, const QString& path, const EditorTrack& existing, NoltEditorEngine::Completion)> place;
  } paths[] = {
      {"still-image import", "Import Image", false, false,
       [](auto& e, const QString& p, const EditorTrack&, auto done) { e.loadMedia(QUrl::fromLocalFile(p), timeAt(0), done); }},
      {"image overlay", "Add Image Overlay", false, true,
       [](auto& e, const QString& p, const EditorTrack&, auto done) { addImageOverlay(e, QUrl::fromLocalFile(p), done); }},
      {"replace image", "Replace Image", false, true,
       [](auto& e, const QString& p, const EditorTrack& t, auto done) { replaceImage(e, t.id(), QUrl::fromLocalFile(p), done); }},
      {"slideshow", "Import Slideshow", false, true,
       [](auto& e, const QString& p, const EditorTrack&, auto done) { e.importSlideshowSelection({QUrl::fromLocalFile(p)}, done); }},
      {"slideshow timed by its manifest", "Import AI Story Images", true, true,
       [](auto& e, const QString& p, const EditorTrack&, auto done) { e.importSlideshowSelection({QUrl::fromLocalFile(p)}, done); }},
      {"story images", "Import AI Story Images", false, true, [](auto& e, const QString& p, const EditorTrack&, auto done) {
         e.importAIStoryImages({{QUrl::fromLocalFile(p), 0, 2}}, timeAt(0), 0.5, done);
       }},
  };
  int folders = 0;
  for (const auto& path : paths) {
    for (const auto& picture : pictures) {
      SCOPED_TRACE(std::string(path.name) + ", " + picture.name);
      if (!path.takesBmp && QByteArray(picture.name).contains("BMP")) continue;
      const QString folder = workDir.filePath(QString::number(++folders));
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString file = picture.make(folder);
      ASSERT_FALSE(file.isEmpty());
      if (path.manifest) {
        ASSERT_TRUE(writeManifest(folder, {QFileInfo(file).fileName()}));
      }
      SetUp();
      const EditorTrack existing = showPicture(png);
      const QStringList before = timeline();
      const int steps = engine->undoManager()->undoCount();
      log.clear();

      run([&](auto done) { path.place(*engine, file, existing, done); });
      if (picture.banner.isEmpty()) {
        EXPECT_TRUE(shows(file)) << timeline().join('\n').toStdString();
        EXPECT_EQ(engine->undoManager()->undoCount(), steps + 1);
        EXPECT_EQ(engine->undoManager()->undoActionName(), QLatin1String(path.action));
        EXPECT_FALSE(engine->compositionError()) << engine->compositionError()->toStdString();
      } else {
        EXPECT_EQ(timeline(), before);
        EXPECT_EQ(engine->undoManager()->undoCount(), steps);
        const QString banner = engine->compositionError().value_or(QString());
        EXPECT_TRUE(banner.startsWith(picture.banner) && banner.endsWith('.')) << banner.toStdString();
        EXPECT_EQ(log.startingWith("⚠️ Engine: Media not imported: " + file).size(), 1) << log.lines().join('\n').toStdString();
      }
      TearDown();
    }
  }
}

// A slideshow places the pictures that can be drawn one after another, evenly, as if the others
// had not been chosen, and names each of the others; story images keep their scenes' times, the
// first scene's included, when its picture is refused; when no picture can be drawn, nothing
// changes.
TEST_F(PicturePlacingTest, AnImportOfManyPicturesPlacesThoseThatCanBeDrawnAndNamesTheRest) {
  TOVALEN_REQUIRE_FFMPEG();
  makeSources();
  const QString mixed = workDir.filePath(QStringLiteral("mixed"));
  ASSERT_TRUE(QDir().mkpath(mixed));
  ASSERT_TRUE(QFile::copy(png, mixed + "/a.png"));
  ASSERT_FALSE(makeFirstHalf(png, mixed + "/b.png").isEmpty());
  ASSERT_TRUE(QFile::copy(jpeg, mixed + "/c.jpg"));
  ASSERT_FALSE(makeFirstHalf(webp, mixed + "/d.webp").isEmpty());

  run([&](auto done) { engine->importSlideshowSelection({QUrl::fromLocalFile(mixed)}, done); });
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->tracks()[0].imageURL, QUrl::fromLocalFile(mixed + "/a.png"));
  EXPECT_EQ(engine->tracks()[1].imageURL, QUrl::fromLocalFile(mixed + "/c.jpg"));
  EXPECT_DOUBLE_EQ(engine->tracks()[1].startTimeInTimeline.seconds(), 5);
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 10);
  EXPECT_EQ(engine->undoManager()->undoCount(), 1);
  EXPECT_TRUE(log.lines().contains(QStringLiteral("✅ Engine: Imported slideshow with 2 images, 5.0s each")));
  const QString banner = engine->compositionError().value_or(QString());
  EXPECT_TRUE(banner.startsWith(R"(Could not import media: "b.png" could not be decoded: )")) << banner.toStdString();
  EXPECT_TRUE(banner.contains(R"(; "d.webp" could not be decoded: )")) << banner.toStdString();

  // The first scene's picture is refused: the two after it show at their own scenes' times, from
  // the start given, with a cross-fade between them alone.
  engine->setTracks({});
  engine->setCompositionError(std::nullopt);
  const auto scene = [&](const char* name, double start, double end) {
    return SceneTiming{QUrl::fromLocalFile(mixed + "/" + QLatin1String(name)), start, end};
  };
  run([&](auto done) { engine->importAIStoryImages({scene("b.png", 2, 4), scene("a.png", 4, 6), scene("c.jpg", 6, 9)}, timeAt(10), 0.5, done); });
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_DOUBLE_EQ(engine->tracks()[0].startTimeInTimeline.seconds(), 12);
  EXPECT_DOUBLE_EQ(engine->tracks()[0].durationInTimeline().seconds(), 2.5);
  EXPECT_EQ(engine->tracks()[0].fadeInDuration, 0);
  EXPECT_EQ(engine->tracks()[0].fadeOutDuration, 0.5);
  EXPECT_DOUBLE_EQ(engine->tracks()[1].startTimeInTimeline.seconds(), 14);
  EXPECT_EQ(engine->tracks()[1].fadeInDuration, 0.5);
  EXPECT_EQ(engine->tracks()[1].fadeOutDuration, 0);
  EXPECT_EQ(engine->compositionError().value_or(QString()).count(QStringLiteral("could not be decoded")), 1);

  // Nothing that can be drawn: no step at all.
  engine->setCompositionError(std::nullopt);
  const int steps = engine->undoManager()->undoCount();
  run([&](auto done) {
    engine->importSlideshowSelection({QUrl::fromLocalFile(mixed + "/b.png"), QUrl::fromLocalFile(mixed + "/d.webp")}, done);
  });
  EXPECT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
  EXPECT_EQ(engine->compositionError().value_or(QString()).count(QStringLiteral("could not be decoded")), 2);
}

}  // namespace
}  // namespace tovalen::test
