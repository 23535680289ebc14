// The menu bar: its items, shortcuts and enabled states at launch and as the timeline changes,
// and where its items lead (the engine, the sheets of the main window, the help window).
#include "app/main_window.h"
#include "app/tovalen_app.h"
#include "engine/nolt_editor_engine.h"
#include "platform/system/notification_center.h"
#include "platform/system/undo_manager.h"
#include "ui/editor/about_sheet.h"
#include "ui/editor/alert_dialog.h"
#include "ui/editor/editor_canvas_view.h"
#include "ai/gemini_service.h"
#include "ui/editor/export_sheet_view.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/story_sheet/ai_batch_generator_sheet.h"
#include "ui/image_sheet/ai_image_insert_sheet.h"
#include "ui/image_sheet/image_generator_test_view.h"
#include "ui/settings/settings_view.h"
#include "app/software_updater.h"
#include "platform/system/user_defaults.h"
#include "support/http_stub.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

using tovalen::TovalenApp;

namespace {

// Searches the top level of the bar by exact title. Several callers pass the result on unchecked,
// so a renamed menu shows up there as a null dereference rather than a failed expectation.
QMenu* menuNamed(QMenuBar* bar, const QString& title) {
  for (QAction* a : bar->actions()) {
    if (a->menu() && a->text() == title) return a->menu();
  }
  return nullptr;
}

// Looks at the menu's direct entries; an entry of a submenu is reached by finding its parent item
// first and searching that item's menu().
QAction* item(QMenu* menu, const QString& title) {
  for (QAction* a : menu->actions()) {
    if (a->text() == title) return a;
  }
  return nullptr;
}

// Separators become "-", so a comparison covers the grouping of the items as well as their order.
QStringList titles(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// Handling one event can post another, so several passes are made. It does not wait for timers or
// other threads; results that arrive later need waitUntil or a qWaitFor call.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Builds and starts a new application for each test, so tracks, selection and undo history held by
// the engine do not carry over. Stored settings outlive the application, which is why tests that
// write them remove them again.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<TovalenApp>();
    app->start();
    bar = app->mainWindow()->menuBar();
  }
  // Returns null when either the menu or the item is missing. It searches one level, so entries of
  // the Visual Effect submenu are not found here.
  QAction* find(const char* menu, const char* title) {
    QMenu* m = menuNamed(bar, QString::fromUtf8(menu));
    return m ? item(m, QString::fromUtf8(title)) : nullptr;
  }
  // The cast is unchecked: it relies on the main window's content being an EditorCanvasView.
  tovalen::EditorCanvasView* content() {
    return static_cast<tovalen::EditorCanvasView*>(app->mainWindow()->content());
  }
  std::unique_ptr<TovalenApp> app;
  // Borrowed from the main window, so it is valid only while app lives.
  QMenuBar* bar = nullptr;
};

TEST_F(MenuTest, MenusListTheirItemsInOrderWithCtrlShortcuts) {
  QStringList menus;
  for (QAction* a : bar->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"Tovalen", "File", "Edit", "Insert", "Playback", "Help"}));
  EXPECT_EQ(titles(menuNamed(bar, "Tovalen")),
            QStringList({"About Tovalen Video", "Check for Updates...", "-", "Settings...", "-", "Quit Tovalen"}));
  EXPECT_EQ(titles(menuNamed(bar, "File")),
            QStringList({"Open Project...", "Save", "Save As...", "-", "Import Media...", "Import Subtitles...",
                         "Import Slideshow...", "-", "Export Video..."}));
  EXPECT_EQ(titles(menuNamed(bar, "Insert")),
            QStringList({"Visual Effect", "Add Emoji", "-", "AI Generated Image...", "AI Story to Images...", "-",
                         "AI Image Generator (Test)...", "-", "Add Text Track"}));
  EXPECT_EQ(titles(item(menuNamed(bar, "Insert"), "Visual Effect")->menu()),
            QStringList({"Snow", "Falling Petals", "Rain", "Lightning", "Particle Burst", "Dust Motes", "Fireflies",
                         "Ink Wash", "Paper Texture", "Light Leak", "Fog"}));

  // Right after launch, with an empty timeline and nothing to undo.
  const struct {
    const char* menu;
    const char* title;
    const char* shortcut;
    bool enabled;
  } items[] = {
      {"Tovalen", "About Tovalen Video", "", true},
      {"Tovalen", "Check for Updates...", "", true},
      {"Tovalen", "Settings...", "Ctrl+,", true},
      {"File", "Open Project...", "Ctrl+O", true},
      {"File", "Save", "Ctrl+S", true},
      {"File", "Save As...", "Ctrl+Shift+S", true},
      {"File", "Import Media...", "Ctrl+I", true},
      {"File", "Import Subtitles...", "", true},
      {"File", "Import Slideshow...", "", true},
      {"File", "Export Video...", "Ctrl+E", false},
      {"Edit", "Undo", "Ctrl+Z", false},
      {"Edit", "Redo", "Ctrl+Shift+Z", false},
      {"Insert", "Visual Effect", "", true},
      {"Insert", "Add Emoji", "Ctrl+Shift+E", true},
      {"Insert", "AI Generated Image...", "", true},
      {"Insert", "AI Story to Images...", "", true},
      {"Insert", "AI Image Generator (Test)...", "", true},
      {"Insert", "Add Text Track", "Ctrl+Shift+N", true},
      {"Playback", "Play", "Space", false},
      {"Playback", "Split Clip at Playhead", "Ctrl+T", false},
      {"Help", "Tovalen Video Help", "Ctrl+?", true},
  };
  // The trace names the failing row, as the expectations below do not print the title. A missing
  // item stops the test before it is dereferenced.
  for (const auto& c : items) {
    SCOPED_TRACE(c.title);
    QAction* a = find(c.menu, c.title);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->shortcut().toString(), QString::fromUtf8(c.shortcut));
    EXPECT_EQ(a->isEnabled(), c.enabled);
  }
  // shortcut() gives just the first key sequence, which the table compares with Ctrl+?; F1 is an
  // alternative and has to be looked up in the full list.
  EXPECT_TRUE(find("Help", "Tovalen Video Help")->shortcuts().contains(QKeySequence(Qt::Key_F1)));
  // No new-window item: Ctrl+N is nobody's.
  for (QAction* a : bar->findChildren<QAction*>()) EXPECT_NE(a->shortcut(), QKeySequence("Ctrl+N")) << a->text().toStdString();
}

// Walks one engine through adding, selecting, playing and undoing, reading the menu after each
// step. Where no settle() stands between an engine call and the expectation, the item has to
// follow at once, without the event loop.
TEST_F(MenuTest, ItemsFollowTheTimelineTheSelectionPlaybackAndUndo) {
  tovalen::NoltEditorEngine& engine = app->engine();
  QAction* addText = find("Insert", "Add Text Track");
  addText->trigger();
  settle();
  addText->trigger();  // the playhead has not moved: both start at the same time
  settle();
  ASSERT_EQ(engine.tracks().size(), 2);
  EXPECT_EQ(engine.tracks()[0].startTimeInTimeline, engine.tracks()[1].startTimeInTimeline);
  EXPECT_TRUE(engine.tracks()[0].isText());

  EXPECT_TRUE(find("File", "Export Video...")->isEnabled());
  EXPECT_TRUE(find("Playback", "Play")->isEnabled());
  EXPECT_TRUE(find("Edit", "Undo")->isEnabled());
  // Whether a new text ends up selected is left open here: the item only has to agree with the
  // engine. The next lines then force both cases, no selection and one.
  EXPECT_EQ(find("Playback", "Split Clip at Playhead")->isEnabled(), engine.selectedTrackID().has_value());
  engine.setSelectedTrackID(std::nullopt);
  EXPECT_FALSE(find("Playback", "Split Clip at Playhead")->isEnabled());
  engine.setSelectedTrackID(engine.tracks()[0].id());
  EXPECT_TRUE(find("Playback", "Split Clip at Playhead")->isEnabled());

  engine.setIsPlaying(true);
  // Read by position because the title itself changes; looking for "Play" during playback would
  // find nothing.
  EXPECT_EQ(titles(menuNamed(bar, "Playback")).first(), "Pause");
  engine.setIsPlaying(false);
  EXPECT_EQ(titles(menuNamed(bar, "Playback")).first(), "Play");

  // Undoes the second text alone, so the count goes from 2 to 1 and there is something to redo.
  find("Edit", "Undo")->trigger();
  settle();
  EXPECT_EQ(engine.tracks().size(), 1);
  EXPECT_TRUE(find("Edit", "Redo")->isEnabled());

  item(item(menuNamed(bar, "Insert"), "Visual Effect")->menu(), "Fog")->trigger();
  find("Insert", "Add Emoji")->trigger();
  settle();
  // The remaining text, the Fog effect and the emoji make three tracks, so each of the two items
  // added exactly one.
  ASSERT_EQ(engine.tracks().size(), 3);
}

// Opens sheets one after another on the same editor, closing each before the next, then asks for
// the help window twice.
TEST_F(MenuTest, ItemsOpenTheSheetsAndTheOneHelpWindow) {
  find("Tovalen", "About Tovalen Video")->trigger();
  settle();
  // qobject_cast gives null both when no sheet is shown and when it is of another class, so the
  // single assertion below covers both.
  auto* about = qobject_cast<tovalen::AboutSheet*>(content()->presentedSheet());
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->width(), tovalen::AboutSheet::kWidth);
  EXPECT_EQ(about->findChild<QLabel*>("aboutVersion")->text(), "Version " + about->version());
  QTest::mouseClick(about->closeButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(content()->presentedSheet(), nullptr);

  find("Insert", "AI Story to Images...")->trigger();
  settle();
  auto* story = qobject_cast<tovalen::AIBatchGeneratorSheet*>(content()->presentedSheet());
  ASSERT_NE(story, nullptr);
  EXPECT_EQ(story->state().currentStep(), tovalen::AIBatchSheetState::Step::setup);
  EXPECT_GE(story->width(), 800);
  EXPECT_GE(story->height(), 560);
  QTest::mouseClick(story->closeButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(content()->presentedSheet(), nullptr);
  // The payload is the view state's record of the request; closing must clear it along with the
  // sheet.
  EXPECT_FALSE(content()->viewState().aiBatchPayload());

  // Export is disabled on an empty timeline, and trigger() does nothing on a disabled action, so a
  // track has to exist first.
  find("Insert", "Add Text Track")->trigger();
  settle();
  find("File", "Export Video...")->trigger();
  settle();
  auto* sheet = qobject_cast<tovalen::ExportSheetView*>(content()->presentedSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->width(), tovalen::ExportSheetView::kWidth);
  // A new text is selected: the sheet starts on its range.
  EXPECT_DOUBLE_EQ(sheet->durationSeconds(), 5.0);


  QAction* help = find("Help", "Tovalen Video Help");
  help->trigger();
  QWidget* first = app->window(TovalenApp::kHelpWindowID);
  ASSERT_NE(first, nullptr);
  help->trigger();
  // The same pointer after a second trigger shows that the existing window was reused, not
  // replaced by an equal one.
  EXPECT_EQ(app->window(TovalenApp::kHelpWindowID), first);
  EXPECT_EQ(first->size(), QSize(800, 700));
}

// Covers the cancelled path: the question appears before any file panel, and declining leaves both
// the track and its unsaved mark in place.
TEST_F(MenuTest, OpenProjectAsksFirstWhenTheTimelineHasUnsavedWork) {
  tovalen::NoltEditorEngine& engine = app->engine();
  find("Insert", "Add Text Track")->trigger();
  settle();
  ASSERT_EQ(engine.tracks().size(), 1);
  // Without unsaved work the question below would have no cause, so this precondition is asserted.
  ASSERT_TRUE(engine.hasUnsavedChanges());

  find("File", "Open Project...")->trigger();
  settle();
  // The window's own question, the one a dropped project raises; no open panel yet.
  tovalen::AlertDialog* dialog = content()->alertDialog(tovalen::EditorAlertKind::saveChangesBeforeClosing);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(engine.isProjectPanelOpen());
  // Cancel: the work stays, and nothing is opened.
  QTest::mouseClick(dialog->buttons().constLast(), Qt::LeftButton);
  settle();
  // The flag in the view state has to fall too, not just the dialog; the open panel must stay
  // closed after the answer as well.
  EXPECT_FALSE(content()->viewState().showingProjectSwitchAlert());
  EXPECT_FALSE(engine.isProjectPanelOpen());
  EXPECT_EQ(engine.tracks().size(), 1);
  EXPECT_TRUE(engine.hasUnsavedChanges());
}

// Two requests come by different routes: a notification carrying a lane, then the menu item
// without one. The second must get a sheet of its own, with none of the first one's cues.
TEST_F(MenuTest, EveryStoryboardRequestOpensANewSheet) {
  find("Insert", "Add Text Track")->trigger();
  settle();
  ASSERT_EQ(app->engine().tracks().size(), 1);
  const int64_t lane = app->engine().tracks()[0].layerIndex;
  // Posts the notification directly, with the lane taken from the track just added, so the cue
  // count below must be that one text.
  tovalen::NotificationCenter::instance().post(QStringLiteral("TriggerAIBatchFromTranscript"),
                                               {{QStringLiteral("layerIndex"), int(lane)}});
  settle();
  // A QPointer, because this sheet is destroyed during the test; it then reads as null where a
  // plain pointer would dangle.
  QPointer<tovalen::AIBatchGeneratorSheet> first = qobject_cast<tovalen::AIBatchGeneratorSheet*>(content()->presentedSheet());
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first->state().transcriptCues().size(), 1);  // the lane's text, preloaded
  EXPECT_EQ(first->state().transcriptFileName(), QStringLiteral("Timeline transcript (1 cues)"));

  // A request while one is shown replaces it; the old sheet's going does not close the new one.
  find("Insert", "AI Story to Images...")->trigger();
  settle();
  // processEvents() outside a running event loop leaves deferred deletions pending, so they are
  // delivered explicitly. Otherwise the old sheet could still exist at the check below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  auto* second = qobject_cast<tovalen::AIBatchGeneratorSheet*>(content()->presentedSheet());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->state().transcriptCues().isEmpty());
  // Checked after the old sheet is gone: its destruction must not have cleared the payload that
  // now belongs to the second.
  EXPECT_TRUE(content()->viewState().aiBatchPayload().has_value());
  // Closes through the model instead of the button; sheet and payload must both go by this route
  // too.
  second->model().dismiss();
  settle();
  EXPECT_EQ(content()->presentedSheet(), nullptr);
  EXPECT_FALSE(content()->viewState().aiBatchPayload());
}

// Runs two checks in a row, first with no feed set and then against a local server, and follows
// the second alert to its download page.
TEST_F(MenuTest, CheckForUpdatesShowsWhatTheFeedSaysAndOpensItsDownloadPage) {
  tovalen::SoftwareUpdater& updater = app->updaterController();
  const QString key = QString::fromLatin1(tovalen::SoftwareUpdater::kFeedSettingKey);
  // The setting is persistent, so a value left from elsewhere would spoil the first case, which
  // needs it absent.
  tovalen::UserDefaults().remove(key);
  QMenu* menu = menuNamed(bar, QStringLiteral("Tovalen"));
  QAction* check = item(menu, QStringLiteral("Check for Updates..."));
  ASSERT_NE(check, nullptr);
  ASSERT_TRUE(check->isEnabled());
  QAccessibleInterface* menuA11y = QAccessible::queryAccessibleInterface(menu);
  ASSERT_NE(menuA11y, nullptr);
  // The accessible children are indexed like the menu's actions, so the action's position finds
  // its entry. This confirms that assistive tools also see the item as enabled.
  QAccessibleInterface* entry = menuA11y->child(int(menu->actions().indexOf(check)));
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->state().disabled);

  // Filters by visibility because a closed box may still be a child of the window. Returns null
  // when none is showing, which the waits below rely on.
  const auto alert = [this] {
    QMessageBox* shown = nullptr;
    for (QMessageBox* box : app->mainWindow()->findChildren<QMessageBox*>(QStringLiteral("updateAlert")))
      if (box->isVisible()) shown = box;
    return shown;
  };
  // Strips the mnemonic marks and sorts, since the order of a message box's buttons depends on the
  // platform style.
  const auto buttons = [](QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) out << b->text().remove(QLatin1Char('&'));
    out.sort();
    return out;
  };

  // Without a feed: a plain sentence.
  check->trigger();
  ASSERT_TRUE(tovalen::test::waitUntil([&] { return alert() != nullptr; }));
  EXPECT_EQ(alert()->text(), "No update feed is configured.");
  EXPECT_EQ(alert()->windowTitle(), "Check for Updates");
  EXPECT_EQ(buttons(alert()), QStringList{"OK"});

  // A feed naming a newer version: its page opens in the browser from the alert.
  tovalen::test::HttpStub stub;
  // Version 99.0 is chosen to be above the running one, so the reply counts as an update.
  stub.setDefault("/feed.json", tovalen::test::jsonReply(200, R"({"version":"99.0","date":"2026-03-01",)"
                                                                R"("page":"https://tovalen.example/download"})"));
  tovalen::UserDefaults().set(key, stub.url().toString() + QStringLiteral("/feed.json"));
  QList<QUrl> opened;
  // Records the address in place of starting a browser; returning true reports the opening as
  // successful.
  updater.setOpener([&](const QUrl& url) {
    opened << url;
    return true;
  });
  // Held so the wait below can tell the new alert from the old one. If the old box is deleted
  // meanwhile this becomes null, and a visible alert still counts as new.
  QPointer<QMessageBox> first = alert();
  check->trigger();
  ASSERT_TRUE(tovalen::test::waitUntil([&] { return alert() && alert() != first; }));
  QMessageBox* box = alert();
  EXPECT_EQ(box->text(), "Version 99.0 is available");
  EXPECT_EQ(box->informativeText(), "Released on 2026-03-01. You have version " + updater.currentVersion() + ".");
  EXPECT_EQ(buttons(box), (QStringList{"Later", "Open Download Page"}));
  EXPECT_FALSE(first && first->isVisible());  // the new outcome replaces the old alert
  // The directory is fixed at build time and created if absent, so the picture of the alert can be
  // saved there.
  const QDir pictures(QStringLiteral(TOVALEN_APP_PICTURES));
  pictures.mkpath(QStringLiteral("."));
  EXPECT_TRUE(box->grab().save(pictures.filePath(QStringLiteral("update-available.png"))));
  QAbstractButton* open = nullptr;
  for (QAbstractButton* b : box->buttons())
    if (b->text() == QStringLiteral("Open Download Page")) open = b;
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  settle();
  // Comparing the whole list shows that one click opened exactly one page, at the address given by
  // the feed.
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://tovalen.example/download"))});
  EXPECT_EQ(alert(), nullptr);
  // Removes the setting again, as it names a server that stops with this test.
  tovalen::UserDefaults().remove(key);
}

TEST_F(MenuTest, InsertAIGeneratedImagePresentsTheImageSheetOverTheEditor) {
  QStringList posted;
  QObject context;
  tovalen::NotificationCenter::instance().addObserver(QStringLiteral("TriggerAIImage"), &context,
                                                      [&posted](const QVariantMap&) { posted << "TriggerAIImage"; });
  find("Insert", "AI Generated Image...")->trigger();
  settle();
  // One entry means the menu item posted the notification once, not merely that a sheet appeared.
  EXPECT_EQ(posted, QStringList{"TriggerAIImage"});
  auto* sheet = app->mainWindow()->findChild<tovalen::AIImageInsertSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->model().backend, tovalen::AIImageSheetModel::ImageBackend::geminiImagen);
  // The application's Gemini client, the one the settings window edits.
  EXPECT_EQ(&sheet->model().gemini(), &app->gemini());
}

TEST_F(MenuTest, InsertOpensTheOneImageGeneratorWindow) {
  // The window looks at the model's repository as it opens: on a local stand-in for the hub.
  tovalen::test::HttpStub hub;
  // Must be stored before the item is triggered, because the window contacts the hub while
  // opening.
  QSettings().setValue("hosts/modelHub", hub.url().toString());
  find("Insert", "AI Image Generator (Test)...")->trigger();
  settle();
  auto* window = qobject_cast<QMainWindow*>(app->window(TovalenApp::kImageGeneratorWindowID));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "AI Image Generator");
  EXPECT_EQ(window->size(), QSize(840, 560));
  EXPECT_NE(qobject_cast<tovalen::ImageGeneratorTestView*>(window->centralWidget()), nullptr);
  find("Insert", "AI Image Generator (Test)...")->trigger();
  // The second trigger must lead back to the window already open.
  EXPECT_EQ(app->window(TovalenApp::kImageGeneratorWindowID), window);
  // The stub ends with this test, so its address must not stay behind in the stored settings.
  QSettings().remove("hosts/modelHub");
}

TEST_F(MenuTest, CtrlCommaOpensTheOneSettingsWindowOverTheApplicationsKeys) {
  app->mainWindow()->show();
  app->mainWindow()->activateWindow();
  // Shortcuts are dispatched to the active window; a key sent before activation could be lost and
  // the settings window would never open.
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->mainWindow()));
  // Sends the key itself instead of triggering the action, which tests the shortcut's wiring; the
  // menu item is used further down for the second request.
  QTest::keyClick(app->mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
  settle();
  auto* window = qobject_cast<QMainWindow*>(app->window(TovalenApp::kSettingsWindowID));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Settings");
  EXPECT_EQ(window->size(), QSize(520, 780));
  auto* view = qobject_cast<tovalen::SettingsView*>(window->centralWidget());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->tabText(0), "AI Services");
  find("Tovalen", "Settings...")->trigger();
  EXPECT_EQ(app->window(TovalenApp::kSettingsWindowID), window);

  // The fields edit the keys the application holds for its services.
  auto* field = view->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral(" typed "));
  // The surrounding blanks arrive unchanged: the text is handed over without trimming.
  EXPECT_EQ(app->gemini().apiKey(), " typed ");
  app->gemini().setApiKey(QString());
  // The link works the other way as well: a key cleared on the client empties the field of the
  // window that is already open.
  EXPECT_EQ(field->text(), "");
}

}  // namespace
