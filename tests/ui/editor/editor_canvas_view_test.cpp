// The editor window's view as the user meets it: the timeline's resize handle, the inspector
// that opens on selection, the composition-error banner, the Delete keys, the questions it asks
// as window-modal dialogs, its sheets and the edited mark.
#include "ui/editor/editor_canvas_view.h"

#include "ai/gemini_service.h"
#include "ai/png_fixture.h"
#include "ai/image_generator_service.h"
#include "platform/system/notification_center.h"
#include "platform/system/secret_store.h"
#include "platform/system/undo_manager.h"
#include "support/http_stub.h"
#include "support/wait_until.h"
#include "ui/image_sheet/ai_image_insert_sheet.h"

#include "engine/engine_test_support.h"
#include "canvas_pointer.h"
#include "view_window_fixture.h"
#include "ui/editor/alert_dialog.h"
#include "ui/editor/composition_error_banner.h"
#include "ui/editor/create_short_sheet.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/editor/project_tool_group.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/editor/timeline_resize_handle.h"
#include "ui/editor/top_bar.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

// Drives an EditorCanvasView in a real window and checks that the view, the engine and the editor
// state stay in step. A test acts on one side (pointer, keys, a state flag, an engine call) and
// reads the result on another. Much of the response comes through the event loop, a transition or
// a pending layout, so the tests call processEvents, settle, finishTransitions or activate before
// they read. The engine, state and window come from the base fixture, and the helpers here add
// clips, drag the handle and press keys.
class EditorCanvasViewTest : public ViewWindowFixture {
 protected:
  EditorCanvasViewTest() : ViewWindowFixture(QSize(1440, 1100)) {}
  void fill(QVBoxLayout* column) override {
    // The window is the view's parent and deletes it, so the view member is a plain pointer that
    // must not be deleted here.
    view = new EditorCanvasView(*engine, *state, {QStringLiteral("1.0"), QStringLiteral("7"), QStringLiteral("©")},
                                window.get());
    column->addWidget(view);
  }

  /// Three text clips one after another on one lane; the first is selected.
  void addClips() {
    // The clips start at 0, 5 and 10 s and last 5 s each, so the timeline is 15 s long. Later
    // expectations, such as 16.5 s after a 1.5 s gap, rest on this.
    for (int i = 0; i < 3; ++i) engine->addText(QStringLiteral("T%1").arg(i), timeAt(i * 5));
    settle();
    // Selecting a clip also brings the inspector in, so a test that calls this goes on with the
    // narrower preview and timeline.
    engine->setSelectedTrackID(engine->tracks()[0].id());
    QApplication::processEvents();
  }

  /// Drags the resize handle by DY points (a press, moves in 10-point steps, a release).
  void dragHandle(double dy) {
    TimelineResizeHandle* handle = view->resizeHandle();
    // The drag starts at the handle's centre. The step count is the distance over ten, cut to a
    // whole number: 1000 points give 100 moves, while 6 points give 0, which is raised to 1 so
    // that a move is still sent.
    dragPointer(handle, QPointF(handle->width() / 2.0, handle->height() / 2.0), QPointF(0, dy),
                std::max(1, int(std::abs(dy) / 10)));
    QApplication::processEvents();
  }

  int timelineHeight() {
    // Layouts are normally recalculated later, from the event loop. Activating them here applies
    // the new geometry at once, the window's first because it decides the size that the view's own
    // layout then divides.
    window->layout()->activate();
    view->layout()->activate();
    return view->timelineSlot()->height();
  }

  /// Presses KEY as the desktop delivers it (through the window, shortcuts included).
  void pressKey(Qt::Key key, bool autoRepeat = false) {
    // The event goes to the native window and not to a chosen widget, so Qt itself finds the
    // focused widget and the matching shortcuts. The window must have been shown before, as
    // windowHandle() is null until the native window exists.
    QWindow* w = window->windowHandle();
    qt_handleKeyEvent(w, QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    qt_handleKeyEvent(w, QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::processEvents();
  }

  EditorCanvasView* view = nullptr;
};

// Follows the timeline's height through a chain of drags in which each starts from the height the
// one before it left, so the order of the steps matters.
TEST_F(EditorCanvasViewTest, TheResizeHandleHoldsTheTimelineBetween100And800AndGoesOnFromWhereItWasLeft) {
  // An empty timeline: a divider instead of the handle, the timeline at 160.
  EXPECT_FALSE(view->resizeHandle()->isVisible());
  EXPECT_TRUE(view->emptyDivider()->isVisible());
  EXPECT_EQ(timelineHeight(), 160);
  addClips();
  EXPECT_TRUE(view->resizeHandle()->isVisible());
  EXPECT_FALSE(view->emptyDivider()->isVisible());
  EXPECT_EQ(view->resizeHandle()->cursor().shape(), Qt::SizeVerCursor);
  EXPECT_EQ(timelineHeight(), 160);

  struct Step {
    double dy;
    int height;
  };
  // Up 1000 from 160, down 1000, then 50 up from the released 100.
  for (const Step& s : {Step{-1000, 800}, Step{1000, 100}, Step{-50, 150}}) {
    // 160 + 1000 = 1160 is cut to 800; 800 - 1000 = -200 is raised to 100; 100 + 50 = 150. The
    // last step shows that the overshoot is forgotten: counted on from -200, the height would
    // still be 100.
    dragHandle(s.dy);
    EXPECT_EQ(timelineHeight(), s.height) << s.dy;
    // The height after the release is also the start of the next drag, so it must be the limited
    // value and not the distance the pointer travelled.
    EXPECT_DOUBLE_EQ(state->dragStartHeight(), s.height) << s.dy;
  }
  // A move shorter than 10 points is no drag.
  dragHandle(-6);
  // The height stays at 150 and does not become 156.
  EXPECT_EQ(timelineHeight(), 150);

  // At 800 the window still fits its smallest size: the preview gives way, and it stays so when
  // the timeline empties (the height set stays).
  dragHandle(-1000);
  EXPECT_EQ(timelineHeight(), 800);
  // The minimum height may hold little besides the timeline and the top bar. If the preview asked
  // for a height of its own, a tall timeline would push up the window's smallest size.
  EXPECT_LE(view->minimumSizeHint().height(), 800 + view->topBar()->sizeHint().height() + 20);  // the top bar above
  engine->setTracks({});
  QApplication::processEvents();
  EXPECT_EQ(timelineHeight(), 800);
  EXPECT_LE(view->minimumSizeHint().height(), 800 + 80);
}

TEST_F(EditorCanvasViewTest, SelectingAClipBringsTheInspectorInAndOnlyTheToggleSendsItAway) {
  EXPECT_FALSE(view->isInspectorShown());
  // A hidden inspector takes no width at all, so the preview and timeline have the full window.
  EXPECT_EQ(view->inspectorColumn()->width(), 0);
  addClips();  // selects the first clip
  EXPECT_TRUE(view->isInspectorShown());
  EXPECT_EQ(view->inspectorSlot()->width(), EditorCanvasView::kInspectorWidth);
  EXPECT_EQ(view->inspectorSlot()->accessibleName(), QStringLiteral("Inspector"));
  // Its right edge is the window's.
  EXPECT_EQ(view->inspectorSlot()->mapTo(view, QPoint(view->inspectorSlot()->width(), 0)).x(), view->width());
  EXPECT_EQ(view->projectGroup()->inspectorButton()->tintColor(), NamedColor::cyan());

  // Clearing the selection is not the reverse of making one: the inspector stays until its button
  // is clicked.
  engine->setSelectedTrackID(std::nullopt);
  QApplication::processEvents();
  EXPECT_TRUE(view->isInspectorShown());

  QTest::mouseClick(view->projectGroup()->inspectorButton(), Qt::LeftButton);
  EXPECT_FALSE(view->isInspectorShown());
  EXPECT_FALSE(view->inspectorColumn()->isVisible());
  EXPECT_EQ(view->projectGroup()->inspectorButton()->tintColor(), NamedColor::gray());
}

TEST_F(EditorCanvasViewTest, TheFirstClipFitsTheTimelineBesideTheInspectorItBringsIn) {
  // The base fixture's window has no real timeline in its slot, so this test puts a TimelinePanel
  // there to have lanes whose width can be measured.
  auto* timeline = new TimelinePanel(*engine);
  view->setTimelineView(timeline);
  QApplication::processEvents();
  // As an import does it: the clip arrives and is selected in one go, and the inspector slides in
  // while the timeline fits it.
  ButtonMotion::setAnimationsEnabled(true);
  // One 12 s clip, so the scale that fits it can be worked out from the lane width alone.
  const EditorTrack clip = makeClip(0, 12);
  engine->setTracks({clip});
  engine->updateMasterDuration();
  engine->setSelectedTrackID(clip.id());
  // These rounds run while the inspector is still sliding, so the timeline meets widths in
  // between. finishTransitions then jumps to the end, and the second set of rounds delivers what
  // the final width has queued.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  view->finishTransitions();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  ASSERT_TRUE(view->isInspectorShown());
  LaneArea* lanes = timeline->lanes();
  EXPECT_EQ(lanes->mapTo(view, QPoint(lanes->width(), 0)).x(), view->inspectorColumn()->x());
  // The clip should fill 92% of the final lane width. With lanes 1000 points wide that is 920 /
  // 12, about 76.67 points per second. A scale worked out from the width before the inspector came
  // in would be larger and fail here.
  EXPECT_NEAR(timeline->state().pointsPerSecond(), lanes->width() * 0.92 / 12, 1e-6);
  EXPECT_LE(lanes->clipRect(clip.id())->right(), lanes->width());
}

TEST_F(EditorCanvasViewTest, TheBannerShowsTheCompositionErrorUnderTheTopBarUntilDismissed) {
  EXPECT_FALSE(view->banner()->isVisible());
  engine->setCompositionError(QStringLiteral("Cannot decode clip.mov"));
  // The banner comes and goes with a transition, so it is brought to its end, and the layout
  // applied, before visibility and position are read.
  view->finishTransitions();
  view->layout()->activate();
  ASSERT_TRUE(view->banner()->isVisible());
  EXPECT_EQ(view->banner()->message(), QStringLiteral("Cannot decode clip.mov"));
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so adding
  // 1 gives the first row under the top bar.
  EXPECT_EQ(view->banner()->y(), view->topBar()->geometry().bottom() + 1);

  QTest::mouseClick(view->banner()->dismissButton(), Qt::LeftButton);
  // Dismissing clears the error in the engine itself; the banner follows from that and is gone
  // once its transition has ended.
  EXPECT_FALSE(engine->compositionError().has_value());
  view->finishTransitions();
  EXPECT_FALSE(view->banner()->isVisible());
}

TEST_F(EditorCanvasViewTest, DeleteAndBackspaceDeleteOncePerPressAndNeverWhileAFieldHasTheFocus) {
  // The field lives inside the editor's own window, so the Delete keys really have to choose
  // between the field and the view's shortcut.
  auto* field = new QLineEdit(view->topBar());
  field->show();
  struct Case {
    const char* what;
    Qt::Key key;
    bool inField;
    bool held;  // a press followed by the key's repeats
    qsizetype left;
  };
  // The last column is the number of clips left out of three. A held key must also leave two: its
  // repeats delete nothing more. With the focus in a field all three stay.
  const Case cases[] = {
      {"Backspace", Qt::Key_Backspace, false, false, 2},
      {"Delete", Qt::Key_Delete, false, false, 2},
      {"Backspace held down", Qt::Key_Backspace, false, true, 2},
      {"Backspace in a field", Qt::Key_Backspace, true, false, 3},
      {"Delete in a field", Qt::Key_Delete, true, false, 3},
  };
  for (const Case& c : cases) {
    // Each case starts again from three clips with the first selected, so a deletion in one case
    // cannot change the count in the next.
    engine->setTracks({});
    addClips();
    ASSERT_EQ(engine->tracks().size(), 3);
    if (c.inField) {
      field->setText(QStringLiteral("abc"));
      // Delete takes the character after the cursor and Backspace the one before it. With "abc"
      // the cursor therefore goes to 0 or to 3; at the other end the key would have nothing to
      // remove.
      field->setCursorPosition(c.key == Qt::Key_Delete ? 0 : 3);  // a character for the key to take
      field->setFocus();
    } else {
      view->setFocus();
    }
    QApplication::processEvents();
    pressKey(c.key);
    if (c.held) {
      // The first press was an ordinary one; these three carry the auto-repeat flag, which is how
      // the view can tell a held key from new presses.
      for (int i = 0; i < 3; ++i) pressKey(c.key, true);
    }
    settle();
    EXPECT_EQ(engine->tracks().size(), c.left) << c.what;
    if (c.inField) {
      // "abc" is down to two characters, which proves that the key reached the field and was not
      // merely swallowed.
      EXPECT_EQ(field->text().size(), 2) << c.what;  // the field took the key
    }
  }
}

TEST_F(EditorCanvasViewTest, QuestionsAreWindowModalDialogsThatAnswerTheState) {
  addClips();
  // Close Project: asks, and only the destructive button empties the timeline.
  QTest::mouseClick(view->projectGroup()->closeButton(), Qt::LeftButton);
  // Dialogs are looked up by their kind. The pointer belongs to one asking only, so it is fetched
  // again after each new question.
  AlertDialog* dialog = view->alertDialog(EditorAlertKind::closeProject);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->messageLabel()->text(),
            QStringLiteral("Are you sure you want to close this project? Unsaved changes will be lost."));
  QTest::keyClick(dialog, Qt::Key_Escape);  // dismissed: nothing changes
  EXPECT_FALSE(state->showingCloseConfirmation());
  EXPECT_EQ(engine->tracks().size(), 3);
  QTest::mouseClick(view->projectGroup()->closeButton(), Qt::LeftButton);
  dialog = view->alertDialog(EditorAlertKind::closeProject);
  ASSERT_NE(dialog, nullptr);
  // The first button is the destructive one. Once the timeline is empty, Close Project has nothing
  // to close and its button is disabled.
  QTest::mouseClick(dialog->buttons()[0], Qt::LeftButton);
  settle();
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(view->projectGroup()->closeButton()->isEnabled());

  // Insert Blank Space: the field edits the state's text, which stays for the next time.
  addClips();
  state->setShowingGapAlert(true);
  dialog = view->alertDialog(EditorAlertKind::insertBlankSpace);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field()->text(), QStringLiteral("2.0"));
  // Selecting everything first makes the typed text replace the default "2.0" instead of being
  // added to it.
  dialog->field()->selectAll();
  QTest::keyClicks(dialog->field(), QStringLiteral("1.5"));
  QTest::mouseClick(dialog->buttons()[0], Qt::LeftButton);
  settle();
  EXPECT_EQ(state->gapDurationString(), QStringLiteral("1.5"));
  // The three clips make 15 s, and the 1.5 s gap brings the total to 16.5 s.
  EXPECT_DOUBLE_EQ(engine->masterDuration().seconds(), 16.5);

  // A question the state closes itself goes without an answer.
  state->setShowingGapAlert(true);
  // The dialog may be deleted while events are processed. QPointer turns null in that case, so
  // both a deleted and a merely hidden dialog pass, and no dangling pointer is read.
  QPointer<AlertDialog> gap = view->alertDialog(EditorAlertKind::insertBlankSpace);
  state->setShowingGapAlert(false);
  QApplication::processEvents();
  EXPECT_TRUE(!gap || !gap->isVisible());
}

TEST_F(EditorCanvasViewTest, AFailedSaveShowsTheEnginesReason) {
  addClips();
  // The project's file lies in a folder that is not there.
  engine->setCurrentProjectURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("gone/project.nolt"))));
  // With a project address already set, the save goes straight to that file and fails because its
  // folder does not exist.
  QTest::mouseClick(view->projectGroup()->saveButton(), Qt::LeftButton);
  settle();
  AlertDialog* dialog = view->alertDialog(EditorAlertKind::saveFailed);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(engine->lastSaveError().isEmpty());
  EXPECT_EQ(dialog->messageLabel()->text(), engine->lastSaveError());
  // The reason can contain file names, so it must be shown as plain text; otherwise Qt could take
  // characters such as < and > in it for markup.
  EXPECT_EQ(dialog->messageLabel()->textFormat(), Qt::PlainText);
  QTest::mouseClick(dialog->buttons()[0], Qt::LeftButton);
  // The error text itself keeps this question up, so answering must clear it.
  EXPECT_FALSE(state->saveErrorText().has_value());
}

TEST_F(EditorCanvasViewTest, SheetsComeFromTheStateAndTellItWhenTheyGo) {
  addClips();
  QTest::mouseClick(view->projectGroup()->exportButton(), Qt::LeftButton);
  // The cast also checks the kind of sheet: it gives null if another one is presented.
  auto* sheet = qobject_cast<ExportSheetView*>(view->presentedSheet());
  ASSERT_NE(sheet, nullptr);
  // Export takes the 5 s of the selected clip and not the 15 s of the whole timeline.
  EXPECT_DOUBLE_EQ(sheet->durationSeconds(), 5.0);  // the selected clip's range
  // Here the sheet asks to go and the view must reset the state's flag. The About sheet below goes
  // the other way: the state's flag is cleared and the view must remove the sheet.
  emit sheet->dismissRequested();
  QApplication::processEvents();
  EXPECT_FALSE(state->showingExportSheet());
  EXPECT_EQ(view->presentedSheet(), nullptr);

  state->setShowingAboutSheet(true);
  ASSERT_NE(view->presentedSheet(), nullptr);
  state->setShowingAboutSheet(false);
  QApplication::processEvents();
  EXPECT_EQ(view->presentedSheet(), nullptr);

  // Create Short: a new sheet each time, with End at the timeline's length; Cancel closes it.
  state->setShowingCreateShortSheet(true);
  auto* crop = qobject_cast<CreateShortSheet*>(view->presentedSheet());
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->endTime(), engine->masterDuration().seconds());
  QTest::mouseClick(crop->cancelButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(state->showingCreateShortSheet());
  EXPECT_EQ(view->presentedSheet(), nullptr);
}

TEST_F(EditorCanvasViewTest, EverySheetOpensOnWhatItEditsSoThatSpaceClosesNoneAndEscapeClosesEach) {
  addClips();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ai::ImageGeneratorService::Services g;
  g.modelsFolder = root.path() + "/SDModels";
  g.cacheFolder = root.path() + "/cache";
  ai::GeminiService::Services h;
  // Keys are kept in memory, so the test neither reads nor changes the secrets stored on the
  // machine.
  h.secrets = std::make_shared<MemorySecretStore>();
  ai::GeminiService gemini(h);
  view->setAIImageGenerator(std::make_unique<ai::ImageGeneratorService>(g));
  view->setAIServices({&gemini, nullptr, nullptr, nullptr});
  // Qt reports a focus widget only while one of the application's windows is active, so the focus
  // checks below need this.
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  // Pointers to the state's setters and getters let all four sheets run through exactly the same
  // steps.
  const struct {
    const char* name;
    void (EditorViewState::*setShowing)(bool);
    bool (EditorViewState::*showing)() const;
    QString focused;  // the accessible name of the control with the focus; empty: the sheet itself
  } cases[] = {
      {"export", &EditorViewState::setShowingExportSheet, &EditorViewState::showingExportSheet, "Preset"},
      {"about", &EditorViewState::setShowingAboutSheet, &EditorViewState::showingAboutSheet, ""},
      {"create short", &EditorViewState::setShowingCreateShortSheet, &EditorViewState::showingCreateShortSheet,
       "Start (s)"},
      {"AI image", &EditorViewState::setShowingAIImageSheet, &EditorViewState::showingAIImageSheet,
       "Gemini Imagen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (state.get()->*c.setShowing)(true);
    QApplication::processEvents();
    QWidget* sheet = view->presentedSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (c.focused.isEmpty()) {
      EXPECT_EQ(focus, sheet);
    } else {
      EXPECT_TRUE(sheet->isAncestorOf(focus));
      EXPECT_EQ(focus->accessibleName(), c.focused);
    }
    // Space presses a focused button. Were the focus on a Cancel or Close button when the sheet
    // opens, this key would close it.
    pressKey(Qt::Key_Space);
    // On a control with a drop-down list, Space opens the list. It has to be closed first, or the
    // Escape below would go to the list and not to the sheet.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();  // a menu's list
    QApplication::processEvents();
    EXPECT_EQ(view->presentedSheet(), sheet);
    EXPECT_TRUE((state.get()->*c.showing)());
    pressKey(Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(view->presentedSheet(), nullptr);
    EXPECT_FALSE((state.get()->*c.showing)());
  }
}

TEST_F(EditorCanvasViewTest, TheAIImageSheetInsertsItsImageAtThePlayheadOfTheClickAndCloses) {
  addClips();
  // Without the application's hosted clients the window offers neither AI sheet.
  EXPECT_FALSE(state->aiImageSheetPresented());
  // The two AI sheets become available only once the services have been handed to the view, as the
  // checks after setAIServices show.
  EXPECT_FALSE(state->aiStorySheetPresented());
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  HttpStub stub;
  ai::ImageGeneratorService::Services g;
  g.modelsFolder = root.path() + "/SDModels";
  g.cacheFolder = root.path() + "/cache";
  ai::GeminiService::Services h;
  h.secrets = std::make_shared<MemorySecretStore>();
  // Requests go to the local stub, so no network or real key is needed.
  h.host = stub.url();
  // The application's client, which the settings window edits.
  ai::GeminiService gemini(h);
  view->setAIImageGenerator(std::make_unique<ai::ImageGeneratorService>(g));
  view->setAIServices({&gemini, nullptr, nullptr, nullptr});
  EXPECT_TRUE(state->aiImageSheetPresented());
  EXPECT_TRUE(state->aiStorySheetPresented());
  const QByteArray png = pngFixture(320, 180, Qt::darkCyan);
  HttpStub::Reply answer;
  answer.headers = {{"Content-Type", "application/json"}};
  // The reply carries the picture as base64 inside the JSON, in the place where the client looks
  // for it. The raw string is closed and reopened around the encoded bytes.
  answer.body = R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":")" + png.toBase64() + R"("}}]}}]})";
  stub.enqueue("/v1beta/models/gemini-2.5-flash-image:generateContent", answer);

  NotificationCenter center;
  state->observeNotifications(center);
  // The sheet is opened the way a menu command would do it, by a notification on a centre that
  // only this test uses.
  center.post(QStringLiteral("TriggerAIImage"));
  QApplication::processEvents();
  EXPECT_TRUE(state->showingAIImageSheet());
  auto* sheet = qobject_cast<AIImageInsertSheet*>(view->presentedSheet());
  ASSERT_NE(sheet, nullptr);
  // The sheet works with the application's client: a key typed in the settings after the sheet
  // opened reaches it at once.
  EXPECT_EQ(&sheet->model().gemini(), &gemini);
  EXPECT_EQ(sheet->geminiStatusLabel()->text(), "API key required");
  // The key is set on the client and not on the sheet. The label changes without reopening, so the
  // sheet must be listening to the shared client.
  gemini.setApiKey("AIzaEditorKey");
  EXPECT_EQ(sheet->geminiStatusLabel()->text(), "Gemini API ready");
  sheet->promptEdit()->setPlainText("a lighthouse");
  sheet->generateButton()->click();
  // The answer arrives later through the event loop, and Insert needs a finished image, so the
  // test waits here.
  ASSERT_TRUE(waitUntil([&] { return !sheet->model().currentImage().isNull(); }));

  engine->setCurrentTime(timeAt(4));
  const qsizetype before = engine->tracks().size();
  QTest::mouseClick(sheet->insertButton(), Qt::LeftButton);
  // The playhead moves from 4 s to 9 s after the click but before the new track arrives. The clip
  // must still start at 4 s, so the time has to be noted at the click and not read when the file
  // is ready.
  engine->setCurrentTime(timeAt(9));  // the playhead moves on while the file is written
  ASSERT_TRUE(waitUntil([&] { return engine->tracks().size() == before + 1; }));
  QApplication::processEvents();
  // The clips from addClips are text, so the first image track found is the inserted one.
  const auto added = std::find_if(engine->tracks().begin(), engine->tracks().end(),
                                  [](const EditorTrack& t) { return t.isImage(); });
  ASSERT_NE(added, engine->tracks().end());
  EXPECT_EQ(added->startTimeInTimeline, timeAt(4));
  EXPECT_TRUE(QFileInfo(added->imageURL->toLocalFile()).fileName().startsWith("ai_"));
  EXPECT_TRUE(added->imageURL->toLocalFile().contains("/Tovalen/AIGeneratedImages/"));
  EXPECT_EQ(engine->undoManager()->undoActionName(), "Add Image Overlay");
  EXPECT_FALSE(state->showingAIImageSheet());
  EXPECT_EQ(view->presentedSheet(), nullptr);

  // A new presentation starts afresh.
  state->setShowingAIImageSheet(true);
  sheet = qobject_cast<AIImageInsertSheet*>(view->presentedSheet());
  ASSERT_NE(sheet, nullptr);
  // Neither the prompt nor the picture of the last presentation may come back.
  EXPECT_TRUE(sheet->model().prompt.isEmpty());
  EXPECT_TRUE(sheet->model().currentImage().isNull());
  state->setShowingAIImageSheet(false);
  QApplication::processEvents();
  EXPECT_EQ(view->presentedSheet(), nullptr);
}

TEST_F(EditorCanvasViewTest, TwoQuickImportRequestsOpenOnePanelAndTheOpenButtonWaitsForIt) {
  const auto panels = [this] {
    int shown = 0;
    // Only visible dialogs are counted, so a panel that has been created but not yet shown does
    // not count.
    for (QFileDialog* d : window->findChildren<QFileDialog*>()) shown += d->isVisible() ? 1 : 0;
    return shown;
  };
  state->requestMediaImport();
  state->requestMediaImport();
  // The button is disabled from the request on, not from the moment the panel appears, which
  // closes the gap in which a second panel could be asked for.
  EXPECT_FALSE(view->projectGroup()->openButton()->isEnabled());
  EXPECT_EQ(panels(), 0);  // shown 0.3 s after the request
  advance(300ms);
  ASSERT_EQ(panels(), 1);
  QFileDialog* panel = window->findChildren<QFileDialog*>().constFirst();
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Import Media"));
  // Cancelling must also end the waiting, or the Open button would stay disabled.
  panel->reject();
  QApplication::processEvents();
  EXPECT_TRUE(view->projectGroup()->openButton()->isEnabled());
  EXPECT_FALSE(state->isImportPanelOpen());
}

TEST_F(EditorCanvasViewTest, TheRecoveryQuestionIsAskedOncePerWindowNotOnEveryShow) {
  // The window was shown without a recovery file; one that appears later is not asked about when
  // the window is shown again (after a minimise).
  QFile file(recoveryPath());
  // The file is left empty: that it exists is enough to raise the question.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  window->hide();
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(view->alertDialog(EditorAlertKind::unsavedProjectFound), nullptr);

  // A new window asks, once.
  EditorViewState secondState(*engine);
  // Declared after secondState and so destroyed before it. The window takes its view with it while
  // the state that the view refers to is still alive.
  QWidget second;
  auto* layout = new QVBoxLayout(&second);
  auto* secondView = new EditorCanvasView(*engine, secondState, {}, &second);
  layout->addWidget(secondView);
  second.show();
  AlertDialog* dialog = secondView->alertDialog(EditorAlertKind::unsavedProjectFound);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // Auto-save is held while the question is open, and the answer lets it go on.
  EXPECT_TRUE(engine->isAutoSaveHeld());
  QTest::mouseClick(dialog->buttons()[1], Qt::LeftButton);  // Discard
  EXPECT_FALSE(QFile::exists(recoveryPath()));
  EXPECT_FALSE(engine->isAutoSaveHeld());
  second.hide();
  second.show();
  EXPECT_EQ(secondView->alertDialog(EditorAlertKind::unsavedProjectFound), nullptr);
}

TEST_F(EditorCanvasViewTest, TheEditedMarkGoesOnTheEditorsWindowWhateverWindowIsActive) {
  // Qt puts its modified mark where [*] stands in the title; a window that is marked as modified
  // should have this placeholder.
  window->setWindowTitle(QStringLiteral("Tovalen Video[*]"));
  QWidget other;
  other.show();
  // Another window is made active on purpose: the view has to mark the window it sits in, not the
  // one the application calls active.
  other.activateWindow();
  engine->setHasUnsavedChanges(true);
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_FALSE(other.isWindowModified());
  engine->setHasUnsavedChanges(false);
  EXPECT_FALSE(window->isWindowModified());
}

TEST_F(EditorCanvasViewTest, ASingleDropOnClipsAsksAddMediaOnlyAfterTheDropHasReturned) {
  addClips();
  const QUrl clip = QUrl::fromLocalFile(workDir.filePath(QStringLiteral("more.mov")));
  QMimeData data;
  data.setUrls({clip});
  // The events are sent to the canvas directly, in the order of a real drag: an accepted enter,
  // then the drop.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->canvasSlot(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->canvasSlot(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  // No dialog yet, as the question waits for the event loop. The drop handler can thus return to
  // the drag's source before a modal dialog opens.
  EXPECT_EQ(view->alertDialog(EditorAlertKind::addMedia), nullptr);
  QApplication::processEvents();
  AlertDialog* dialog = view->alertDialog(EditorAlertKind::addMedia);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(state->pendingDropURL(), std::optional<QUrl>(clip));
  QTest::keyClick(dialog, Qt::Key_Escape);  // Cancel places nothing
  // Cancelling also forgets the dropped address, so a later question cannot pick up an old file.
  EXPECT_FALSE(state->pendingDropURL().has_value());
  EXPECT_FALSE(state->showingDropOptions());

  // A web address among the files: the whole drop is refused.
  QMimeData mixed;
  // One address that is not a local file is enough: the local clip beside it is not taken either.
  mixed.setUrls({clip, QUrl(QStringLiteral("https://example.com/a.mp4"))});
  QDragEnterEvent refused(QPoint(20, 20), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->canvasSlot(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(EditorCanvasViewTest, EveryQuestionIsPicturedAtRatios1And2) {
  addClips();
  const QDir pictures(QStringLiteral(TOVALEN_EDITOR_PICTURES));
  ASSERT_TRUE(pictures.mkpath(QStringLiteral(".")));
  // Raises each question through the state, as the application does. For a dropped file the
  // address is set before the flag, so it is already there when the dialog is built.
  const auto raise = [this](EditorAlertKind alert) {
    switch (alert) {
      case EditorAlertKind::addMedia:
        state->setPendingDropURL(QUrl::fromLocalFile(workDir.filePath(QStringLiteral("clip.mov"))));
        state->setShowingDropOptions(true);
        break;
      case EditorAlertKind::insertBlankSpace: state->setShowingGapAlert(true); break;
      case EditorAlertKind::unsavedProjectFound: state->setShowingRecoveryAlert(true); break;
      case EditorAlertKind::saveChangesBeforeClosing: state->setShowingProjectSwitchAlert(true); break;
      case EditorAlertKind::closeProject: state->setShowingCloseConfirmation(true); break;
      case EditorAlertKind::saveFailed: state->setSaveErrorText(QStringLiteral("No such file or directory")); break;
    }
  };
  const QList<QPair<EditorAlertKind, QString>> questions = {
      {EditorAlertKind::addMedia, QStringLiteral("add-media")},
      {EditorAlertKind::insertBlankSpace, QStringLiteral("insert-blank-space")},
      {EditorAlertKind::unsavedProjectFound, QStringLiteral("unsaved-project-found")},
      {EditorAlertKind::saveChangesBeforeClosing, QStringLiteral("save-changes")},
      {EditorAlertKind::closeProject, QStringLiteral("close-project")},
      {EditorAlertKind::saveFailed, QStringLiteral("save-failed")},
  };
  for (const auto& [alert, name] : questions) {
    raise(alert);
    AlertDialog* dialog = view->alertDialog(alert);
    ASSERT_NE(dialog, nullptr) << name.toStdString();
    dialog->adjustSize();
    for (const int ratio : {1, 2}) {
      // The picture has ratio times the dialog's size in pixels, while the device pixel ratio
      // keeps the drawing in the dialog's own units. A 400 by 200 dialog at ratio 2 gives 800 by
      // 400 pixels, drawn sharp and not scaled up.
      QImage picture(dialog->size() * ratio, QImage::Format_ARGB32_Premultiplied);
      picture.setDevicePixelRatio(ratio);
      // A new QImage holds undefined pixels, so it is filled before the dialog is drawn over it.
      picture.fill(Qt::black);
      dialog->render(&picture);
      EXPECT_TRUE(picture.save(pictures.filePath(QStringLiteral("alert-%1-%2x.png").arg(name).arg(ratio))));
    }
    // Answered with its last button (a cancel where there is one): nothing else happens.
    QTest::mouseClick(dialog->buttons().constLast(), Qt::LeftButton);
    // The question must be down before the next one is raised, so that each picture shows a single
    // dialog.
    EXPECT_FALSE(state->isAlertShowing(alert)) << name.toStdString();
  }
}

TEST_F(EditorCanvasViewTest, SlotsAndControlsAreNamedForAssistiveTools) {
  EXPECT_EQ(view->canvasSlot()->accessibleName(), QStringLiteral("Preview Canvas"));
  EXPECT_EQ(view->timelineSlot()->accessibleName(), QStringLiteral("Timeline"));
  EXPECT_EQ(view->inspectorSlot()->accessibleName(), QStringLiteral("Inspector"));
  EXPECT_EQ(view->resizeHandle()->accessibleName(), QStringLiteral("Timeline Resize Handle"));
  // Assistive tools read the role as well as the name: the handle must count as a separator and
  // the banner as an alert.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(view->resizeHandle())->role(), QAccessible::Separator);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(view->banner())->role(), QAccessible::AlertMessage);
  EXPECT_EQ(view->banner()->dismissButton()->accessibleName(), QStringLiteral("Dismiss Error"));
  ProjectToolGroup* group = view->projectGroup();
  const QList<QPair<QAbstractButton*, QString>> buttons = {
      {group->closeButton(), QStringLiteral("Close Project")},
      {group->openButton(), QStringLiteral("Open Project or Import Media")},
      {group->saveButton(), QStringLiteral("Save Project")},
      {group->exportButton(), QStringLiteral("Export Video")},
      {group->inspectorButton(), QStringLiteral("Toggle Inspector")},
  };
  for (const auto& [button, help] : buttons) {
    EXPECT_EQ(button->accessibleName(), help);
    EXPECT_EQ(button->toolTip(), help);
  }
  // The project group sits at the right end of the top bar.
  const QRect groupRect(group->mapTo(view, QPoint(0, 0)), group->size());
  EXPECT_GT(groupRect.left(), view->width() / 2);
  // QRect::right() is one less than the true right edge, which accounts for the 1 in this sum.
  EXPECT_LE(view->width() - groupRect.right(), 16 + 1 + 4);
  // Close, Save and Export wait for a clip; Open and the toggle do not.
  EXPECT_FALSE(group->closeButton()->isEnabled());
  EXPECT_FALSE(group->saveButton()->isEnabled());
  EXPECT_FALSE(group->exportButton()->isEnabled());
  EXPECT_TRUE(group->openButton()->isEnabled());
  EXPECT_TRUE(group->inspectorButton()->isEnabled());
}

}  // namespace
}  // namespace tovalen::test
