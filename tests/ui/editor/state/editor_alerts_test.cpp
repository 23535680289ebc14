/*
 * Checks the editor's alerts: the wording and button order of the fixed ones, and what answerAlert
 * does with the position of the button pressed. In most tests an action raises a question, the
 * view holds back the work that depends on it, and the answer clears the question and then carries
 * on or leaves things as they were. Auto-save and the delayed opening of a project run on time
 * stepped with advance(), and the recovery file on disk shows whether unsaved work is being kept.
 * The last test posts notifications and checks the sheets and panels they open.
 */
#include "view_state_fixture.h"

#include "model/project_document.h"
#include "platform/system/notification_center.h"
#include "ui/editor/state/editor_notifications.h"

#include <QFile>
#include <QSignalSpy>

namespace tovalen {
namespace {

using test::EditorViewStateTest;
using namespace std::chrono_literals;
using test::timeAt;
using R = AlertButtonRole;

// A missing or unreadable file gives the same empty result as an empty one, so the tests below use
// an empty array to mean that there is no recovery file.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The order of the buttons is part of the contract, because answers are given by position: in the
// save question 0 is Save & Continue, 1 is Discard and 2 is Cancel. Moving a button changes what
// the numbers in the other tests mean.
TEST(EditorAlertContentTest, TextsButtonsAndRoles) {
  struct Case {
    EditorAlertKind alert;
    const char* title;
    const char* message;
    // The placeholder of the alert's text field; nullopt for an alert without one.
    std::optional<QString> field;
    QList<AlertButton> buttons;
  };
  const Case cases[] = {
      {EditorAlertKind::addMedia, "Add Media", "How would you like to add this video?", std::nullopt,
       {{"Append to Timeline", R::none}, {"Create Overlay Layer", R::none}, {"Cancel", R::cancel}}},
      {EditorAlertKind::insertBlankSpace, "Insert Blank Space",
       "How many seconds of blank space do you want to insert at the playhead?", QStringLiteral("Duration in seconds"),
       {{"Insert", R::none}, {"Cancel", R::cancel}}},
      {EditorAlertKind::unsavedProjectFound, "Unsaved Project Found",
       "It looks like Tovalen quit unexpectedly while you were working on a project. Would you like to recover your "
       "unsaved changes?",
       std::nullopt, {{"Recover Project", R::none}, {"Discard", R::destructive}}},
      {EditorAlertKind::saveChangesBeforeClosing, "Save changes before closing?",
       "Your current project has active tracks. Do you want to save it before opening a new one?", std::nullopt,
       {{"Save & Continue", R::none}, {"Discard", R::destructive}, {"Cancel", R::cancel}}},
      {EditorAlertKind::closeProject, "Close Project",
       "Are you sure you want to close this project? Unsaved changes will be lost.", std::nullopt,
       {{"Close Project", R::destructive}}},
  };
  for (const Case& c : cases) {
    const AlertContent content = editorAlertContent(c.alert);
    EXPECT_EQ(content.title, QString::fromUtf8(c.title));
    EXPECT_EQ(content.message, QString::fromUtf8(c.message));
    EXPECT_EQ(content.fieldPlaceholder, c.field);
    EXPECT_EQ(content.buttons, c.buttons) << c.title;
  }
  // The message can be had in two ways, and both must give the same words.
  EXPECT_EQ(insertGapAlertMessage(), editorAlertContent(EditorAlertKind::insertBlankSpace).message);
}

// The whole text has to be a plain number above 0 and at most 86400, the seconds in a day (24 x
// 3600). Spaces around it, a decimal comma, nan, infinity and 1e999, which is too large for a
// double, are all refused without inserting anything.
TEST_F(EditorViewStateTest, InsertBlankSpaceTakesOnlyAPositiveDayAtMost) {
  struct Case {
    const char* text;
    std::optional<double> gap;  // inserted at the playhead (3 s)
  };
  const Case cases[] = {
      {"1.5", 1.5},     {"2.0", 2.0},       {"86400", 86'400.0}, {"abc", std::nullopt}, {" 1.5", std::nullopt},
      {"1.5 ", std::nullopt}, {"1,5", std::nullopt}, {"0", std::nullopt}, {"-2", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e999", std::nullopt}, {"86400.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    // The clips cover 0 to 2 and 5 to 7, so the playhead at 3 lies between them and a gap moves
    // only the second clip: "1.5" takes its start from 5 to 6.5, and a refused text leaves it at
    // 5.
    engine->setTracks({test::makeClip(0, 2), test::makeClip(5, 2)});
    engine->updateMasterDuration();
    engine->setCurrentTime(timeAt(3));
    view->setShowingGapAlert(true);
    view->setGapDurationString(QString::fromUtf8(c.text));
    view->answerAlert(EditorAlertKind::insertBlankSpace, 0);
    // The alert closes even when the text is refused.
    EXPECT_FALSE(view->showingGapAlert());
    EXPECT_EQ(view->gapDurationString(), QString::fromUtf8(c.text));  // kept for next time
    EXPECT_DOUBLE_EQ(test::startOf(engine->tracks()[1]), 5 + c.gap.value_or(0));
    TearDown();
  }
}

// While the question is open the recovery file must stay as it was, byte for byte, since it may be
// the only copy of the lost work. The start of the single clip tells the timelines apart: 1 for
// the recovered one, 2 for the work done while the question waited.
TEST_F(EditorViewStateTest, RecoveryPromptHoldsTheAutoSaveUntilAnswered) {
  for (const bool recover : {true, false}) {
    SCOPED_TRACE(recover ? "Recover Project" : "Discard");
    SetUp();
    // A run that ended with unsaved work left its recovery file.
    engine->setTracks({test::makeClip(0, 4)});
    engine->insertGap(timeAt(0), timeAt(1));
    // Three seconds are enough for the auto-save to write its file.
    advance(3s);
    const QByteArray recovered = readFile(recoveryPath());
    ASSERT_FALSE(recovered.isEmpty());
    engine->resetProject();
    ASSERT_TRUE(engine->tracks().isEmpty());
    // The saved bytes are written back by hand, so the file on disk is exactly what the earlier
    // run left, whatever the reset did to it.
    QFile::remove(recoveryPath());
    QFile out(recoveryPath());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(recovered);
    // Closing writes out the buffered bytes before the view looks at the file.
    out.close();

    view->checkForRecoveryFile();
    ASSERT_TRUE(view->showingRecoveryAlert());
    // Work done while the question waits (a session opened by a link) does not replace the file.
    engine->setTracks({test::makeClip(0, 9)});
    engine->insertGap(timeAt(0), timeAt(2));
    // Far longer than the 3 s that sufficed above, so an auto-save that was not held would have
    // replaced the file by now.
    advance(10s);
    EXPECT_EQ(readFile(recoveryPath()), recovered);
    // An explicit flush has to respect the hold as well, not only the timer.
    engine->flushPendingAutoSave();
    EXPECT_EQ(readFile(recoveryPath()), recovered);

    view->answerAlert(EditorAlertKind::unsavedProjectFound, recover ? 0 : 1);
    EXPECT_FALSE(view->showingRecoveryAlert());
    // Either answer must release the hold; otherwise nothing would be auto-saved for the rest of
    // the session.
    EXPECT_FALSE(engine->isAutoSaveHeld());
    if (recover) {
      ASSERT_EQ(engine->tracks().size(), 1);
      EXPECT_DOUBLE_EQ(test::startOf(engine->tracks()[0]), 1);  // the recovered timeline
      EXPECT_FALSE(engine->currentProjectURL().has_value());     // the next save asks where
    } else {
      // The old file is gone; the work done meanwhile is what the auto-save keeps now.
      ASSERT_EQ(engine->tracks().size(), 1);
      EXPECT_DOUBLE_EQ(test::startOf(engine->tracks()[0]), 2);
    }
    // With the hold gone, the auto-save has a file in place again within its usual time after both
    // answers.
    advance(3s);
    EXPECT_TRUE(QFile::exists(recoveryPath()));
    EXPECT_NE(readFile(recoveryPath()), QByteArray());

    // Shown again (after a minimise): no second question, though the file is still there.
    view->checkForRecoveryFile();
    EXPECT_FALSE(view->showingRecoveryAlert());
    TearDown();
  }
}

TEST_F(EditorViewStateTest, DiscardingTheRecoveryRemovesTheFileForGood) {
  QFile out(recoveryPath());
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // The file holds no tracks at all, yet it is enough to raise the question.
  out.write("{}");
  out.close();
  view->checkForRecoveryFile();
  ASSERT_TRUE(view->showingRecoveryAlert());
  view->answerAlert(EditorAlertKind::unsavedProjectFound, 1);
  // Long enough for an auto-save to run; with no unsaved work it must not bring the file back.
  advance(5s);
  EXPECT_FALSE(QFile::exists(recoveryPath()));

  // A window opened later (the next launch) asks nothing.
  EditorViewState next(*engine);
  // A new view state has not asked before, so here it is the missing file that keeps it quiet, not
  // the once-per-view rule checked in the test above.
  next.checkForRecoveryFile();
  EXPECT_FALSE(next.showingRecoveryAlert());
}

// A dropped project waits behind the save question. Going ahead empties the timeline at once and
// opens the project half a second later, so the count goes from 1 to 0 to 2; a cancelled panel, a
// failed write or Cancel leaves the one clip alone.
TEST_F(EditorViewStateTest, SaveBeforeSwitchingProjects) {
  // The project file that waits behind the prompt.
  const QString other = saveTwoClipProject(QStringLiteral("other.nolt"));

  struct Case {
    const char* what;
    int button;
    // No value stands for a cancelled panel. It plays no part when the project already has a file
    // of its own.
    std::optional<QString> saveAs;   // the save panel's answer for an untitled project
    bool titledInMissingFolder;      // the project's own file cannot be written
    int tracksRightAfter;            // before the delayed open
    int tracksAfterHalfSecond;
    bool errorShown;
  };
  const Case cases[] = {
      {"Save & Continue, saved in the panel", 0, workDir.filePath(QStringLiteral("mine.nolt")), false, 0, 2, false},
      {"Save & Continue, panel cancelled", 0, std::nullopt, false, 1, 1, false},
      {"Save & Continue, write failed", 0, std::nullopt, true, 1, 1, true},
      {"Discard", 1, std::nullopt, false, 0, 2, false},
      {"Cancel", 2, std::nullopt, false, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    engine->setTracks({test::makeClip(0, 3)});
    engine->insertGap(timeAt(0), timeAt(1));
    chooser->answer = c.saveAs;
    if (c.titledInMissingFolder) {
      // The folder does not exist, so the save goes straight to this path and fails without asking
      // for a name.
      engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("missing/p.nolt"))));
    }
    view->handleDroppedURLs({QUrl::fromLocalFile(other)});
    ASSERT_TRUE(view->showingProjectSwitchAlert());
    view->answerAlert(EditorAlertKind::saveChangesBeforeClosing, c.button);
    EXPECT_FALSE(view->showingProjectSwitchAlert());
    test::drainEvents();
    EXPECT_EQ(engine->tracks().size(), c.tracksRightAfter);
    // 499 ms and then 1 ms pin the opening to exactly 500 ms after the answer.
    advance(499ms);
    EXPECT_EQ(engine->tracks().size(), c.tracksRightAfter);
    advance(1ms);
    EXPECT_EQ(engine->tracks().size(), c.tracksAfterHalfSecond);
    // The waiting project is forgotten in every case, also when the switch did not happen, so that
    // a later answer cannot open it.
    EXPECT_FALSE(view->pendingProjectURL().has_value());
    EXPECT_EQ(view->isAlertShowing(EditorAlertKind::saveFailed), c.errorShown);
    if (c.errorShown) {
      EXPECT_FALSE(view->alertContent(EditorAlertKind::saveFailed).message.isEmpty());
      // The alert shows the engine's own reason for the failed save.
      EXPECT_EQ(view->alertContent(EditorAlertKind::saveFailed).message, engine->lastSaveError());
      view->answerAlert(EditorAlertKind::saveFailed, 0);
      // Closing the alert clears the stored text, which is what keeps it on screen.
      EXPECT_FALSE(view->saveErrorText().has_value());
    }
    TearDown();
  }
}

// The question comes before the open panel, and only when there is unsaved work on a timeline that
// is not empty. The panel itself follows 0.3 s after the switch's half second.
TEST_F(EditorViewStateTest, OpenProjectAsksFirstWhileTheTimelineHasUnsavedWork) {
  // The project the open panel answers with.
  const QString other = saveTwoClipProject(QStringLiteral("other.nolt"));

  enum class Work { saved, unsaved, emptiedUnsaved };
  struct Case {
    const char* what;
    Work work;
    // -1 where no question is expected; the checks on the button at the end of the loop are then
    // skipped.
    int button;  // the answer to "Save changes before closing?" when it is asked
    bool asked;
    int tracksAfter;  // once every wait is over
    bool recoveryKept;
  };
  const Case cases[] = {
      {"saved work opens at once", Work::saved, -1, false, 2, false},
      {"an emptied timeline opens at once", Work::emptiedUnsaved, -1, false, 2, false},
      {"Save & Continue", Work::unsaved, 0, true, 2, false},
      {"Discard", Work::unsaved, 1, true, 2, false},
      {"Cancel keeps everything", Work::unsaved, 2, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const QString mine = workDir.filePath(QStringLiteral("mine.nolt"));
    // Giving the project a path first lets Save & Continue write there without a save panel, so
    // the only answer the chooser has to give is the project to open.
    engine->setCurrentProjectURL(QUrl::fromLocalFile(mine));
    engine->setTracks({test::makeClip(0, 3)});
    // The edit that makes the work unsaved; saving or resetting afterwards gives the other two
    // states.
    engine->insertGap(timeAt(0), timeAt(1));
    if (c.work == Work::saved) engine->saveProject();
    if (c.work == Work::emptiedUnsaved) engine->resetProject();
    advance(3s);
    const QByteArray recovery = readFile(recoveryPath());
    // After 3 s a recovery file exists only for unsaved work on a timeline with clips, which
    // confirms the starting state of each case.
    ASSERT_EQ(recovery.isEmpty(), c.work != Work::unsaved);
    chooser->answer = other;

    view->requestOpenProject();
    EXPECT_EQ(view->showingProjectSwitchAlert(), c.asked);
    // No file has been chosen yet, unlike after a drop, so the question stands without a waiting
    // URL.
    EXPECT_FALSE(view->pendingProjectURL().has_value());
    if (c.asked) {
      EXPECT_FALSE(engine->isProjectPanelOpen());
      view->requestOpenProject();  // asked again while the question is up: nothing more
      view->answerAlert(EditorAlertKind::saveChangesBeforeClosing, c.button);
    }
    advance(800ms);  // the switch's half second, then the panel's 0.3 s
    // Two tracks afterwards mean the other project was opened, which takes exactly one open panel
    // even though the request was made twice; Cancel must lead to none.
    EXPECT_EQ(chooser->requests.filter(QStringLiteral("open|")).size(), c.tracksAfter == 2 ? 1 : 0);
    EXPECT_EQ(engine->tracks().size(), c.tracksAfter);
    EXPECT_FALSE(engine->isProjectPanelOpen());
    // Moving to another project removes the recovery file, while Cancel must leave its bytes
    // untouched.
    EXPECT_EQ(readFile(recoveryPath()), c.recoveryKept ? recovery : QByteArray());
    if (c.button == 0) {
      EXPECT_EQ(NoltProjectManifest::decode(readFile(mine)).tracks.size(), 1);  // saved before it went
    }
    if (c.button == 2) {
      EXPECT_TRUE(engine->hasUnsavedChanges());
    }
    TearDown();
  }
}

TEST_F(EditorViewStateTest, ProjectGroupSaveAndClose) {
  engine->setTracks({test::makeClip(0, 3)});
  engine->insertGap(timeAt(0), timeAt(1));
  // The missing folder makes the first save fail, and the engine's reason stays in saveErrorText
  // until it is answered.
  engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("missing/p.nolt"))));
  view->saveProject();
  ASSERT_TRUE(view->saveErrorText().has_value());
  EXPECT_EQ(*view->saveErrorText(), engine->lastSaveError());

  engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("p.nolt"))));
  view->answerAlert(EditorAlertKind::saveFailed, 0);
  view->saveProject();
  EXPECT_FALSE(view->saveErrorText().has_value());
  EXPECT_FALSE(engine->hasUnsavedChanges());

  view->requestCloseProject();
  EXPECT_TRUE(view->isAlertShowing(EditorAlertKind::closeProject));
  // -1 is no button at all and must never count as the only one, which would close the project.
  view->answerAlert(EditorAlertKind::closeProject, -1);  // dismissed: nothing changes
  EXPECT_EQ(engine->tracks().size(), 1);
  view->requestCloseProject();
  view->answerAlert(EditorAlertKind::closeProject, 0);
  EXPECT_TRUE(engine->tracks().isEmpty());
  // Closing also clears the undo history, so the closed project's edits cannot be brought back
  // into an empty timeline.
  EXPECT_FALSE(engine->undoManager()->canUndo());
}

TEST_F(EditorViewStateTest, NotificationsOpenTheirSheetsAndPanels) {
  NotificationCenter center;
  view->observeNotifications(center);
  int directors = 0;
  // Counts how often a director is built; the test expects one for all storyboard requests.
  view->setDirectorFactory([&directors] {
    ++directors;
    return std::make_unique<QObject>();
  });

  // Export: a selected 10 s clip at speed 2 from 4 s, then the whole timeline.
  EditorTrack clip = test::makeClip(4, 10);
  // At double speed 10 s of source fill 5 s of the timeline, hence the export range from 4 with a
  // length of 5.
  clip.playbackRate = 2;
  engine->setTracks({test::makeClip(0, 4), clip});
  engine->updateMasterDuration();
  engine->setSelectedTrackID(clip.id());
  center.post(QString::fromLatin1(Notifications::TriggerExport));
  EXPECT_TRUE(view->showingExportSheet());
  EXPECT_DOUBLE_EQ(view->exportStart(), 4);
  EXPECT_DOUBLE_EQ(view->exportDuration(), 5);
  // With nothing selected the range falls back to the whole timeline.
  engine->setSelectedTrackID(std::nullopt);
  view->openExportSheet();
  EXPECT_DOUBLE_EQ(view->exportStart(), 0);
  EXPECT_DOUBLE_EQ(view->exportDuration(), engine->masterDuration().seconds());

  center.post(QString::fromLatin1(Notifications::ShowAboutSheet));
  center.post(QString::fromLatin1(Notifications::TriggerAIImage));
  EXPECT_TRUE(view->showingAboutSheet());
  EXPECT_TRUE(view->showingAIImageSheet());

  QSignalSpy panels(view.get(), &EditorViewState::importMediaPanelRequested);
  center.post(QString::fromLatin1(Notifications::TriggerImportMedia));
  // The second post arrives while the first panel is still pending, so it is dropped and one
  // request comes out.
  center.post(QString::fromLatin1(Notifications::TriggerImportMedia));
  advance(300ms);
  EXPECT_EQ(panels.count(), 1);

  // Storyboard: a new payload every time, one director for all.
  center.post(QString::fromLatin1(Notifications::TriggerAIBatch));
  ASSERT_TRUE(view->aiBatchPayload().has_value());
  const QUuid first = view->aiBatchPayload()->id;
  EXPECT_TRUE(view->aiBatchPayload()->cues.isEmpty());
  EXPECT_FALSE(view->aiBatchPayload()->sourceLayerIndex.has_value());

  EditorTrack a = test::makeText(0, 2, QStringLiteral("One"));
  EditorTrack b = test::makeText(2, 3, QStringLiteral("Two"));
  // Both texts share layer 2, the layer named in the notification. They become the two cues, and
  // the video clip adds none.
  a.layerIndex = b.layerIndex = 2;
  engine->setTracks({test::makeClip(0, 4), a, b});
  // Emptied so that the whole log can be compared with the one expected line.
  log.clear();
  center.post(QString::fromLatin1(Notifications::TriggerAIBatchFromTranscript),
              {{QString::fromLatin1(Notifications::LayerIndexKey), 2}});
  ASSERT_TRUE(view->aiBatchPayload().has_value());
  // A new id for each request tells the payloads apart, even when two of them have the same
  // content.
  EXPECT_NE(view->aiBatchPayload()->id, first);
  EXPECT_EQ(view->aiBatchPayload()->cues.size(), 2);
  EXPECT_EQ(view->aiBatchPayload()->sourceLayerIndex, 2);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("📋 TriggerAIBatchFromTranscript: layerIndex=2, extracted 2 cues")});

  // Without a usable lane: the warning, then an empty sheet.
  for (const QVariantMap& info : {QVariantMap{}, QVariantMap{{QStringLiteral("layerIndex"), QStringLiteral("2")}},
                                  QVariantMap{{QStringLiteral("lane"), 2}}}) {
    // The three maps are empty, hold the index as the text "2", or use another key. The text is
    // refused although it could be converted to a number: the value has to be a number already.
    log.clear();
    const QUuid before = view->aiBatchPayload()->id;
    center.post(QString::fromLatin1(Notifications::TriggerAIBatchFromTranscript), info);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("⚠️ TriggerAIBatchFromTranscript: no layerIndex in userInfo")});
    EXPECT_NE(view->aiBatchPayload()->id, before);
    EXPECT_TRUE(view->aiBatchPayload()->cues.isEmpty());
    EXPECT_FALSE(view->aiBatchPayload()->sourceLayerIndex.has_value());
  }
  // Five storyboard requests were made, one empty, one with cues and three without a usable layer,
  // and they all shared the first director.
  EXPECT_EQ(directors, 1);
  EXPECT_NE(view->aiDirector(), nullptr);
}

}  // namespace
}  // namespace tovalen
