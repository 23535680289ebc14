// Save, save-as, auto-save, open with bookmark resolution and repair, recovery and reset.
#include "engine_test_support.h"

#include "engine/track_manifest_conversion.h"
#include "model/json_coding.h"
#include "model/project_document.h"
#include "platform/av/asset.h"
#include "platform/av/composition.h"
#include "platform/av/player_item.h"
#include "platform/system/app_paths.h"
#include "platform/system/bookmark.h"
#include "support/file_size_limit.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

namespace tovalen::test {
namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file. Comparisons
// against known bytes therefore also fail for a missing file, while tests that must tell the two
// apart ask QFile::exists.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The write may stop in QFile's buffer, but the destructor closes and flushes the file before the
// caller goes on. That matters to callers that take a bookmark or a size from the file right
// afterwards.
bool writeText(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A minimal track object: the required keys plus EXTRA (a JSON fragment starting with ',').
QByteArray trackJson(const QString& id, double start, double duration, int lane, const QByteArray& extra = {}) {
  // The placeholders take the duration before the start, the reverse of the parameter order.
  // Seventeen significant digits let a double come back unchanged from the text. The object stays
  // open until EXTRA and the brace are added. The id must stay the first key: its text begins at
  // byte 7, after {"id":", and one test below cuts it out of the bytes at that position.
  return QStringLiteral(R"({"id":"%1","timeRangeStart":0,"timeRangeDuration":%2,"startTimeInTimeline":%3,)"
                        R"("layerIndex":%4,"volume":1,"isAudioOnly":false,"styleRawValue":"Normal",)"
                        R"("fadeInDuration":0,"fadeOutDuration":0,"playbackRate":1,"beautyIntensity":0)")
             .arg(id, QString::number(duration, 'g', 17), QString::number(start, 'g', 17), QString::number(lane))
             .toUtf8() +
         extra + "}";
}

// ROOTEXTRA goes straight after the version number, so it too must start with a comma. The track
// objects are joined with commas between them, and an empty list gives an empty tracks array,
// which is still valid JSON.
QByteArray documentJson(const QList<QByteArray>& tracks, int fps = 30, const QByteArray& rootExtra = {}) {
  QByteArray joined;
  for (const QByteArray& t : tracks) joined += (joined.isEmpty() ? "" : ",") + t;
  return "{\"version\":1" + rootExtra + ",\"isPortraitMode\":false,\"projectFPS\":" + QByteArray::number(fps) +
         ",\"tracks\":[" + joined + "]}";
}

// Fixed ids let tests compare whole log lines that name a track. They are made of digits alone, so
// their text is the same in upper and lower case.
const QString kIdA = QStringLiteral("11111111-1111-1111-1111-111111111111");
const QString kIdB = QStringLiteral("22222222-2222-2222-2222-222222222222");
const QString kIdC = QStringLiteral("33333333-3333-3333-3333-333333333333");

using AutoSaveTest = EngineTest;

// The edits fall at 0, 1 and 2 s and the loop ends at 3 s. Adding 1.999 s gives 4.999 s, and the
// last millisecond reaches 5 s, three seconds after the third edit. A delay counted from the first
// edit would have ended at 3 s and left a file for the first check to find.
TEST_F(AutoSaveTest, WritesRecoveryThreeSecondsAfterTheLastOfSeveralEdits) {
  for (int i = 0; i < 3; ++i) {
    engine->pushUndo(QStringLiteral("Edit"));
    engine->editTracks([&](QList<EditorTrack>& t) { t.append(makeClip(i, 1)); });
    advance(1s);
  }
  advance(1999ms);  // 2.999 s after the last edit there is still nothing
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  advance(1ms);
  ASSERT_TRUE(QFile::exists(recoveryPath()));
  const NoltProjectManifest written = NoltProjectManifest::decode(readAll(recoveryPath()));
  EXPECT_EQ(written.tracks.size(), 3);
  EXPECT_TRUE(engine->hasUnsavedChanges());  // an auto-save is not a save
}

// Holding does not stop the countdown: the log stays empty up to 2.999 s and the held line appears
// at 3 s, in place of the write.
TEST_F(AutoSaveTest, AHeldAutoSaveWritesNothingAndSaysSoOnceItComesDue) {
  LogCapture held;
  engine->setAutoSaveHeld(true);
  engine->pushUndo(QStringLiteral("Edit"));
  engine->editTracks([&](QList<EditorTrack>& t) { t.append(makeClip(0, 1)); });
  advance(2999ms);
  EXPECT_TRUE(held.lines().isEmpty());
  advance(1ms);
  EXPECT_EQ(held.lines(), QStringList{QStringLiteral("⏸️ Auto-Save held while the recovery prompt waits")});
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  // The clock does not move between the release and the check, so the release itself has to do the
  // overdue write rather than start another three-second wait.
  engine->setAutoSaveHeld(false);  // the prompt closed: the edit is written now
  EXPECT_TRUE(QFile::exists(recoveryPath()));
}

// Two things could bring the recovery file back after a save: the copy already on disk and the
// auto-save the edit set waiting. The save has to remove the first and cancel the second, or the
// next start would find old work to recover.
TEST_F(AutoSaveTest, SaveThenQuitLeavesNoRecoveryFile) {
  ASSERT_TRUE(writeText(recoveryPath(), "{}"));  // left over from an earlier session
  engine->pushUndo(QStringLiteral("Edit"));
  engine->setTracks({makeClip(0, 2)});
  // The answer has no extension, so the project URL checked at the end shows that Save As added
  // .nolt to the name.
  chooser->answer = workDir.filePath(QStringLiteral("Trip"));
  bool saved = false;
  engine->saveProject([&](bool ok) { saved = ok; });
  ASSERT_TRUE(runUntil([&] { return saved; }));
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  EXPECT_FALSE(engine->isAutoSavePending());
  engine->flushPendingAutoSave();  // what quitting does
  // Five seconds is longer than the three-second auto-save delay, so a countdown that survived the
  // save or the flush would have written its file by now.
  advance(5s);
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  EXPECT_FALSE(engine->hasUnsavedChanges());
  EXPECT_EQ(engine->currentProjectURL(), QUrl::fromLocalFile(workDir.filePath(QStringLiteral("Trip.nolt"))));
}

// The flush writes at once, with no movement of the clock, because a program that is quitting
// cannot wait out the delay.
TEST_F(AutoSaveTest, QuitFlushesAWaitingAutoSaveAndResetCancelsIt) {
  engine->pushUndo(QStringLiteral("Edit"));
  engine->setTracks({makeClip(0, 2)});
  engine->flushPendingAutoSave();
  EXPECT_TRUE(QFile::exists(recoveryPath()));

  // The file from the flush is still on disk here, and the new undo step sets another auto-save
  // waiting. The reset thus meets both a finished recovery file and a pending one.
  engine->pushUndo(QStringLiteral("Edit"));
  engine->resetProject();  // deletes the recovery file and the waiting auto-save with it
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  // A countdown left running by the reset would come due within these five seconds and put a
  // recovery file back.
  advance(5s);
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  EXPECT_EQ(log.startingWith(QStringLiteral("📁 Engine: Project completely wiped and reset to clean slate.")).size(), 1);
}

// Calling autoSave directly leaves the countdown out of it: the missing file comes from autoSave
// finding nothing unsaved, not from a delay that has yet to pass.
TEST_F(AutoSaveTest, NothingUnsavedWritesNothing) {
  engine->autoSave();
  EXPECT_FALSE(QFile::exists(recoveryPath()));
}

using SaveTest = EngineTest;

TEST_F(SaveTest, SaveAsPresetsTheNameAndCancelKeepsEverything) {
  engine->pushUndo(QStringLiteral("Edit"));
  // The optional separates a callback that has not run yet from one that ran with false, which is
  // what a cancelled panel reports. A plain bool would look the same in both cases.
  std::optional<bool> result;
  engine->saveProject([&](bool ok) { result = ok; });  // no file yet: asks
  EXPECT_FALSE(result.has_value());                    // the panel comes on a later turn
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_EQ(chooser->requests.value(0), QStringLiteral("save|MyProject.nolt|Save your Tovalen project|nolt"));
  EXPECT_TRUE(engine->hasUnsavedChanges());

  // The engine still has no project file, as the cancelled panel set none. This answer gives it
  // one, and the next panel's preset name is taken from that file.
  chooser->answer = workDir.filePath(QStringLiteral("Trip.nolt"));
  result.reset();
  engine->saveProjectAs([&](bool ok) { result = ok; });
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(log.startingWith(QStringLiteral("✅ Project saved successfully to ")).value(0),
            QStringLiteral("✅ Project saved successfully to ") + workDir.filePath(QStringLiteral("Trip.nolt")));
  result.reset();
  engine->saveProjectAs([&](bool ok) { result = ok; });
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  // Requests are counted from the start of the test: 0 is the cancelled save, 1 the first Save As
  // and 2 this one. The preset has changed from MyProject.nolt to the name of the file now open.
  EXPECT_EQ(chooser->requests.value(2), QStringLiteral("save|Trip.nolt|Save your Tovalen project|nolt"));

  // Later saves write to the chosen file without a panel.
  result.reset();
  // With a file known, the callback runs before saveProject returns, so the result is checked
  // without running the event loop. The request count staying at 3 shows that no panel came up.
  engine->saveProject([&](bool ok) { result = ok; });
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(chooser->requests.size(), 3);
  EXPECT_EQ(log.startingWith(QStringLiteral("✅ Project saved to ")).value(0),
            QStringLiteral("✅ Project saved to ") + workDir.filePath(QStringLiteral("Trip.nolt")));
}

// The panel confirms replacing the name that was typed. When the extension is added afterwards,
// the file to be written is a different one that nobody has confirmed, so a second question is
// needed if it exists.
TEST_F(SaveTest, SaveAsAsksBeforeReplacingAFileOnlyTheAddedExtensionNames) {
  // The extension is appended, not swapped: Trip.project becomes Trip.project.nolt. The comparison
  // ignores case, so Backup.NOLT stays as it is, and a name that is nothing but .nolt is also left
  // alone.
  for (const auto& [in, out] : {std::pair{"Trip.project", "Trip.project.nolt"}, {"Trip", "Trip.nolt"},
                                {"Trip.nolt", "Trip.nolt"}, {"Backup.NOLT", "Backup.NOLT"}, {".nolt", ".nolt"}})
    EXPECT_EQ(projectPathWithExtension(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

  engine->setTracks({makeClip(0, 2)});
  const QByteArray old("the old project");
  const struct {
    const char* chosen;   // what the panel answered (it confirmed replacing that name)
    const char* written;  // the file Save As means
    bool replace;         // the answer to the question, when it comes
    bool asks;
  } cases[] = {
      {"Trip.project", "Trip.project.nolt", false, true},
      {"Trip.project", "Trip.project.nolt", true, true},
      {"Trip.project.nolt", "Trip.project.nolt", false, false},
      {"Backup.NOLT", "Backup.NOLT", false, false},
      {"Fresh.project", "Fresh.project.nolt", false, false},
  };
  // The first two cases differ only in the answer to the question. The next two name the existing
  // file themselves and must not ask again, and the last adds an extension but finds its target
  // free.
  for (const auto& c : cases) {
    const QString target = workDir.filePath(QString::fromUtf8(c.written));
    SCOPED_TRACE(std::string(c.chosen) + (c.replace ? " (replace)" : ""));
    // A case that saves overwrites its target, so both existing files get their old bytes back
    // before each round. The Fresh target is removed for the opposite reason: its case needs a
    // name that is not taken.
    for (const char* name : {"Trip.project.nolt", "Backup.NOLT"}) {
      QFile file(workDir.filePath(QString::fromUtf8(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(old) == old.size());
    }
    QFile::remove(workDir.filePath(QStringLiteral("Fresh.project.nolt")));
    // Starting without a project file makes a refused replacement visible: the URL must still be
    // empty afterwards, instead of naming the file the user declined.
    engine->setCurrentProjectURL(std::nullopt);
    chooser->requests.clear();
    chooser->answer = workDir.filePath(QString::fromUtf8(c.chosen));
    // Cases that should not ask carry the answer false. If a question came up in one of them, it
    // would be declined and the save would fail, so the mistake shows in the result as well as in
    // the request count.
    chooser->replaceAnswer = c.replace;
    std::optional<bool> result;
    engine->saveProjectAs([&](bool ok) { result = ok; });
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));

    // A save goes through when there was no question or the answer was yes. Trip.project with
    // replace false asks and is declined, giving false; Backup.NOLT never asks, giving true
    // although its replace value is also false.
    const bool saved = !c.asks || c.replace;
    EXPECT_EQ(chooser->requests.size(), c.asks ? 2 : 1);
    if (c.asks) {
      EXPECT_EQ(chooser->requests.value(1), QStringLiteral("replace|") + target);
    }
    EXPECT_EQ(*result, saved);
    // Either the target still holds the old bytes and nothing was saved, or it was saved and they
    // are gone. The Fresh target had no old bytes, so for it the comparison is false, matching a
    // save that went through.
    EXPECT_EQ(readAll(target) == old, !saved);
    EXPECT_EQ(engine->currentProjectURL(), saved ? std::optional<QUrl>(QUrl::fromLocalFile(target)) : std::nullopt);
    EXPECT_FALSE(QFile::exists(workDir.filePath(QStringLiteral("Backup.NOLT.nolt"))));
  }
}

// The first save succeeds, clears the unsaved mark and provides the bytes to compare with. Each
// case then makes a new edit and a new obstacle, and must end with a false result, one log line,
// the mark still set and those first bytes in place.
TEST_F(SaveTest, AFailedSaveLeavesTheOldFileWholeAndTheMarkSet) {
  const QString path = workDir.filePath(QStringLiteral("Kept.nolt"));
  engine->setTracks({makeClip(0, 2)});
  engine->setCurrentProjectURL(QUrl::fromLocalFile(path));
  bool ok = false;
  engine->saveProject([&](bool saved) { ok = saved; });
  ASSERT_TRUE(ok);
  const QByteArray before = readAll(path);

  enum class Then { nothing, rewrite, remove };  // what happens to the file once it was copied
  struct Case {
    const char* name;
    std::function<void()> breakIt;
  };
  const QList<Case> cases = {
      {"a number that is not finite",
       [&] {
         // JSON has no way to write NaN, so this track cannot be turned into a document. The file
         // from the first save must not be emptied or cut short on the way to finding that out.
         EditorTrack bad = makeClip(0, 3);
         bad.fadeInDuration = std::nan("");
         engine->setTracks({bad});
       }},
      {"a folder that cannot be written",
       [&] { engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("missing/x.nolt")))); }},
  };
  for (const Case& c : cases) {
    // The undo step sets the unsaved mark again after the successful save cleared it. Without it,
    // the later check that the mark survives a failure would have nothing to show.
    engine->pushUndo(QStringLiteral("Edit"));
    c.breakIt();
    log.clear();
    std::optional<bool> result;
    engine->saveProject([&](bool saved) { result = saved; });
    EXPECT_EQ(result, std::optional<bool>(false)) << c.name;
    EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save project: ")).size(), 1) << c.name;
    EXPECT_TRUE(engine->hasUnsavedChanges()) << c.name;
    EXPECT_EQ(readAll(path), before) << c.name;
  }
}

// Imports of one subtitle file, each allowed, grow a project past what opening reads. The project
// at the bound saves and opens again; one import more is refused by save, save-as and the
// auto-save alike, with the reason, and no file is changed or made.
TEST_F(SaveTest, AProjectTooLargeToOpenAgainIsNeverSaved) {
  const QString subtitles = workDir.filePath(QStringLiteral("talk.srt"));
  ASSERT_TRUE(writeText(subtitles, "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n"));
  // An import finishes through its callback, so the helper runs the event loop until that comes
  // and returns false if it does not. Taking the engine as a parameter lets the same file grow
  // different projects.
  const auto importInto = [&](NoltEditorEngine& e) {
    bool done = false;
    e.importSubtitleFile(QUrl::fromLocalFile(subtitles), MediaTime::zero(), [&done] { done = true; });
    return runUntil([&] { return done; });
  };
  // The bound is the document of one import, exactly.
  ASSERT_TRUE(importInto(*engine));
  // The size holds for another engine's import of the same file although the track ids differ,
  // because the text of a UUID has a fixed length. The saved file is later checked to be exactly
  // this long.
  const qsizetype bound = engine->makeProjectManifest().encode().size();
  // Both engines use the same clock and cache folder. The reset cancels this engine's waiting
  // auto-save, which would otherwise write a recovery file of its own when the clock is moved for
  // the limited engine.
  engine->resetProject();
  // Each call builds a new set of services around the same chooser, clock, cache folder and bound.
  // The engine that reopens the file therefore reads under the same limit as the one that wrote
  // it.
  const auto services = [&] {
    EngineServices s;
    s.fileChooser = chooser;
    s.cacheFolder = [this] { return cacheDir.path(); };
    s.clock = clock;
    s.maxProjectDocumentBytes = bound;
    return s;
  };
  NoltEditorEngine limited(services());
  ASSERT_TRUE(importInto(limited));
  const QString talk = workDir.filePath(QStringLiteral("Talk.nolt"));
  chooser->answer = talk;
  std::optional<bool> saved;
  limited.saveProjectAs([&](bool ok) { saved = ok; });
  ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
  ASSERT_TRUE(*saved);
  const QByteArray atBound = readAll(talk);
  EXPECT_EQ(atBound.size(), bound);
  NoltEditorEngine reopened(services());
  ASSERT_TRUE(reopened.loadProject(QUrl::fromLocalFile(talk)));
  EXPECT_EQ(reopened.tracks().size(), 2);

  ASSERT_TRUE(writeText(recoveryPath(), atBound));  // left by an earlier auto-save
  // The second import doubles the subtitle clips from two to four, which takes the document past
  // the bound. The import itself is allowed; the refusal comes when something tries to write the
  // project.
  ASSERT_TRUE(importInto(limited));
  log.clear();
  const QString reason =
      QStringLiteral("The project would take more than %1 bytes, the most a project file can hold.").arg(bound);
  advance(3s);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Auto-Save")), QStringList{QStringLiteral("⚠️ Auto-Save failed: ") + reason});
  EXPECT_EQ(readAll(recoveryPath()), atBound);

  saved.reset();
  limited.saveProject([&](bool ok) { saved = ok; });
  EXPECT_EQ(saved, std::optional<bool>(false));
  EXPECT_EQ(limited.lastSaveError(), reason);
  EXPECT_EQ(readAll(talk), atBound);
  const QString bigger = workDir.filePath(QStringLiteral("Bigger.nolt"));
  chooser->answer = bigger;
  saved.reset();
  limited.saveProjectAs([&](bool ok) { saved = ok; });
  ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
  EXPECT_FALSE(*saved);
  EXPECT_EQ(limited.lastSaveError(), reason);
  EXPECT_FALSE(QFile::exists(bigger));
  // A refused Save As must not move the project to the new name, or later saves would go to a file
  // that was never made.
  EXPECT_EQ(limited.currentProjectURL(), QUrl::fromLocalFile(talk));
  EXPECT_TRUE(limited.hasUnsavedChanges());
  // Two equal lines are expected, one from saveProject and one from saveProjectAs. The auto-save
  // reports its failure under its own prefix, so it does not count here.
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save project: ")),
            QStringList(2, QStringLiteral("⚠️ Failed to save project: ") + reason));
  EXPECT_TRUE(log.startingWith(QStringLiteral("✅")).isEmpty());
}

// Swaps the registering service for one that writes each call down as project=file,file. A test
// can then compare both the number of calls and the exact files in one list.
class RegisteringSaveTest : public EngineTest {
 protected:
  void customize(EngineServices& s) override {
    s.registerProjectMedia = [this](const QString& project, const QStringList& files) {
      registered.append(project + QLatin1Char('=') + files.join(QLatin1Char(',')));
    };
  }
  QStringList registered;
};

TEST_F(RegisteringSaveTest, ASuccessfulSaveRecordsTheCacheFilesTheProjectUses) {
  // No file is ever made at this path, so a clip is matched to the cache by where its URL points.
  // Two clips share it, and the expected list names it once; the clip in the work folder is not
  // listed at all.
  const QString copy = cacheDir.filePath(QStringLiteral("X_optimized.mp4"));
  EditorTrack inCache = makeClip(0, 2, 0, QUrl::fromLocalFile(copy));
  EditorTrack linked = makeClip(0, 2, 1, QUrl::fromLocalFile(copy));
  EditorTrack elsewhere = makeClip(2, 2, 0, QUrl::fromLocalFile(workDir.filePath(QStringLiteral("own.mp4"))));
  engine->setTracks({inCache, linked, elsewhere});
  const QString path = workDir.filePath(QStringLiteral("P.nolt"));
  engine->setCurrentProjectURL(QUrl::fromLocalFile(path));
  engine->saveProject();
  engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("no/such/folder.nolt"))));
  engine->saveProject();  // fails: nothing recorded
  EXPECT_EQ(registered, QStringList{path + QLatin1Char('=') + copy});
}

using OpenTest = EngineTest;

TEST_F(OpenTest, SaveAndReopenGiveBackTheStoredFields) {
  const QString media = workDir.filePath(QStringLiteral("a.mp4"));
  // A bookmark needs a file that exists, not one that plays, so plain text is enough for a test of
  // what the document stores.
  ASSERT_TRUE(writeText(media, "not really a movie"));
  EditorTrack video = makeClip(1, 4, 0, QUrl::fromLocalFile(media));
  EditorTrack audio = makeClip(1, 4, 1, QUrl::fromLocalFile(media));
  audio.isAudioOnly = true;
  // The two clips name each other, as a video and its sound do. A link in one direction only would
  // not show that both sides survive the save.
  audio.linkedTrackID = video.id();
  video.linkedTrackID = audio.id();
  // A custom look's grading, a hidden lane, a layout and the masking switches are kept.
  video.style = TrackStyle::custom;
  video.brightness = 0.4f;
  video.contrast = 1.75f;
  video.saturation = 0.3f;
  video.temperature = 3200;
  video.tint = 25;
  video.vignette = 1.2f;
  video.isVisible = false;
  video.layoutPreference = LayoutPreference::split;
  video.requiresAutoMasking = true;
  video.setRemoveForeground(true);
  video.maskFaces = true;
  video.maskText = true;
  EditorTrack shape = makeText(2, 3, QStringLiteral("Boxed"));
  shape.shapePayload = ShapePayload{};
  // A negative duration is not worth storing: the saved track has no such key, and reading it back
  // gives 0. The two checks further down cover both halves of this.
  shape.imageTransitionDuration = -1;
  engine->setTracks({video, audio, shape});
  engine->setIsPortraitMode(true);
  engine->setProjectFPS(24);
  const QString path = workDir.filePath(QStringLiteral("Round.nolt"));
  engine->setCurrentProjectURL(QUrl::fromLocalFile(path));
  engine->saveProject();
  const NoltProjectManifest saved = NoltProjectManifest::decode(readAll(path));
  ASSERT_EQ(saved.tracks.size(), 3);
  // One bookmark for the file both clips play.
  ASSERT_TRUE(saved.tracks[0].sourceBookmark.has_value());
  EXPECT_EQ(saved.tracks[0].sourceBookmark, saved.tracks[1].sourceBookmark);
  EXPECT_FALSE(saved.tracks[2].imageTransitionDuration.has_value());

  // A second engine with no project of its own does the reading, so each value checked below must
  // have come from the file and not from what the first engine still holds in memory.
  EngineServices services;
  services.cacheFolder = [this] { return cacheDir.path(); };
  NoltEditorEngine reopened(std::move(services));
  ASSERT_TRUE(reopened.loadProject(QUrl::fromLocalFile(path)));
  ASSERT_EQ(reopened.tracks().size(), 3);
  EXPECT_TRUE(reopened.isPortraitMode());
  EXPECT_EQ(reopened.projectFPS(), 24);
  // Two clips play this file, yet access to it is started once, so the list has a single entry.
  EXPECT_EQ(reopened.activeSecurityScopedURLs(), QList<QUrl>{QUrl::fromLocalFile(media)});
  EXPECT_EQ(reopened.tracks()[1].linkedTrackID, video.id());
  const EditorTrack& graded = reopened.tracks()[0];
  EXPECT_EQ(graded.style, TrackStyle::custom);
  // Going through the enum's own table covers each grading value it lists, so a value added to
  // that table is checked here without a change to the test. The name in the message tells which
  // one was lost.
  for (const auto& [value, name] : EnumTraits<GradingValue>::cases)
    EXPECT_EQ(graded.grading(value), video.grading(value)) << name;
  EXPECT_FALSE(graded.isVisible);
  EXPECT_EQ(graded.layoutPreference, LayoutPreference::split);
  EXPECT_TRUE(graded.requiresAutoMasking);
  EXPECT_TRUE(graded.removeForeground());
  // Setting foreground removal must not come back as background removal, so both are checked, not
  // just the one that was set.
  EXPECT_FALSE(graded.removeBackground());
  EXPECT_TRUE(graded.maskFaces);
  EXPECT_TRUE(graded.maskText);
  // The partner, at a new track's values, reads them back.
  EXPECT_TRUE(reopened.tracks()[1].isVisible);
  EXPECT_EQ(reopened.tracks()[1].temperature, 6500.0f);
  EXPECT_EQ(reopened.tracks()[1].layoutPreference, LayoutPreference::fullScreen);
  EXPECT_EQ(reopened.tracks()[2].textPayload, QStringLiteral("Boxed"));
  EXPECT_EQ(reopened.tracks()[2].imageTransitionDuration, 0.0);
  // The clips run from 1 s for 4 s and the text from 2 s for 3 s, so both end at 5 s and that is
  // the length of the timeline.
  EXPECT_DOUBLE_EQ(reopened.masterDuration().seconds(), 5.0);
  EXPECT_EQ(reopened.tracks()[0].startTimeInTimeline.timescale(), 600000);
  // Saving the reopened project writes the same document, byte for byte.
  const QString again = workDir.filePath(QStringLiteral("Again.nolt"));
  reopened.setCurrentProjectURL(QUrl::fromLocalFile(again));
  reopened.saveProject();
  // Comparing bytes catches what the field checks cannot: a changed key order, a number written
  // another way, or a default value that appears in the file after one round.
  EXPECT_EQ(readAll(again), readAll(path));
}

// A document as the editor wrote it before it kept grading, visibility, layouts and masking:
// it opens at a new track's values and saves again byte for byte.
TEST_F(OpenTest, AnOlderDocumentOpensAndSavesUnchanged) {
  const QByteArray older =
      R"({"version":1,"projectType":"video","isPortraitMode":false,"projectFPS":30,"tracks":[{)"
      R"("id":"47090714-324D-4800-90D9-1A414D3780CD","timeRangeStart":0.0,"timeRangeDuration":3.0,)"
      R"("startTimeInTimeline":2.0,"layerIndex":0,"volume":1.0,"textPayload":"Title","isAudioOnly":false,)"
      R"("styleRawValue":"Normal","fadeInDuration":0.0,"fadeOutDuration":0.0,"playbackRate":1.0,"beautyIntensity":0.0,)"
      R"("normalizedPositionX":0.5,"normalizedPositionY":0.5,"boxSizeWidth":0.15,"boxSizeHeight":0.08,)"
      R"("fontName":"Helvetica-Bold","fontSize":36.0,"textColor":{"r":1.0,"g":1.0,"b":1.0,"a":1.0},)"
      R"("backgroundColor":{"r":0.0,"g":0.0,"b":0.0,"a":0.0},"isTypewriter":false}]})";
  const QString path = workDir.filePath(QStringLiteral("Older.nolt"));
  ASSERT_TRUE(writeText(path, older));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_EQ(engine->tracks().size(), 1);
  const EditorTrack& t = engine->tracks()[0];
  // A default track is the yardstick instead of numbers written out here, so the test still holds
  // if a new track's values are changed.
  const EditorTrack fresh;
  for (const auto& [value, name] : EnumTraits<GradingValue>::cases) EXPECT_EQ(t.grading(value), fresh.grading(value)) << name;
  EXPECT_TRUE(t.isVisible);
  EXPECT_EQ(t.layoutPreference, LayoutPreference::fullScreen);
  EXPECT_FALSE(t.requiresAutoMasking || t.removeBackground() || t.removeForeground() || t.maskFaces || t.maskText);
  const QString again = workDir.filePath(QStringLiteral("Older again.nolt"));
  engine->setCurrentProjectURL(QUrl::fromLocalFile(again));
  engine->saveProject();
  // Equal bytes mean that settings at a new track's values are left out of the document. Writing
  // them out would change an older project merely by opening and saving it.
  EXPECT_EQ(readAll(again), older);
}

// Three outcomes in one document: a file that is untouched, one that is no longer at its path, and
// one that is still there with other contents. Only the last makes a bookmark stale and causes the
// re-save.
TEST_F(OpenTest, MovedAndChangedMediaResolveWhatTheyCanAndResave) {
  const QString kept = workDir.filePath(QStringLiteral("kept.mp4"));
  const QString moved = workDir.filePath(QStringLiteral("moved.mp4"));
  const QString changed = workDir.filePath(QStringLiteral("changed.mp4"));
  for (const QString& f : {kept, moved, changed}) ASSERT_TRUE(writeText(f, "media"));
  const auto bookmark = [](const QString& f) { return Bookmark::create(f)->toBase64(); };
  const auto source = [&](const QString& f) {
    return ",\"sourceURL\":\"" + QUrl::fromLocalFile(f).toEncoded() + "\",\"sourceBookmark\":\"" + bookmark(f) + "\"";
  };
  // The bookmarks are taken here, while each file is still as it was written. Building the
  // document after the rename and the rewrite would give a changed file with a fresh bookmark, and
  // nothing to re-save.
  const QByteArray doc = documentJson({trackJson(kIdA, 0, 2, 0, source(kept)), trackJson(kIdB, 2, 2, 0, source(moved)),
                                       trackJson(kIdC, 0, 4, 1, source(changed))});
  ASSERT_TRUE(QFile::rename(moved, workDir.filePath(QStringLiteral("elsewhere.mp4"))));
  ASSERT_TRUE(writeText(changed, "media that grew since"));
  const QString path = workDir.filePath(QStringLiteral("Moved.nolt"));
  ASSERT_TRUE(writeText(path, doc));

  engine->pushUndo(QStringLiteral("Edit before open"));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_EQ(engine->tracks().size(), 3);
  // The moved file keeps its stored URL (a track whose media is missing still opens).
  EXPECT_EQ(engine->tracks()[1].assetURL, QUrl::fromLocalFile(moved));
  // The moved file is missing from this list because access can start only for media that was
  // found. Its clip is still in the project, with the URL from the document.
  EXPECT_EQ(engine->activeSecurityScopedURLs(),
            (QList<QUrl>{QUrl::fromLocalFile(kept), QUrl::fromLocalFile(changed)}));
  EXPECT_FALSE(engine->undoManager()->canUndo());  // the previous project's steps are gone
  EXPECT_FALSE(engine->hasUnsavedChanges());        // the re-save saved it

  // Just the lines that mark staleness and success are kept, in the order they were logged. The
  // save has to come before the line that claims the bookmarks were refreshed, and the load
  // reports its success last.
  QStringList order;
  for (const QString& l : log.lines()) {
    if (l.startsWith(QStringLiteral("🔄")) || l.startsWith(QStringLiteral("✅"))) order.append(l);
  }
  EXPECT_EQ(order, (QStringList{
                       QStringLiteral("🔄 Engine: Stale source bookmark detected for changed.mp4 — will re-save after load."),
                       QStringLiteral("✅ Project saved to ") + path,
                       QStringLiteral("✅ Stale bookmarks refreshed and project re-saved."),
                       QStringLiteral("✅ Project loaded successfully from ") + path,
                   }));
  // The re-saved document carries a fresh, no longer stale bookmark.
  const NoltProjectManifest resaved = NoltProjectManifest::decode(readAll(path));
  EXPECT_FALSE(Bookmark::resolve(*resaved.tracks[2].sourceBookmark)->isStale);
}

TEST_F(OpenTest, ClipsWhoseMediaCannotBeReadAreNamedAfterOpening) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<BrokenMedia> cases = makeBrokenMedia(workDir.filePath(QStringLiteral("broken")));
  ASSERT_FALSE(cases.empty());
  QList<QByteArray> tracks;
  for (const BrokenMedia& b : cases) {
    const QByteArray url = QUrl::fromLocalFile(b.path).toEncoded();
    // The number of tracks so far serves as the lane, so each clip has a lane to itself. They can
    // then all cover the same two seconds without overlapping.
    QByteArray track = trackJson(QUuid::createUuid().toString(QUuid::WithoutBraces), 0, 2, int(tracks.size()),
                                 (b.use == BrokenMedia::Use::picture ? ",\"imageURL\":\"" : ",\"sourceURL\":\"") + url + "\"");
    // The track text fixes this key to false, so a sound clip has to replace it. Adding the key
    // through EXTRA would put it in the object twice.
    if (b.use == BrokenMedia::Use::sound) track.replace("\"isAudioOnly\":false", "\"isAudioOnly\":true");
    tracks.append(track);
    // The files are damaged after they were made and before the project is opened, so the load is
    // the first to meet them in this state.
    ASSERT_TRUE(breakLater(b));
  }
  // A title needs no media, so it gives the project one clip that can play. It is not among the
  // ten the warning counts.
  tracks.append(trackJson(kIdA, 0, 2, int(tracks.size()), ",\"textPayload\":\"Title\""));
  const QString path = workDir.filePath(QStringLiteral("Broken.nolt"));
  ASSERT_TRUE(writeText(path, documentJson(tracks)));

  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_TRUE(settle());
  // The count is written into the text, so a change in the number of clips made from the broken
  // media has to be matched here and in the comparison below.
  const QString prefix = QStringLiteral("⚠️ Engine: 10 clips have media that cannot be read. Missing or unreadable media: ");
  const QStringList warned = log.startingWith(prefix);
  ASSERT_EQ(warned.size(), 1) << log.lines().join('\n').toStdString();
  ASSERT_TRUE(engine->compositionError().has_value());
  // The banner text and the log line must agree: the log line is the count followed by exactly
  // what the banner shows.
  EXPECT_EQ(QStringLiteral("⚠️ Engine: 10 clips have media that cannot be read. ") + *engine->compositionError(), warned[0]);
  for (const BrokenMedia& b : cases) {
    EXPECT_TRUE(engine->compositionError()->contains(b.path)) << b.label.toStdString();
  }

  // A project whose media can be read opens without either, and clears the banner.
  log.clear();
  ASSERT_TRUE(writeText(path, documentJson({trackJson(kIdA, 0, 2, 0, ",\"textPayload\":\"Title\"")})));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(log.startingWith(QStringLiteral("⚠️")).isEmpty());
  EXPECT_FALSE(engine->compositionError().has_value());
}

// A project whose sound file was shortened after it was saved (a WAV file cut to 60 % at a
// packet's start) names it after opening, with what it now holds; while whole, the file's clip,
// whose length the document keeps to a microsecond, opens without a word.
TEST_F(OpenTest, ClipsWhoseFilesWereShortenedAreNamedAfterOpening) {
  TOVALEN_REQUIRE_FFMPEG();
  const std::vector<QString> files = makeMediaToShorten(workDir.filePath(QStringLiteral("media")));
  ASSERT_FALSE(files.empty());
  const QString& wav = files.front();
  // Measured while the file is whole. The same value sets the clip's length and later appears in
  // the message as the point up to which the clip plays.
  const auto whole = Asset::createForPath(wav)->duration();
  ASSERT_TRUE(whole.ok());
  const QString path = workDir.filePath(QStringLiteral("Shortened.nolt"));
  QByteArray track = trackJson(kIdA, 0, whole->seconds(), 0, ",\"sourceURL\":\"" + QUrl::fromLocalFile(wav).toEncoded() + "\"");
  track.replace("\"isAudioOnly\":false", "\"isAudioOnly\":true");
  ASSERT_TRUE(writeText(path, documentJson({track})));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(log.startingWith(QStringLiteral("⚠️")).isEmpty()) << log.lines().join('\n').toStdString();
  EXPECT_FALSE(engine->compositionError().has_value());

  ASSERT_TRUE(cutAtPacket(wav, 60));
  // The cut lands on a packet's start, not at an exact share of the length. The new length is
  // therefore read from the file instead of being worked out from the 60.
  const auto held = Asset::createForPath(wav)->duration();
  ASSERT_TRUE(held.ok());
  log.clear();
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_TRUE(settle());
  const QString text = QStringLiteral("Missing or unreadable media: ") + wav +
                       QStringLiteral(" holds %1 s of media, but a clip plays it up to %2 s")
                           .arg(QString::number(held->seconds(), 'f', 3), QString::number(whole->seconds(), 'f', 3));
  EXPECT_EQ(engine->compositionError(), text);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: 1 clip has media that cannot be read. ") + text).size(), 1)
      << log.lines().join('\n').toStdString();
}

// Clips that play a constant-frame-rate copy in the cache folder, opened: the copy plays only
// while it stands for the user's file the document keeps beside it. A copy whose file changed, one
// that is gone and one that records no file are dropped (their clips play the file); a copy whose
// file cannot be found is not played, and the file is named as missing; a document of an older
// version, which names the copy alone, plays the copy as it did.
TEST_F(OpenTest, ACopyPlaysForItsFileOnlyWhileTheFileIsUnchanged) {
  TOVALEN_REQUIRE_FFMPEG();
  enum class Then { nothing, rewrite, remove };  // what happens to the file once it was copied
  struct Case {
    const char* name;
    bool copied;        // the copy is there
    bool records;       // it records the file it was made from
    bool keepsFile;     // the document keeps the user's file beside the copy
    Then then;
    bool playsCopy;
  };
  // Two of the six cases play the copy: the unchanged file and the older document. Three drop it
  // and play the user's file: rewritten, cleared and unrecorded. The deleted case plays neither,
  // since its copy stands for a file that can no longer be compared.
  const Case cases[] = {
      {"unchanged", true, true, true, Then::nothing, true},
      {"rewritten", true, true, true, Then::rewrite, false},
      {"cleared", false, true, true, Then::nothing, false},
      {"unrecorded", true, false, true, Then::nothing, false},
      {"deleted", true, true, true, Then::remove, false},
      {"older", true, false, false, Then::nothing, true},
  };
  // The colour is the one thing that differs between a file and its rewritten form. Name, size of
  // picture, rate and length stay the same, so the change has to be noticed from the file itself.
  const auto movie = [this](const QString& name, const char* colour) {
    return makeMedia(workDir.filePath(name), {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=160x120:r=10:d=2").arg(colour),
                                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  };
  QList<QByteArray> tracks;
  QStringList files, copies;
  for (const Case& c : cases) {
    const QString file = movie(QLatin1String(c.name) + QStringLiteral(".mp4"), "blue");
    const QString copy = cacheDir.filePath(QLatin1String(c.name) + QStringLiteral("_optimized.mp4"));
    ASSERT_FALSE(file.isEmpty());
    if (c.copied) {
      // Both branches leave a playable copy in the cache. The first also records the file it was
      // made from, while the plain stream copy records nothing and so cannot show what it belongs
      // to.
      ASSERT_FALSE((c.records ? makeRecordedCopy(file, copy) : makeMedia(copy, {"-i", file, "-c", "copy"})).isEmpty()) << c.name;
    }
    // The file is changed or removed after the copy was made, so the copy's record describes the
    // earlier file. Doing it first would give a copy that matches.
    if (c.then == Then::rewrite) {
      ASSERT_FALSE(movie(QLatin1String(c.name) + QStringLiteral(".mp4"), "red").isEmpty());
    } else if (c.then == Then::remove) {
      ASSERT_TRUE(QFile::remove(file));
    }
    QByteArray fields = ",\"sourceURL\":\"" + QUrl::fromLocalFile(copy).toEncoded() + "\",\"originalFileName\":\"" + c.name + ".mp4\"";
    if (c.keepsFile) fields += ",\"originalSourceURL\":\"" + QUrl::fromLocalFile(file).toEncoded() + "\"";
    tracks.append(trackJson(QUuid::createUuid().toString(QUuid::WithoutBraces), 0, 2, int(tracks.size()), fields));
    // Files and copies are collected in the order of the cases, so one index finds the case, its
    // track and both of its paths.
    files << file;
    copies << copy;
  }
  const QString path = workDir.filePath(QStringLiteral("Copies.nolt"));
  ASSERT_TRUE(writeText(path, documentJson(tracks)));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_TRUE(settle());

  ASSERT_EQ(engine->tracks().size(), qsizetype(std::size(cases)));
  ASSERT_NE(player()->currentItem(), nullptr);
  // Reads from the finished composition which files are really played. A track's URL alone would
  // not show this, because the deleted case still names a copy that is not used. Empty segments
  // are gaps and have no source.
  QStringList played;
  for (const CompositionTrack* t : player()->currentItem()->composition()->tracks())
    for (const CompositionTrackSegment& segment : t->segments())
      if (!segment.isEmpty) played << segment.sourceURL.toLocalFile();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const EditorTrack& t = engine->tracks()[qsizetype(i)];
    // The deleted case is the exception: its copy is not played, but it is not dropped either, as
    // there is no file to put in its place. For rewritten this gives true, for deleted and
    // unchanged false.
    const bool dropped = !c.playsCopy && c.then != Then::remove;
    EXPECT_EQ(t.assetURL, QUrl::fromLocalFile(dropped ? files[i] : copies[i]));
    // Once a copy is dropped, the user's file becomes the clip's own media, and there is no
    // separate original left to keep. The older document never had one, so it stays empty there
    // too.
    EXPECT_EQ(t.originalSourceURL.has_value(), c.keepsFile && !dropped);
    EXPECT_EQ(played.contains(copies[i]), c.playsCopy);
    EXPECT_EQ(played.contains(files[i]), dropped);
  }
  EXPECT_EQ(log.startingWith(QStringLiteral("🔄 Engine: rewritten.mp4 is not the file its constant-frame-rate copy was made from")).size(), 1);
  EXPECT_EQ(log.startingWith(QStringLiteral("🔄 Engine: unrecorded.mp4 is not the file its constant-frame-rate copy was made from")).size(), 1);
  EXPECT_EQ(log.startingWith(QStringLiteral("🔄 Engine: The constant-frame-rate copy cleared_optimized.mp4 of cleared.mp4 cannot be read")).size(), 1);
  // The one clip that cannot play is named by the user's file, not by its copy.
  EXPECT_EQ(engine->compositionError(), QStringLiteral("Missing or unreadable media: ") + files[4] + QStringLiteral(": No such file or directory"));
  // The user's file of a standing copy is watched as every clip's file is.
  EXPECT_TRUE(engine->itemSources().contains(files[0]));
  // The files the dropped copies stood for get their proxies, as after an import.
  advance(2s);
  ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
  // Three proxies for the three dropped copies: rewritten, cleared and unrecorded.
  EXPECT_EQ(engine->activeProxyURLs().size(), 3);
}

TEST_F(OpenTest, AReSaveThatFailsIsNotReportedAsDone) {
  const QString media = workDir.filePath(QStringLiteral("m.mp4"));
  ASSERT_TRUE(writeText(media, "media"));
  const QByteArray bookmark = Bookmark::create(media)->toBase64();
  ASSERT_TRUE(writeText(media, "media, changed"));  // the bookmark is now stale
  const QByteArray doc = documentJson(
      {trackJson(kIdA, 0, 2, 0, ",\"sourceURL\":\"" + QUrl::fromLocalFile(media).toEncoded() + "\",\"sourceBookmark\":\"" + bookmark + "\""),
       trackJson(kIdB, 0, 2, 1, ",\"textPayload\":\"Far\"")});
  const QString path = workDir.filePath(QStringLiteral("Unsaveable.nolt"));
  ASSERT_TRUE(writeText(path, doc));
  // This undo step sets the unsaved mark. A re-save that works clears it, as the test of moved and
  // changed media shows, so the mark still being set at the end proves that the failed one did
  // not.
  engine->pushUndo(QStringLiteral("Edit"));
  // The disk is full for the re-save: no file may grow past a few bytes while the project opens.
  bool loaded = false;
  // Sixteen bytes are fewer than any project document takes, so the write must fail, while reading
  // the project is not affected by a limit on file growth. The limit covers the load alone,
  // leaving the checks below free of it.
  ASSERT_TRUE(withFileSizeLimit(16, [&] { loaded = engine->loadProject(QUrl::fromLocalFile(path)); }));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save project: ")).size(), 1);
  EXPECT_TRUE(log.startingWith(QStringLiteral("✅ Stale bookmarks refreshed")).isEmpty());
  // The project did open, so the load still ends in its success line. Only the claim about
  // refreshed bookmarks has to be missing.
  EXPECT_EQ(log.lines().last(), QStringLiteral("✅ Project loaded successfully from ") + path);
  EXPECT_TRUE(engine->hasUnsavedChanges());
  EXPECT_EQ(readAll(path), doc);
}

// The second and third tracks have a length near zero and a negative one, and both are removed.
// The first track's link pointed to the second, so it can be recognised as broken only after the
// removal; checking links first would leave it pointing at nothing.
TEST_F(OpenTest, RepairsDropGhostsSeverLinksAndConformTheFrameRate) {
  const QByteArray linkToB = ",\"linkedTrackID\":\"" + kIdB.toUtf8() + "\"";
  const QByteArray doc = documentJson(
      {trackJson(kIdA, 0, 2, 0, linkToB + ",\"textPayload\":\"Hi\""), trackJson(kIdB, 0, 0.0000001, 1),
       trackJson(kIdC, 0, -0.5, 2, ",\"shapePayload\":{\"type\":\"ellipse\",\"fillColor\":{\"r\":1,\"g\":0,\"b\":0,\"a\":1},"
                                   "\"strokeColor\":{\"r\":1,\"g\":1,\"b\":1,\"a\":1},\"strokeWidth\":2,\"cornerRadius\":0,"
                                   "\"arrowDoubleHeaded\":false},\"proxyURL\":\"file:///nowhere/p.mov\""),
       trackJson(QStringLiteral("44444444-4444-4444-4444-444444444444"), 1, 1, 3,
                 ",\"shapePayload\":{\"type\":\"ellipse\",\"fillColor\":{\"r\":1,\"g\":0,\"b\":0,\"a\":1},"
                 "\"strokeColor\":{\"r\":1,\"g\":1,\"b\":1,\"a\":1},\"strokeWidth\":2,\"cornerRadius\":0,"
                 "\"arrowDoubleHeaded\":false},\"styleRawValue\":\"No such look\",\"proxyURL\":\"file:///nowhere/p.mov\"")},
      49);
  const QString path = workDir.filePath(QStringLiteral("Ghosts.nolt"));
  ASSERT_TRUE(writeText(path, doc));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  ASSERT_EQ(engine->tracks().size(), 2);
  const EditorTrack& text = engine->tracks()[0];
  const EditorTrack& shape = engine->tracks()[1];
  EXPECT_FALSE(text.linkedTrackID.has_value());
  // Neither the text nor the shape stores a size, so they get defaults that depend on their kind:
  // the text a box of 1 by 1, the shape one of 0.3 by 0.15.
  EXPECT_EQ(text.fontSize, 72.0);
  EXPECT_EQ(text.boxSize, QSizeF(1.0, 1.0));
  EXPECT_EQ(shape.boxSize, QSizeF(0.3, 0.15));
  EXPECT_EQ(shape.style, TrackStyle::none);
  // The proxy named in the document does not exist on disk. Its URL is cleared so that the clip
  // does not count on a file that is not there.
  EXPECT_FALSE(shape.proxyURL.has_value());
  EXPECT_EQ(engine->projectFPS(), 48);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Sanitizer")),
            (QStringList{QStringLiteral("⚠️ Engine: Sanitizer excised corrupted ghost track ") + kIdB + QStringLiteral(" with duration: 0.0s"),
                         QStringLiteral("⚠️ Engine: Sanitizer excised corrupted ghost track ") + kIdC + QStringLiteral(" with duration: -0.5s"),
                         QStringLiteral("⚠️ Engine: Sanitizer severed broken link for track ") + kIdA}));
}

// Documents whose tracks share ids or whose links go nowhere useful open with an id of its own for
// every track and links only between partners, one line for each repair, and save that way.
TEST_F(OpenTest, TracksThatShareAnIdAndLinksThatLoopAreRepaired) {
  const QString kIdD = QStringLiteral("44444444-4444-4444-4444-444444444444");
  // The lane number is also used as the start in seconds, so track 2 sits on lane 2 from 2 s to 4
  // s. Each track carries text and needs no media, which leaves ids and links as the only things
  // to repair.
  const auto track = [](const QString& id, int lane, const QString& link = {}) {
    return trackJson(id, lane, 2, lane, (link.isEmpty() ? QByteArray() : ",\"linkedTrackID\":\"" + link.toUtf8() + "\"") +
                                            ",\"textPayload\":\"T\"");
  };
  enum class Then { nothing, rewrite, remove };  // what happens to the file once it was copied
  struct Case {
    const char* name;
    QList<QByteArray> tracks;
    std::vector<int> links;  // the index each opened track links to, -1 for none
    QStringList lines;       // "self", "renumbered" or "looping", with the index of the track
  };
  // Two clips that link to each other are partners and are left alone. With A to B, B to C and C
  // to A, the link that closes the circle is cut, giving 1, 2, -1. A repeated id keeps the first
  // track as it is and renumbers the later one, whose link to another track stays: in the case of
  // the linked clip's twin, track 2 still links to 1.
  const Case cases[] = {
      {"twins", {track(kIdA, 0), track(kIdA, 1)}, {-1, -1}, {"renumbered 1"}},
      {"self link", {track(kIdA, 0, kIdA), track(kIdB, 1)}, {-1, -1}, {"self 0"}},
      {"a clip and its sound", {track(kIdA, 0, kIdB), track(kIdB, 1, kIdA)}, {1, 0}, {}},
      {"a loop of three", {track(kIdA, 0, kIdB), track(kIdB, 1, kIdC), track(kIdC, 2, kIdA)}, {1, 2, -1}, {"looping 2"}},
      {"a loop of three reached from a fourth",
       {track(kIdD, 0, kIdA), track(kIdA, 1, kIdB), track(kIdB, 2, kIdC), track(kIdC, 3, kIdA)},
       {1, 2, 3, -1},
       {"looping 3"}},
      {"a twin of a linked clip", {track(kIdA, 0, kIdB), track(kIdB, 1, kIdA), track(kIdA, 2, kIdB)}, {1, 0, 1},
       {"renumbered 2"}},
      {"a twin linked to the id it shares", {track(kIdA, 0), track(kIdA, 1, kIdA)}, {-1, -1}, {"self 1", "renumbered 1"}},
  };
  const QString path = workDir.filePath(QStringLiteral("Twins.nolt"));
  const QString again = workDir.filePath(QStringLiteral("Twins again.nolt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeText(path, documentJson(c.tracks)));
    log.clear();
    ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
    const QList<EditorTrack> opened = engine->tracks();
    ASSERT_EQ(opened.size(), c.tracks.size());
    // A set holds each id once, so it is as large as the list only if no two opened tracks share
    // an id.
    QSet<QUuid> ids;
    for (const EditorTrack& t : opened) ids.insert(t.id());
    EXPECT_EQ(ids.size(), opened.size());
    // Takes the 36 characters of the id from the document's own bytes. The opened track cannot
    // supply it, because a renumbered one no longer has the id that the log line names.
    const auto storedID = [&c](int i) { return QString::fromLatin1(c.tracks[i].mid(7, 36)); };
    EXPECT_EQ(opened[0].id(), QUuid::fromString(storedID(0)));  // the first keeps its id
    std::vector<int> links;
    for (const EditorTrack& t : opened) {
      // An empty link equals no id, so the index stays -1. A link to an id that is not in the
      // project would also leave -1, and the check after the loop catches that case because such a
      // link still has a value.
      int to = -1;
      for (qsizetype j = 0; j < opened.size(); ++j)
        if (t.linkedTrackID == opened[j].id()) to = int(j);
      EXPECT_EQ(t.linkedTrackID.has_value(), to >= 0);
      links.push_back(to);
    }
    EXPECT_EQ(links, c.links);
    // Builds the full log lines from the short forms in the table: "looping 2" becomes the severed
    // line with the stored id of track 2. The renumbered line also needs the new id, which is
    // known only after opening and so is read from the opened track.
    QStringList expected;
    for (const QString& line : c.lines) {
      const QString kind = line.section(QLatin1Char(' '), 0, 0);
      const int i = line.section(QLatin1Char(' '), 1).toInt();
      expected.append(kind == QStringLiteral("renumbered")
                          ? QStringLiteral("⚠️ Engine: Sanitizer renumbered duplicate track ") + storedID(i) +
                                QStringLiteral(" as ") + uuidText(opened[i].id())
                          : QStringLiteral("⚠️ Engine: Sanitizer severed %1 link for track ").arg(kind) + storedID(i));
    }
    EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Sanitizer")), expected);
    // What opened is what is saved.
    engine->setCurrentProjectURL(QUrl::fromLocalFile(again));
    engine->saveProject();
    const NoltProjectManifest saved = NoltProjectManifest::decode(readAll(again));
    ASSERT_EQ(saved.tracks.size(), opened.size());
    for (qsizetype i = 0; i < opened.size(); ++i) {
      EXPECT_EQ(saved.tracks[i].id, opened[i].id());
      EXPECT_EQ(saved.tracks[i].linkedTrackID, opened[i].linkedTrackID);
    }
  }
}

// A later twin is a clip of its own to the edits: Delete of the first takes only it, and a ripple
// trim of the first moves the twin after it on the lane.
TEST_F(OpenTest, ATwinIsEditedAsAClipOfItsOwn) {
  const QString path = workDir.filePath(QStringLiteral("Twins.nolt"));
  ASSERT_TRUE(writeText(path, documentJson({trackJson(kIdA, 0, 2, 0, ",\"textPayload\":\"First\""),
                                            trackJson(kIdA, 2, 2, 0, ",\"textPayload\":\"Second\"")})));
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  // The first of the two keeps the stored id, so this selects that one alone. If both still had
  // it, deleting the selection would take the second clip as well.
  engine->setSelectedTrackID(QUuid::fromString(kIdA));
  engine->deleteClips();
  EXPECT_EQ(engine->tracks().size(), 1);
  EXPECT_EQ(engine->tracks().value(0).textPayload, QStringLiteral("Second"));

  // The deletion changed the project in memory only. Loading the same file again brings both clips
  // back for the second half.
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(path)));
  // The first clip goes from 2 s to 1 s. The second began where the first ended, at 2 s, and must
  // follow it to 1 s.
  engine->trimTrack(QUuid::fromString(kIdA), 1, true, true, true);
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_DOUBLE_EQ(engine->tracks()[0].durationInTimeline().seconds(), 1.0);
  EXPECT_DOUBLE_EQ(engine->tracks()[1].startTimeInTimeline.seconds(), 1.0);
}

// 27 is two away from 25 and three from 30, so it becomes 25. 55, 90 and 180 each lie halfway
// between two rates and take the lower: 50, 60 and 120. Zero and negative input gives the lowest
// rate, 24, and anything far too high gives 240.
TEST(FrameRateConform, NearestStandardRateWithTiesToTheLower) {
  const std::pair<int, int> cases[] = {{24, 24}, {29, 30}, {27, 25}, {49, 48}, {55, 50}, {90, 60},
                                       {180, 120}, {0, 24}, {-5, 24}, {1000, 240}};
  for (const auto& [in, out] : cases) EXPECT_EQ(conformedFrameRate(in), out) << in;
}

TEST(TimelineRepair, HealsOnlyTinyGapsToTheNextClipOnTheLane) {
  LogCapture log;
  struct Case {
    int64_t gapTicks;  // in 1/10,000,000 s
    bool healed;
    const char* shown;
  };
  // Four ticks are 0.4 millionths of a second and are healed as a gap and, with the minus sign, as
  // an overlap. Twenty ticks are two millionths, large enough to be left as they are. With zero
  // the clips already meet, so nothing is changed or logged.
  for (const Case c : {Case{4, true, "0.00000040"}, Case{-4, true, "-0.00000040"}, Case{0, false, ""},
                       Case{20, false, ""}}) {
    log.clear();
    EditorTrack a = makeClip(0, 0);
    // The length is set as exactly 10,000,000 ticks, so the clip ends at 1 s and the gap to the
    // next one is exactly the case's number of ticks.
    a.timeRangeInAsset.duration = MediaTime::make(10'000'000, 10'000'000);
    EditorTrack b = makeClip(0, 1);
    b.startTimeInTimeline = MediaTime::make(10'000'000 + c.gapTicks, 10'000'000);
    // This clip starts one tick after 1 s, close enough to be healed if lanes were ignored. It
    // must keep its start, because the clip that ends there is on another lane.
    EditorTrack otherLane = makeClip(0, 0, 1);
    otherLane.startTimeInTimeline = MediaTime::make(10'000'001, 10'000'000);
    // The later clip comes first in the list, so its neighbour has to be found by time and lane,
    // not by position. The order itself must survive the repair, as the checks by index show.
    QList<EditorTrack> tracks{b, otherLane, a};  // document order is kept
    repairTracks(tracks);
    // The start is exactly 1 s after a heal, and was so from the beginning when the gap is zero.
    // In the case of twenty ticks it must differ, which shows that the clip was not moved.
    EXPECT_EQ(tracks[0].startTimeInTimeline == MediaTime::make(1, 1), c.healed || c.gapTicks == 0) << c.gapTicks;
    EXPECT_EQ(tracks[1].startTimeInTimeline, MediaTime::make(10'000'001, 10'000'000));
    EXPECT_EQ(tracks[2].id(), a.id());
    if (c.healed) {
      EXPECT_EQ(log.lines(), QStringList{QStringLiteral("🩹 Engine: Healed timeline float drift gap of %1s using global epsilon")
                                             .arg(QLatin1String(c.shown))});
    } else {
      EXPECT_TRUE(log.lines().isEmpty()) << c.gapTicks;
    }
  }
}

TEST_F(OpenTest, TheOpenCommandShowsOnePanelAtATime) {
  const QString path = workDir.filePath(QStringLiteral("Chosen.nolt"));
  ASSERT_TRUE(writeText(path, documentJson({trackJson(kIdA, 0, 2, 0, ",\"textPayload\":\"A\"")})));
  chooser->answer = path;
  engine->openProject();
  engine->openProject();  // ignored while the first is pending
  EXPECT_TRUE(engine->isProjectPanelOpen());
  advance(299ms);  // the panel comes 0.3 s after the command
  EXPECT_TRUE(chooser->requests.isEmpty());
  // The last millisecond completes the 0.3 s. The fake chooser answers straight away, so the
  // project is loaded and the panel counts as closed by the time advance returns.
  advance(1ms);
  EXPECT_FALSE(engine->isProjectPanelOpen());
  EXPECT_EQ(chooser->requests, QStringList{QStringLiteral("open|Open a Tovalen project|nolt,noltproject")});
  EXPECT_EQ(engine->tracks().size(), 1);
  chooser->answer.reset();  // cancelled: nothing loads, and the next command shows the panel again
  engine->openProject();
  ASSERT_TRUE(runUntil([&] { return !engine->isProjectPanelOpen(); }));
  // Three commands were given and two panels were shown. The second command was ignored, and the
  // third worked because the first panel had closed.
  EXPECT_EQ(chooser->requests.size(), 2);
  EXPECT_EQ(engine->currentProjectURL(), QUrl::fromLocalFile(path));
}

TEST_F(OpenTest, AudioProjectsAndUnreadableFilesChangeNothing) {
  // A clip and a rate of 25 are set beforehand so that leaks show: the audio document carries one
  // track at 60 frames per second, and none of that may reach the open project.
  engine->setTracks({makeClip(0, 3)});
  engine->setProjectFPS(25);
  const QString audio = workDir.filePath(QStringLiteral("Song.nolt"));
  ASSERT_TRUE(writeText(audio, documentJson({trackJson(kIdA, 0, 2, 0)}, 60, ",\"projectType\":\"audio\"")));
  const QString broken = workDir.filePath(QStringLiteral("Broken.nolt"));
  // The closing brace is left out, so this is not valid JSON. Together with the missing file it
  // accounts for the two failure lines; the audio project has a line of its own.
  ASSERT_TRUE(writeText(broken, "{\"version\":1,\"tracks\":[]"));

  EXPECT_FALSE(engine->loadProject(QUrl::fromLocalFile(audio)));
  EXPECT_TRUE(alerts.isEmpty());  // the alert comes after the call has returned
  EXPECT_FALSE(engine->loadProject(QUrl::fromLocalFile(broken)));
  EXPECT_FALSE(engine->loadProject(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("none.nolt")))));
  drainEvents();
  // A single alert is expected from three refused files. The broken and the missing one are
  // reported in the log alone.
  EXPECT_EQ(alerts, QStringList{QStringLiteral("Audio Project|This is a Tovalen Audio project. Please open it in Tovalen Audio.")});
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ This is a Tovalen Audio project. Open it in Tovalen Audio.")).size(), 1);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to load project: ")).size(), 2);
  EXPECT_EQ(engine->tracks().size(), 1);
  EXPECT_EQ(engine->projectFPS(), 25);
  EXPECT_FALSE(engine->currentProjectURL().has_value());
}

TEST_F(OpenTest, ADocumentThatFailsPartWayResolvesAndLogsNothingOfTheTracksBefore) {
  // Tracks are taken as the document is read; a failure in a later one must still leave no trace
  // of the earlier ones: no access started, no stale bookmark or ghost track reported.
  const QString media = workDir.filePath(QStringLiteral("m.mp4"));
  ASSERT_TRUE(writeText(media, "media"));
  const QByteArray bookmark = Bookmark::create(media)->toBase64();
  ASSERT_TRUE(writeText(media, "media that grew since"));  // the bookmark is stale now
  const QByteArray source = ",\"sourceURL\":\"" + QUrl::fromLocalFile(media).toEncoded() + "\",\"sourceBookmark\":\"" + bookmark + "\"";
  const QString path = workDir.filePath(QStringLiteral("Partial.nolt"));
  // The first track would report a stale bookmark, the second, with no length, a ghost, and the
  // third fails because its volume is text. The number in the expected message counts from zero,
  // so tracks[2] is that third one.
  ASSERT_TRUE(writeText(path, documentJson({trackJson(kIdA, 0, 2, 0, source), trackJson(kIdB, 2, 0, 0),
                                            trackJson(kIdC, 2, 2, 0, ",\"volume\":\"loud\"")})));
  // The list of accessed paths belongs to Bookmark and not to one engine, so it may already have
  // entries. Comparing with a copy taken before the load shows what this load added.
  const QStringList accessedBefore = Bookmark::accessedPaths();

  EXPECT_FALSE(engine->loadProject(QUrl::fromLocalFile(path)));
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("⚠️ Failed to load project: tracks[2].volume: expected a number")});
  EXPECT_EQ(Bookmark::accessedPaths(), accessedBefore);
  EXPECT_TRUE(engine->activeSecurityScopedURLs().isEmpty());
  EXPECT_TRUE(engine->tracks().isEmpty());
}

TEST_F(OpenTest, FilesThatCannotBeProjectsAreRefusedBeforeTheyAreRead) {
  engine->setTracks({makeClip(0, 3)});
  // A FIFO with no writer would block the open; /dev/zero never ends; a sparse 1 GB file would be
  // read whole before the document cap refused it.
  const QString fifo = workDir.filePath(QStringLiteral("pipe.nolt"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zeros = workDir.filePath(QStringLiteral("zeros.nolt"));
  // The link has an ordinary name, so the check has to follow it and look at what it points to,
  // which is a device.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeros));
  const QString huge = workDir.filePath(QStringLiteral("huge.nolt"));
  ASSERT_TRUE(writeText(huge, "{"));
  // This extends the one-byte file to 1,073,741,824 bytes without writing them. The limit in the
  // expected message is 268,435,456, a quarter of that.
  ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), qint64(1) << 30), 0);
  // Times no timeline can hold: refused with the key that holds them.
  const QString far = workDir.filePath(QStringLiteral("far.nolt"));
  // The JSON is valid and the number is a normal double, so this file passes the checks on kind
  // and size. It has to be refused by the range check on times, at 10,000,000 seconds either way.
  ASSERT_TRUE(writeText(far, documentJson({trackJson(kIdA, 0, 2, 0), trackJson(kIdB, 0, 1e300, 1)})));

  struct Case {
    QString path;
    QString reason;
  };
  const Case cases[] = {
      {fifo, fifo + QStringLiteral(" is not a regular file")},
      {zeros, zeros + QStringLiteral(" is not a regular file")},
      {huge, huge + QStringLiteral(" is larger than 268435456 bytes")},
      {far, QStringLiteral("tracks[1].timeRangeDuration: expected a time within 10000000 seconds either way")},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_FALSE(engine->loadProject(QUrl::fromLocalFile(c.path))) << c.path.toStdString();
    const QStringList failed = log.startingWith(QStringLiteral("⚠️ Failed to load project: "));
    ASSERT_EQ(failed.size(), 1) << c.path.toStdString();
    EXPECT_TRUE(failed[0].contains(c.reason)) << failed[0].toStdString();
  }
  // The clip set at the start is still the only one, so none of the refused files replaced the
  // open project.
  EXPECT_EQ(engine->tracks().size(), 1);
  EXPECT_FALSE(engine->currentProjectURL().has_value());
}

using RecoveryTest = EngineTest;

TEST_F(RecoveryTest, AHandWrittenRecoveryFileLoadsAsUnsavedWork) {
  // A stale bookmark in the recovery file must not trigger the re-save that deletes it.
  const QString media = workDir.filePath(QStringLiteral("m.mp4"));
  ASSERT_TRUE(writeText(media, "media"));
  const QByteArray bookmark = Bookmark::create(media)->toBase64();
  ASSERT_TRUE(writeText(media, "media, changed"));
  ASSERT_TRUE(writeText(recoveryPath(),
                        documentJson({trackJson(kIdA, 0, 6, 0, ",\"sourceURL\":\"" + QUrl::fromLocalFile(media).toEncoded() +
                                                                   "\",\"sourceBookmark\":\"" + bookmark + "\""),
                                      trackJson(kIdB, 6, 2, 1, ",\"textPayload\":\"End\"")})));
  // Recovery uses the unsaved state on purpose: the project has no file of its own yet, so the URL
  // stays empty, the mark is set and the recovery file remains until the work is really saved.
  engine->recoverAutoSave();
  ASSERT_EQ(engine->tracks().size(), 2);
  EXPECT_TRUE(engine->hasUnsavedChanges());
  EXPECT_FALSE(engine->currentProjectURL().has_value());
  // The last clip starts at 6 s and lasts 2 s, which gives 8 s.
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 8.0);
  EXPECT_TRUE(QFile::exists(recoveryPath()));
  EXPECT_TRUE(log.startingWith(QStringLiteral("✅ Stale bookmarks refreshed")).isEmpty());
  EXPECT_EQ(log.lines().last(), QStringLiteral("🚑 Project recovered from Auto-Save!"));
}

TEST_F(RecoveryTest, AMissingRecoveryFileIsReportedAsAFailure) {
  // A project is open before the recovery is tried. A failed recovery must leave its URL, or the
  // next save would ask for a name that the project already has.
  engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("Open.nolt"))));
  engine->recoverAutoSave();
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to load project: ")).size(), 1);
  EXPECT_TRUE(log.startingWith(QStringLiteral("🚑")).isEmpty());
  EXPECT_TRUE(engine->currentProjectURL().has_value());
}

TEST_F(RecoveryTest, AnUnreadableRecoveryFileIsKeptAsideAndNoAutoSaveWritesOverIt) {
  // A real auto-save cut after 1,200 bytes, a file past the size a project may have (sparse: no
  // byte of it is written) and a document the reader refuses (the audio editor's).
  engine->pushUndo(QStringLiteral("Edit"));
  // Several clips are needed to make the document longer than 1,200 bytes. The assertion below
  // guards this, as a cut at the end of a shorter document would leave it whole and readable.
  engine->setTracks({makeClip(0, 4), makeClip(4, 3), makeClip(7, 5, 1), makeText(2, 6, QStringLiteral("Title"))});
  engine->autoSave();
  const QByteArray whole = readAll(recoveryPath());
  ASSERT_GT(whole.size(), 1200);
  const QByteArray cut = whole.left(1200);
  // One byte past the limit is the smallest size that must be refused. It is taken from the
  // engine's own services, so it follows if the limit is changed.
  const qint64 oversize = engine->services().maxProjectDocumentBytes + 1;
  const QByteArray audio = documentJson({}, 30, ",\"projectType\":\"audio\"");
  struct Case {
    const char* what;
    std::function<void()> write;
    QString reason;
    QString keptAs;  // each failure finds the names before it taken
    qint64 keptSize;
  };
  // The order matters: the kept files are numbered as names are taken, so the first failure gets
  // the plain name, the second the one with 2 and the third the one with 3.
  const Case cases[] = {
      {"cut document", [&] { ASSERT_TRUE(writeText(recoveryPath(), cut)); }, QStringLiteral("not valid JSON"),
       QStringLiteral("Recovery-unreadable.nolt"), cut.size()},
      {"past the size cap",
       [&] {
         ASSERT_TRUE(writeText(recoveryPath(), "{"));
         ASSERT_EQ(::truncate(QFile::encodeName(recoveryPath()).constData(), oversize), 0);
       },
       QStringLiteral(" is larger than "), QStringLiteral("Recovery-unreadable-2.nolt"), oversize},
      {"the audio editor's project", [&] { ASSERT_TRUE(writeText(recoveryPath(), audio)); },
       QStringLiteral("This is a Tovalen Audio project."), QStringLiteral("Recovery-unreadable-3.nolt"), audio.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    const EditorTrack open = makeClip(0, 9);
    // A new clip is put in place for each case. Finding its id again afterwards proves that the
    // failed recovery did not touch the project that was open.
    engine->setTracks({open});
    log.clear();
    alerts.clear();
    engine->recoverAutoSave();
    drainEvents();

    // One alert with the reason and where the file went; no word of success.
    EXPECT_TRUE(log.startingWith(QStringLiteral("🚑")).isEmpty());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(
        QStringLiteral("Project Not Recovered|The auto-saved project could not be read: ")))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(c.reason)) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QLatin1Char('"') + c.keptAs + QLatin1Char('"'))) << alerts[0].toStdString();
    ASSERT_EQ(engine->tracks().size(), 1);
    EXPECT_EQ(engine->tracks()[0].id(), open.id());

    // The unreadable file is whole under its own name; the next edit's auto-save writes a new
    // recovery file and leaves it, and those kept before, alone.
    EXPECT_FALSE(QFile::exists(recoveryPath()));
    engine->pushUndo(QStringLiteral("Edit"));
    engine->editTracks([](QList<EditorTrack>& t) { t.append(makeClip(9, 1)); });
    advance(3s);
    ASSERT_TRUE(QFile::exists(recoveryPath()));
    // Two tracks: the clip that was open and the one just added. The new recovery file thus holds
    // the present project and nothing of the unreadable one.
    EXPECT_EQ(NoltProjectManifest::decode(readAll(recoveryPath())).tracks.size(), 2);
    // The size is compared instead of the contents, which avoids reading the oversized sparse file
    // into memory. The first kept file is small and is compared byte for byte on each round.
    EXPECT_EQ(QFileInfo(cacheDir.filePath(c.keptAs)).size(), c.keptSize);
    EXPECT_EQ(readAll(cacheDir.filePath(QStringLiteral("Recovery-unreadable.nolt"))), cut);
  }
}

using ResetTest = EngineTest;

TEST_F(ResetTest, WipesTheProjectButKeepsMarkersAndTheUnsavedMark) {
  engine->pushUndo(QStringLiteral("Edit"));
  const EditorTrack clip = makeClip(0, 5);
  engine->setTracks({clip});
  engine->setSelectedTrackID(clip.id());
  engine->updateMasterDuration();
  engine->setIsPortraitMode(true);
  engine->setProjectFPS(24);
  engine->setCurrentTime(MediaTime::make(2, 1));
  engine->setCurrentProjectURL(QUrl::fromLocalFile(QStringLiteral("/x/y.nolt")));
  engine->setMarkers({TimelineMarker{QUuid::createUuid(), MediaTime::make(1, 1), TimelineMarkerType::chapter, std::nullopt}});
  engine->setCompositionError(QStringLiteral("boom"));
  // A proxy where the generator makes them, one already gone, and a file of the user's that no
  // proxy entry can make one: only the proxy goes.
  const QString proxyFolder = AppPaths::tempFolder() + QStringLiteral("/0F6A8C1E-5B7D-4E2A-9C3B-1D2E3F4A5B6C");
  const QString proxy = proxyFolder + QStringLiteral("/p_proxy.mov");
  ASSERT_TRUE(QDir().mkpath(proxyFolder));
  ASSERT_TRUE(writeText(proxy, "proxy"));
  const QString footage = workDir.filePath(QStringLiteral("footage_proxy.mov"));
  ASSERT_TRUE(writeText(footage, "the user's"));
  // The third entry has a name that ends like a proxy's but lies outside the temporary folder. It
  // stands for the case where deleting by name alone would cost the user their footage.
  engine->setActiveProxyURLs({QUrl::fromLocalFile(proxy), QUrl::fromLocalFile(proxyFolder + QStringLiteral("/gone_proxy.mov")),
                              QUrl::fromLocalFile(footage)});
  QCoreApplication::processEvents();
  Player* oldPlayer = engine->player();

  // The spy is attached after portrait mode was switched on, so the single signal it counts is the
  // one the reset sends when switching it off.
  QSignalSpy portrait(engine.get(), &NoltEditorEngine::isPortraitModeChanged);
  engine->resetProject();
  // The old pointer is only compared, never followed, since the reset may already have destroyed
  // that player.
  EXPECT_NE(engine->player(), oldPlayer);
  // The new player must have its own time observer, or the current time would stop following
  // playback. More than one would report each step several times.
  EXPECT_EQ(engine->player()->timeObserverCount(), 1);
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(engine->selectedTrackID().has_value());
  EXPECT_TRUE(engine->selectedTrackIDs().isEmpty());
  EXPECT_FALSE(engine->isPortraitMode());
  EXPECT_EQ(portrait.count(), 1);
  EXPECT_EQ(engine->projectFPS(), 30);
  EXPECT_EQ(engine->currentTime(), MediaTime::zero());
  EXPECT_EQ(engine->masterDuration(), MediaTime::zero());
  EXPECT_FALSE(engine->currentProjectURL().has_value());
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_TRUE(engine->hasUnsavedChanges());
  EXPECT_EQ(engine->markers().size(), 1);
  EXPECT_EQ(engine->compositionError(), QStringLiteral("boom"));
  EXPECT_TRUE(engine->activeProxyURLs().isEmpty());
  // The folder is awaited because the deletion may finish after resetProject has returned. The
  // folder itself has to go too, not just the proxy inside it.
  EXPECT_TRUE(runUntil([&] { return !QFile::exists(proxyFolder); }));
  EXPECT_TRUE(QFile::exists(footage));
}

TEST_F(ResetTest, ASeekLeftOnTheOldPlayerStillFinishes) {
  // With seeks held, this one cannot complete before the reset puts a new player in place. Its
  // callback must still run, or code waiting for the seek would wait for ever.
  player()->setHoldSeeks(true);
  bool done = false;
  engine->seek(MediaTime::make(2, 1), [&] { done = true; });
  engine->resetProject();
  EXPECT_TRUE(settle());  // nothing stays pending for the driver's idle
  EXPECT_TRUE(done);
  // The late end of the old seek must not bring its target back: the time stays at zero and does
  // not become 2 s.
  EXPECT_EQ(engine->currentTime(), MediaTime::zero());
}

}  // namespace
}  // namespace tovalen::test
