// Timed imports through the engine: subtitle files as caption clips on one new lane, one undo
// step each; the error line and no change for every file that cannot be read; imports past the
// limit of one import refused with an alert that states it; the transcript
// beside an audio file; slideshows from folders and from an "images_manifest.json" with their
// times, fades, fits and Ken Burns keyframes; the Ken Burns menu's step.
#include "engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <cmath>
#include <functional>
#include <limits>

namespace tovalen::test {
namespace {

// Writes small subtitle, manifest and picture files into the test's work folder, imports them
// through the engine and checks the clips, log lines, alerts and undo steps that result. Imports
// finish on a later turn of the event loop, so run hands the engine a completion and moves queued
// calls and the manual clock on until it is called. Imports within one test share an engine: each
// new one goes on the next free lane and adds to the same undo stack, so their order matters.
// Tests of refused input clear the captured lines first and then look for an unchanged timeline.
class TimedImportTest : public EngineTest {
 public:
  // Makes missing parent folders and replaces an existing file, which lets a test rewrite the same
  // manifest. The file is closed, and so flushed, on return, before an import can read it. A
  // failure is only an EXPECT, because ASSERT cannot be used in a function that returns a value.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = workDir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
  }
  // Writes PNG bytes whatever the name's extension says, so names such as c.HEIC need no encoder
  // for their format.
  QString picture(const QString& name, int width, int height) {
    const QString path = workDir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  // Runs START (which takes the completion) until its import is over.
  void run(const std::function<void(NoltEditorEngine::Completion)>& start) {
    bool done = false;
    start([&done] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    // The completion may come while the engine still has work of its own; finishing it here keeps
    // it out of the next step of the test and closes the undo group.
    settle();
  }
  void importSubtitles(const QString& path, double offset = 0) {
    run([&](auto done) { engine->importSubtitleFile(QUrl::fromLocalFile(path), timeAt(offset), done); });
  }
  // The colon after Error matters: lines about skipped cues start with the same words but are not
  // errors.
  QStringList importErrors() const {
    return log.lines().filter(QStringLiteral("⚠️ Subtitle Import Error: "));
  }
  // Keeps the order of the engine's track list, which need not be the order in time.
  QList<EditorTrack> onLane(int64_t lane) const {
    QList<EditorTrack> out;
    for (const EditorTrack& t : engine->tracks()) {
      if (t.layerIndex == lane) out.append(t);
    }
    return out;
  }
};

// Covers three kinds of cue with CRLF line ends: a normal one, one of zero length with markup and
// two lines, and one whose end lies before its start.
const QByteArray kThreeCues =
    "1\r\n00:00:01,500 --> 00:00:03,000\r\nOne\r\n\r\n2\r\n00:00:04,000 --> 00:00:04,000\r\n<i>Two</i>\r\nlines\r\n\r\n"
    "3\r\n00:00:06,000 --> 00:00:05,000\r\nThree\r\n";

TEST_F(TimedImportTest, SubtitleFileBecomesOneLaneOfCaptionsInOneUndoStep) {
  // The highest lane in use is 2, so the captions are expected on lane 3. The 20 s clip outlasts
  // the first import, which therefore leaves the timeline length alone.
  const EditorTrack a = makeClip(0, 20, 0), b = makeClip(0, 1, 2);
  engine->setTracks({a, b});
  engine->updateMasterDuration();
  engine->setSelectedTrackID(a.id());
  const QString path = write(QStringLiteral("sub/talk.srt"), kThreeCues);

  bool done = false;
  engine->importSubtitleFile(QUrl::fromLocalFile(path), timeAt(10), [&done] { done = true; });
  EXPECT_EQ(engine->tracks().size(), 2);  // the clips come on a later turn
  ASSERT_TRUE(runUntil([&] { return done; }));

  const QList<EditorTrack> captions = onLane(3);
  ASSERT_EQ(captions.size(), 3);
  // Starts are the cue times plus the offset of 10 s, so 1.5 s becomes 11.5 s. The cue of zero
  // length and the one that ends early both get 0.1 s. Markup is dropped and the line break
  // becomes a space.
  const struct {
    const char* text;
    double start, length;
  } want[] = {{"One", 11.5, 1.5}, {"Two lines", 14, 0.1}, {"Three", 16, 0.1}};
  for (qsizetype i = 0; i < 3; ++i) {
    EXPECT_EQ(captions[i].textPayload, QString::fromUtf8(want[i].text));
    EXPECT_DOUBLE_EQ(captions[i].startTimeInTimeline.seconds(), want[i].start);
    EXPECT_DOUBLE_EQ(captions[i].timeRangeInAsset.duration.seconds(), want[i].length);
    EXPECT_EQ(captions[i].fontSize, 48);
  }
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 20);
  EXPECT_EQ(engine->selectedTrackID(), a.id());
  EXPECT_TRUE(log.lines().contains(QStringLiteral("✅ Engine: Imported 3 subtitle cues from talk.srt")));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Import Subtitles"));

  // A second import goes on the next lane; each undo removes one import whole.
  importSubtitles(path, 30);
  EXPECT_EQ(onLane(4).size(), 3);
  // The last cue starts at 30 + 6 = 36 s and lasts 0.1 s, past the end of the 20 s clip.
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 36.1);
  // One undo for each import; the clips set directly with setTracks stay, as that call records no
  // step.
  engine->undoManager()->undo();
  engine->undoManager()->undo();
  settle();
  EXPECT_EQ(engine->tracks().size(), 2);
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 20);
  EXPECT_EQ(engine->selectedTrackID(), a.id());
}

TEST_F(TimedImportTest, FilesThatCannotBeReadLeaveOneLineAndNoChange) {
  QFile big(workDir.filePath(QStringLiteral("big.srt")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // Grows the file to one byte past the limit without writing any text into it.
  ASSERT_TRUE(big.resize(NoltEditorEngine::kMaxSubtitleFileBytes + 1));
  big.close();
  // The rows include an arrow without spaces around it, which yields no cue, a lone 0xE9 byte,
  // which is not valid UTF-8, a segment without a duration, a missing file, a file that is too
  // large and a folder in place of a file.
  const struct {
    QString path;
    const char* line;  // what follows the prefix; empty: only the prefix is checked
  } cases[] = {
      {write(QStringLiteral("talk.txt"), kThreeCues), "File must be .srt, .vtt, or .tts.json."},
      {write(QStringLiteral("empty.srt"), "1\n00:00:01,000-->00:00:02,000\nx\n"), "The subtitle file contains no parseable cues."},
      {write(QStringLiteral("latin.srt"), "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n"), "The subtitle file is not valid UTF-8 text."},
      {write(QStringLiteral("empty.tts.json"), R"({"segments":[]})"), "The subtitle file contains no parseable cues."},
      {write(QStringLiteral("bad.tts.json"), R"({"segments":[{"text":"a","startTime":1}]})"), ""},
      {workDir.filePath(QStringLiteral("missing.vtt")), ""},
      {workDir.filePath(QStringLiteral("big.srt")), ""},
      {workDir.path() + QStringLiteral("/"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Each row must account for exactly one error, so the lines of the row before are dropped.
    log.clear();
    importSubtitles(c.path);
    const QStringList errors = importErrors();
    // Has to stop the test when it fails, since errors[0] is read next.
    ASSERT_EQ(errors.size(), 1);
    if (*c.line) {
      EXPECT_EQ(errors[0], QStringLiteral("⚠️ Subtitle Import Error: ") + QString::fromUtf8(c.line));
    }
    EXPECT_TRUE(engine->tracks().isEmpty());
    EXPECT_EQ(engine->undoManager()->undoCount(), 0);
  }
}

TEST_F(TimedImportTest, CuesWithTooMuchTextAreSkippedWithALine) {
  // One byte more than a cue may hold, so the limit itself is still allowed.
  const QByteArray wall(SubtitleParser::kMaxCueTextBytes + 1, 'w');
  const QString skipped = QStringLiteral("⚠️ Subtitle Import: Skipped 1 cue with more than 65536 bytes of text.");
  // One cue too long among others: the rest are imported.
  importSubtitles(write(QStringLiteral("wall.srt"), kThreeCues + "\r\n\r\n4\r\n00:00:07,000 --> 00:00:08,000\r\n" + wall + "\r\n"));
  EXPECT_EQ(engine->tracks().size(), 3);
  // The filter leaves out the colon and so catches both the skip notice and any error; the skip
  // notice alone shows that the import did not fail.
  EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ Subtitle Import")), QStringList{skipped});
  // A file that is one cue too long (it has no blank line) becomes no title.
  log.clear();
  // Without a blank line both walls belong to the same cue, which is why one cue is reported as
  // skipped and none is left to import.
  importSubtitles(write(QStringLiteral("one.srt"), "1\n00:00:01,000 --> 00:00:02,000\n" + wall + "\n" + wall + "\n"));
  // The three clips are those of the first import.
  EXPECT_EQ(engine->tracks().size(), 3);
  EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️ Subtitle Import")),
            (QStringList{skipped, QStringLiteral("⚠️ Subtitle Import Error: The subtitle file contains no parseable cues.")}));
}

// An import of more than one import takes is refused before any clip is made, with the limit in
// its line and in an alert: a file of more cues, cues that pile up on one another, a manifest of
// more scenes, scenes that pile up, a cross-fading slideshow of more images (each counts thrice).
TEST_F(TimedImportTest, ImportsPastTheLimitAreRefusedWithTheLimitStated) {
  // Takes whole seconds and writes minutes and seconds with a point, so 125 becomes 02:05.000.
  // Times must stay below 100 minutes to keep two digits.
  const auto cue = [](double start, double end) {
    const auto at = [](double s) {
      return QByteArray::number(int(s) / 60).rightJustified(2, '0') + ':' + QByteArray::number(int(s) % 60).rightJustified(2, '0') + ".000";
    };
    return at(start) + " --> " + at(end) + "\nx\n\n";
  };
  // Times 0 to 2n are cut into slices wherever a cue starts or ends, and the number of cues in a
  // slice climbs 1, 2, up to n and falls back to 1. That sums to n * n, so 160 cues give 25,600
  // entries, past the limit of 25,000.
  const auto nestedCues = [&](int n) {  // cue i from i s to 2n - i s: n * n slice entries
    QByteArray file;
    for (int i = 0; i < n; ++i) file += cue(i, 2 * n - i);
    return file;
  };
  QByteArray manyCues;
  // The loop runs up to and including the limit, which makes one cue too many.
  for (qsizetype i = 0; i <= kMaxTimedImportEntries; ++i) manyCues += cue(1, 2);
  QByteArray manyScenes = "[";
  for (qsizetype i = 0; i <= kMaxTimedImportEntries; ++i) manyScenes += R"({"filename":"a.png","startTime":1,"endTime":2},)";
  // Turns the comma after the last object into the closing bracket, which makes the text valid
  // JSON.
  manyScenes.back() = ']';
  // The file has to exist, because scenes whose image is missing are left out and would not count.
  // Its content can be anything, as the refusal comes before decoding.
  write(QStringLiteral("story/a.png"), "not decoded");
  const QUrl scene = QUrl::fromLocalFile(workDir.filePath(QStringLiteral("story/a.png")));
  QList<SceneTiming> nestedScenes;
  // The same nesting as the cues: scene i runs from i s to 320 - i s, which makes 160 * 160 =
  // 25,600 entries.
  for (int i = 0; i < 160; ++i) nestedScenes.append({scene, double(i), 320.0 - i});
  QList<QUrl> slides;
  // Each slide has a slice of its own and each of the n - 1 cross-fades holds two slides, so n
  // slides make 3n - 2 entries. 8,334 slides would give exactly 25,000; one more gives 25,003. The
  // files need not exist, since the count alone decides.
  for (int i = 0; i < 8335; ++i) slides.append(QUrl::fromLocalFile(QStringLiteral("/slides/%1.png").arg(i)));  // 3 * 8335 - 2

  const QString cues = timedImportLimitMessage(TimedImportItems::cues);
  const QString images = timedImportLimitMessage(TimedImportItems::images);
  // The expected alert is title and text joined by a bar, as the fixture's showAlert records it.
  const struct {
    const char* name;
    std::function<void(NoltEditorEngine::Completion)> start;
    QString line, alert;
  } cases[] = {
      {"25,001 cues", [&](auto done) { engine->importSubtitleFile(QUrl::fromLocalFile(write(QStringLiteral("many.srt"), manyCues)), timeAt(0), done); },
       QStringLiteral("⚠️ Subtitle Import Error: ") + cues, QStringLiteral("Subtitles Not Imported|") + cues},
      {"160 nested cues", [&](auto done) { engine->importSubtitleFile(QUrl::fromLocalFile(write(QStringLiteral("nested.vtt"), "WEBVTT\n\n" + nestedCues(160))), timeAt(0), done); },
       QStringLiteral("⚠️ Subtitle Import Error: ") + cues, QStringLiteral("Subtitles Not Imported|") + cues},
      {"25,001 scenes", [&](auto done) {
         write(QStringLiteral("story/images_manifest.json"), manyScenes);
         engine->importSlideshowSelection({scene}, done);
       },
       QStringLiteral("⚠️ Engine: ") + images, QStringLiteral("Images Not Imported|") + images},
      {"160 nested scenes", [&](auto done) { engine->importAIStoryImages(nestedScenes, timeAt(0), 1, done); },
       QStringLiteral("⚠️ Engine: ") + images, QStringLiteral("Images Not Imported|") + images},
      {"8,335 slides", [&](auto done) { engine->importSlideshow(slides, std::nullopt, 1, done); },
       QStringLiteral("⚠️ Engine: ") + images, QStringLiteral("Images Not Imported|") + images},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Alerts gather over the whole test, so they are cleared for each row along with the log.
    alerts.clear();
    run(c.start);
    // Filters on the warning sign alone, so a second warning of another kind would fail the row
    // too.
    EXPECT_EQ(log.lines().filter(QStringLiteral("⚠️")), QStringList{c.line});
    EXPECT_EQ(alerts, QStringList{c.alert});
    EXPECT_TRUE(engine->tracks().isEmpty());
    EXPECT_EQ(engine->undoManager()->undoCount(), 0);
  }

  // Just within the limit: 158 nested cues are 24,964 entries.
  alerts.clear();
  importSubtitles(write(QStringLiteral("within.vtt"), "WEBVTT\n\n" + nestedCues(158)));
  // One clip per cue: the limit counts slice entries, not clips. 158 is the largest nesting that
  // fits, as 159 * 159 is 25,281.
  EXPECT_EQ(engine->tracks().size(), 158);
  EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(TimedImportTest, TranscriptsAndTheirSidecars) {
  const QByteArray transcript = R"({"segments":[{"text":"hello","startTime":0.5,"duration":2},{"text":"","startTime":2,"duration":0.5}]})";
  // The upper-case ending shows that the file type is matched without regard to case.
  importSubtitles(write(QStringLiteral("talk.TTS.JSON"), transcript));
  // The segment with empty text still becomes a clip, unlike a subtitle cue that cannot be parsed.
  ASSERT_EQ(onLane(0).size(), 2);
  EXPECT_EQ(onLane(0)[1].textPayload, QString());

  // Beside an audio file, the transcript starts where the new clips start.
  write(QStringLiteral("rec/voice.tts.json"), transcript);
  // Takes the audio file's address and finds the transcript by replacing the ending, voice.m4a to
  // voice.tts.json. There is no completion to wait for, so the test settles instead.
  engine->importTranscriptSidecar(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("rec/voice.m4a"))), timeAt(3));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("✅ Engine: Auto-imported transcript sidecar voice.tts.json")));
  settle();
  ASSERT_EQ(onLane(1).size(), 2);
  // The segment's own start of 0.5 s is added to the clips' start of 3 s; the second one lands at
  // 3 + 2 = 5 s.
  EXPECT_DOUBLE_EQ(onLane(1)[0].startTimeInTimeline.seconds(), 3.5);
  EXPECT_DOUBLE_EQ(onLane(1)[1].startTimeInTimeline.seconds(), 5);
  // No sidecar, no line.
  log.clear();
  engine->importTranscriptSidecar(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("rec/other.m4a"))), timeAt(3));
  settle();
  EXPECT_TRUE(log.lines().filter(QStringLiteral("sidecar")).isEmpty());
  // Two clips from each of the two imports above; the call without a sidecar adds none.
  EXPECT_EQ(engine->tracks().size(), 4);
}

// The crop-scale and position keys of T run from its start to its end, as one of the moving
// presets of the menu's table sets them.
void expectSlideshowMotion(const EditorTrack& t) {
  const MediaTime start = t.startTimeInTimeline, end = t.endTimeInTimeline();
  bool matched = false;
  for (KenBurnsPreset p : enumAllCases<KenBurnsPreset>()) {
    if (p == KenBurnsPreset::none) continue;
    // Keeps the id and the other values of the clip, so the preset works on the same picture and
    // times as the import did.
    EditorTrack want(t.id(), t);
    want.cropScale = 1;
    edits::applyKenBurns(want, p, start, end);
    matched = matched || (want.cropScale == t.cropScale && want.cropScaleKeyframes() == t.cropScaleKeyframes() &&
                          want.positionKeyframes() == t.positionKeyframes());
  }
  EXPECT_TRUE(matched);
  // A match is not enough: it would also hold if a preset set no keys at all, so at least one of
  // the two lists must have some.
  EXPECT_FALSE(t.cropScaleKeyframes().isEmpty() && t.positionKeyframes().isEmpty());
}

TEST_F(TimedImportTest, SlideshowFromFoldersInNameOrderWithCrossFades) {
  // Pictures are read by what they hold: a PNG under each name.
  for (const char* name : {"b.png", "A.jpg", "c.HEIC", "img10.png", "img2.png", ".hidden.webp"}) {
    picture(QStringLiteral("one/") + QLatin1String(name), 16, 9);
  }
  write(QStringLiteral("one/notes.txt"), "x");
  // A GIF found in a folder is passed over, while one that is chosen directly, as pick.gif below,
  // is taken.
  write(QStringLiteral("one/anim.gif"), "x");
  picture(QStringLiteral("two/z.png"), 16, 9);
  const QString direct = picture(QStringLiteral("three/pick.gif"), 16, 9);  // chosen directly: kept
  run([&](auto done) {
    engine->importSlideshowSelection({QUrl::fromLocalFile(workDir.filePath(QStringLiteral("one"))),
                                      QUrl::fromLocalFile(direct),
                                      QUrl::fromLocalFile(workDir.filePath(QStringLiteral("two")))},
                                     done);
  });
  const QList<EditorTrack> clips = onLane(0);
  QStringList names;
  for (const EditorTrack& t : clips) names.append(t.imageURL->fileName());
  // Names are sorted as text within a folder, so img10 comes before img2. The chosen items
  // themselves keep the order in which they were given, which puts pick.gif between the two
  // folders.
  EXPECT_EQ(names, (QStringList{".hidden.webp", "A.jpg", "b.png", "c.HEIC", "img10.png", "img2.png", "pick.gif", "z.png"}));
  ASSERT_EQ(clips.size(), 8);
  for (qsizetype i = 0; i < clips.size(); ++i) {
    const bool last = i == clips.size() - 1;
    EXPECT_DOUBLE_EQ(clips[i].startTimeInTimeline.seconds(), 5.0 * double(i));
    // Clips start 5 s apart but last 6 s, so each overlaps the next by the 1 s of the cross-fade.
    // The last has nothing to fade into and ends at 7 * 5 + 5 = 40 s.
    EXPECT_DOUBLE_EQ(clips[i].timeRangeInAsset.duration.seconds(), last ? 5 : 6);
    // The first clip has no fade in and the last no fade out, as no neighbour overlaps them there.
    EXPECT_EQ(clips[i].fadeInDuration, i == 0 ? 0 : 1);
    EXPECT_EQ(clips[i].fadeOutDuration, last ? 0 : 1);
    EXPECT_EQ(clips[i].boxSize, QSizeF(1, 1));
    EXPECT_FALSE(clips[i].imageFitMode.has_value());
    expectSlideshowMotion(clips[i]);
  }
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 40);
  EXPECT_TRUE(log.lines().contains(QStringLiteral("✅ Engine: Imported slideshow with 8 images, 5.0s each")));

  // On a timeline that is already 40 s long, a second slideshow spans it, on the next lane.
  run([&](auto done) { engine->importSlideshowSelection({QUrl::fromLocalFile(workDir.filePath(QStringLiteral("two"))), QUrl::fromLocalFile(direct)}, done); });
  ASSERT_EQ(onLane(1).size(), 2);
  // Two images share the 40 s, so each gets 20 s and the second starts at 20 s.
  EXPECT_DOUBLE_EQ(onLane(1)[1].startTimeInTimeline.seconds(), 20);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Import Slideshow"));
  engine->undoManager()->undo();
  engine->undoManager()->undo();
  settle();
  EXPECT_TRUE(engine->tracks().isEmpty());

  // Folders without images: nothing at all.
  ASSERT_TRUE(QDir().mkpath(workDir.filePath(QStringLiteral("empty-dir"))));
  write(QStringLiteral("empty-dir/readme.md"), "x");
  run([&](auto done) { engine->importSlideshowSelection({QUrl::fromLocalFile(workDir.filePath(QStringLiteral("empty-dir")))}, done); });
  // Both earlier imports were undone, so a count of 0 means that the empty folder added no step.
  EXPECT_EQ(engine->undoManager()->undoCount(), 0);
}

TEST_F(TimedImportTest, ManifestTimesTheImagesFromThePlayhead) {
  // The sizes matter: 640 x 480 is smaller than the 1920 x 1080 canvas and keeps its size, while
  // 4000 x 3000 is larger and is fitted.
  picture(QStringLiteral("story/small.png"), 640, 480);
  picture(QStringLiteral("story/large.png"), 4000, 3000);
  picture(QStringLiteral("story/unchosen.png"), 100, 100);
  picture(QStringLiteral("elsewhere.png"), 100, 100);
  // Three entries are usable. The others are dropped one by one without spoiling the rest: names
  // that hold a path, a time that is a string, missing or far out of range, and a file that does
  // not exist.
  write(QStringLiteral("story/images_manifest.json"), R"([
    {"filename": "small.png", "startTime": 2, "endTime": 6, "prompt": "ignored"},
    {"filename": "large.png", "startTime": 6, "endTime": 9},
    {"filename": "../elsewhere.png", "startTime": 9, "endTime": 10},
    {"filename": "/etc/passwd", "startTime": 9, "endTime": 10},
    {"filename": "sub/x.png", "startTime": 9, "endTime": 10},
    {"filename": "..", "startTime": 9, "endTime": 10},
    {"filename": "small.png", "startTime": "9", "endTime": 10},
    {"filename": "small.png", "startTime": 9},
    {"filename": "small.png", "startTime": 1e300, "endTime": 10},
    {"filename": "gone.png", "startTime": 9, "endTime": 10},
    {"filename": "unchosen.png", "startTime": 1, "endTime": 1.2}
  ])");
  engine->setCurrentTime(timeAt(10));
  run([&](auto done) {
    engine->importSlideshowSelection({QUrl::fromLocalFile(workDir.filePath(QStringLiteral("story/small.png"))),
                                      QUrl::fromLocalFile(workDir.filePath(QStringLiteral("story/large.png")))},
                                     done);
  });
  // The third scene is unchosen.png: once a manifest is found it decides which images are
  // imported, even ones that were not selected.
  EXPECT_TRUE(log.lines().contains(QStringLiteral("📋 Engine: Found images_manifest.json with 3 timestamped scenes")));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("✅ Engine: Imported 3 AI story images aligned to timeline at 10.0s")));
  const QList<EditorTrack> clips = onLane(0);
  ASSERT_EQ(clips.size(), 3);
  // The first scene's start of 2 s is laid on the playhead at 10 s, so every time moves by 8 s: 6
  // becomes 14 and 1 becomes 9. Scenes followed by another last 1 s longer for the cross-fade, 4 s
  // becoming 5 s. The last gets no extra second, and its 0.2 s is raised to 0.5 s.
  const struct {
    const char* name;
    double start, length, fadeIn, fadeOut;
    ImageFitMode mode;
  } want[] = {
      {"small.png", 10, 5, 0, 1, ImageFitMode::actualSize},
      {"large.png", 14, 4, 1, 1, ImageFitMode::fit},
      {"unchosen.png", 9, 0.5, 1, 0, ImageFitMode::actualSize},  // before the first scene
  };
  for (qsizetype i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(clips[i].imageURL, QUrl::fromLocalFile(workDir.filePath(QStringLiteral("story/") + QLatin1String(want[i].name))));
    EXPECT_DOUBLE_EQ(clips[i].startTimeInTimeline.seconds(), want[i].start);
    EXPECT_DOUBLE_EQ(clips[i].timeRangeInAsset.duration.seconds(), want[i].length);
    EXPECT_EQ(clips[i].fadeInDuration, want[i].fadeIn);
    EXPECT_EQ(clips[i].fadeOutDuration, want[i].fadeOut);
    EXPECT_EQ(clips[i].imageFitMode, want[i].mode);
    EXPECT_FALSE(clips[i].cropScaleKeyframes().isEmpty() && clips[i].positionKeyframes().isEmpty());
    // Motion has to span the whole clip including the added fade second, so its keys may lie only
    // on the clip's two ends.
    for (const auto& k : clips[i].positionKeyframes()) {
      EXPECT_TRUE(k.time == clips[i].startTimeInTimeline || k.time == clips[i].endTimeInTimeline());
    }
  }
  // At its actual size the picture takes 640 of the canvas's 1920 pixels, a third of the width.
  EXPECT_NEAR(clips[0].boxSize.width(), 640.0 / 1920, 1e-9);
  // Fitted to the height of 1080, 4000 x 3000 becomes 1440 x 1080, and 1440 / 1920 is 0.75.
  EXPECT_EQ(clips[1].boxSize, QSizeF(0.75, 1));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Import AI Story Images"));
  engine->undoManager()->undo();
  settle();
  EXPECT_TRUE(engine->tracks().isEmpty());

  // A manifest whose top level is not an array of objects is none: the images go evenly.
  for (const char* notManifest : {R"({"scenes":[{"filename":"small.png","startTime":0,"endTime":1}]})",
                                  R"([{"filename":"small.png","startTime":0,"endTime":1}, 3])", "not json",
                                  R"([{"filename":"small.png","startTime":0}])"}) {
    SCOPED_TRACE(notManifest);
    write(QStringLiteral("story/images_manifest.json"), notManifest);
    log.clear();
    run([&](auto done) { engine->importSlideshowSelection({QUrl::fromLocalFile(workDir.filePath(QStringLiteral("story")))}, done); });
    EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Import Slideshow"));
    EXPECT_EQ(log.lines().filter(QStringLiteral("images_manifest")).size(), 0);
    // Takes the slideshow back, so that the next row starts from an empty timeline again.
    engine->undoManager()->undo();
    settle();
  }
}

TEST_F(TimedImportTest, KenBurnsMenuStepAndStoryEdges) {
  EditorTrack image = makeImage(5, 20);
  image.playbackRate = 2;  // 20 s of source: 10 s on the timeline
  engine->setTracks({image});
  engine->applyKenBurns(KenBurnsPreset::zoomIn, image.id());
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Ken Burns Zoom In"));
  ASSERT_EQ(track(image.id()).cropScaleKeyframes().size(), 2);
  // Keys are set in timeline time, not source time: the clip starts at 5 s and lasts 10 s at
  // double rate, so the last key is at 15 s, not 25 s.
  EXPECT_DOUBLE_EQ(track(image.id()).cropScaleKeyframes()[1].time.seconds(), 15);
  engine->applyKenBurns(KenBurnsPreset::none, image.id());
  // Taking the motion away is an edit of its own with its own step, not an undo of the zoom.
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Ken Burns None"));
  EXPECT_TRUE(track(image.id()).cropScaleKeyframes().isEmpty());
  const int steps = engine->undoManager()->undoCount();
  // An id that belongs to no track is ignored, and no empty step is left behind.
  engine->applyKenBurns(KenBurnsPreset::drift, QUuid::createUuid());
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
  settle();

  // Story scenes: a start of 0 given, the first scene at 12 s; unsorted scenes never before 0;
  // an empty list or bad times change nothing.
  engine->setTracks({});
  const QUrl url = QUrl::fromLocalFile(picture(QStringLiteral("uhd.png"), 3840, 2160));
  run([&](auto done) {
    engine->importAIStoryImages({{url, 12, 14}, {url, 20, 21}, {url, 3, 4}}, timeAt(0), 0.5, done);
  });
  QList<double> starts;
  for (const EditorTrack& t : engine->tracks()) starts.append(t.startTimeInTimeline.seconds());
  // The first scene in the list, not the earliest, is laid on the given start: 12 goes to 0, 20 to
  // 8, and 3 would go to -9 and is held at 0. The clips keep the order of the list.
  EXPECT_EQ(starts, (QList<double>{0, 8, 0}));
  EXPECT_EQ(engine->tracks()[0].imageFitMode, ImageFitMode::fit);  // larger than the canvas: fit, whole canvas
  // 3840 x 2160 has the same shape as the canvas, so the fitted picture covers it fully.
  EXPECT_EQ(engine->tracks()[0].boxSize, QSizeF(1, 1));
  // Counted here because the steps made earlier in the test are still on the stack. Each call
  // below must still call its completion, or run would fail while waiting for it.
  const int before = engine->undoManager()->undoCount();
  run([&](auto done) { engine->importAIStoryImages({}, std::nullopt, 1, done); });
  run([&](auto done) { engine->importAIStoryImages({{url, std::nan(""), 1}}, std::nullopt, 1, done); });
  run([&](auto done) { engine->importSlideshow({}, std::nullopt, 1, done); });
  run([&](auto done) { engine->importSlideshow({url}, std::numeric_limits<double>::infinity(), 1, done); });
  EXPECT_EQ(engine->undoManager()->undoCount(), before);
  // Lane 0 holds only images at this point, and images give no text cues.
  EXPECT_EQ(engine->textLayerCues(0).size(), 0);
}

}  // namespace
}  // namespace tovalen::test
