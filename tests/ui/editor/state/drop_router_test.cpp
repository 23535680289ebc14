/*
 * Checks how the editor's view state sorts files that are dropped, picked in a panel or generated,
 * and when it stops to ask first. Most tests set up a timeline, hand URLs to the view and compare
 * the recorded `calls`: a kind, a file name and, except for projects, the second where the file
 * lands. The refused-picture test looks instead at the engine's error, tracks and undo state. The
 * panel tests follow a request from its 0.3 s delay, stepped with advance(), to the answer that
 * frees the way for the next one.
 */
#include "view_state_fixture.h"

#include "engine/import_file_kinds.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

namespace tovalen {
namespace {

using test::EditorViewStateTest;
using namespace std::chrono_literals;

// Files are taken in the order given, and a project ends the walk: with "s.srt", "p.nolt", "a.mov"
// the subtitles are placed, the project opens and a.mov is never loaded. Only a lone video on a
// timeline that already has clips raises the add-media question.
TEST_F(EditorViewStateTest, RouterSendsEachFileWhereItsExtensionSays) {
  struct Case {
    const char* what;
    QStringList names;
    bool timelineHasClips;  // one 10 s clip, playhead at 3 s
    QStringList calls;      // after the event loop has run
    bool addMediaAsked;
    bool projectSwitchAsked;
  };
  // The second after the @ follows from the timeline: media and images land at the playhead, so 3
  // with clips and 0 without. Subtitles carry their own times and stay at 0 even when the playhead
  // is at 3.
  const Case cases[] = {
      {"one video onto an empty timeline", {"a.mov"}, false, {"media a.mov@0"}, false, false},
      {"one video onto clips asks", {"a.mov"}, true, {}, true, false},
      {"two videos onto clips go to the playhead", {"a.mov", "b.mp4"}, true, {"media a.mov@3", "media b.mp4@3"}, false, false},
      {"two videos onto an empty timeline both start at 0", {"a.mov", "b.mp4"}, false, {"media a.mov@0", "media b.mp4@0"}, false, false},
      {"capitals: media, subtitles, image", {"A.MOV", "B.SRT", "C.GIF"}, true,
       {"media A.MOV@3", "subtitles B.SRT@0", "image C.GIF@3"}, false, false},
      {"gif and bmp are overlays", {"x.bmp", "y.gif"}, false, {"image x.bmp@0", "image y.gif@0"}, false, false},
      {"a TIFF, which nothing here draws, goes to the media import, which names it", {"x.tiff"}, false, {"media x.tiff@0"},
       false, false},
      {"a single image onto clips is an overlay", {"p.png"}, true, {"image p.png@3"}, false, false},
      {"a subtitle file counts: the video needs no question", {"a.mov", "s.vtt"}, true,
       {"media a.mov@3", "subtitles s.vtt@0"}, false, false},
      {"no extension is media", {"noext"}, false, {"media noext@0"}, false, false},
      {"a project onto an empty timeline opens; what follows is left", {"s.srt", "p.nolt", "a.mov"}, false,
       {"subtitles s.srt@0", "project p.nolt"}, false, false},
      {"a project onto clips asks first", {"a.mov", "p.NOLT", "b.mov"}, true, {"media a.mov@3"}, false, true},
  };
  for (const Case& c : cases) {
    // Adds the case's description to a failure message, since all cases share the same
    // expectations.
    SCOPED_TRACE(c.what);
    startCase(c.timelineHasClips);
    EXPECT_TRUE(view->handleDroppedURLs(files(c.names)));
    test::drainEvents();
    EXPECT_EQ(calls, c.calls);
    // The question and the file it is about must come and go together: a flag without a URL would
    // leave the answer nothing to place.
    EXPECT_EQ(view->showingDropOptions(), c.addMediaAsked);
    EXPECT_EQ(view->pendingDropURL().has_value(), c.addMediaAsked);
    EXPECT_EQ(view->showingProjectSwitchAlert(), c.projectSwitchAsked);
    EXPECT_EQ(view->pendingProjectURL().has_value(), c.projectSwitchAsked);
    // GoogleTest runs TearDown once more after the body, so after the last case it runs twice in a
    // row and the fixture has to bear that.
    TearDown();
  }
}

// The router goes by the table the open panels list (import_file_kinds.h): every extension of it,
// in either case, goes where its kind says.
TEST_F(EditorViewStateTest, RouterSendsEveryKindOfTheTableWhereItsKindSays) {
  for (const ImportFileType& type : importFileTypes()) {
    // The upper-case round would fail if the router compared extensions by exact case.
    for (const QString& extension : {QString::fromLatin1(type.extension), QString::fromLatin1(type.extension).toUpper()}) {
      SCOPED_TRACE(extension.toStdString());
      startCase(false);
      const QString name = QStringLiteral("f.") + extension;
      EXPECT_TRUE(view->handleDroppedURLs(files({name})));
      test::drainEvents();
      // Whatever is not a project, subtitles or a picture is expected as media, so a new kind in
      // the table needs its own branch here if it is routed elsewhere.
      const char* call = type.kind == ImportFileKind::project     ? "project "
                         : type.kind == ImportFileKind::subtitles ? "subtitles "
                         : type.kind == ImportFileKind::picture   ? "image "
                                                                  : "media ";
      // Stops the test before calls[0] is read from an empty list.
      ASSERT_EQ(calls.size(), 1);
      // Only the start is compared, because the ending differs: media is recorded with a time, as
      // in "media f.mov@0", while a project has none.
      EXPECT_TRUE(calls[0].startsWith(QLatin1String(call) + name)) << calls[0].toStdString();
      TearDown();
    }
  }
}

TEST_F(EditorViewStateTest, RouterTakesOnlyLocalFilesThatAreNotFolders) {
  recordImports();
  // An empty list is reported as not handled, and no import starts.
  EXPECT_FALSE(view->handleDroppedURLs({}));
  EXPECT_TRUE(calls.isEmpty());

  const QList<QUrl> urls{QUrl(QStringLiteral("https://example.com/clip.mp4")), QUrl::fromLocalFile(workDir.path()),
                         file(QStringLiteral("a.mov"))};
  // One usable file is enough for true; the link and the folder are skipped without stopping
  // a.mov, which comes last.
  EXPECT_TRUE(view->handleDroppedURLs(urls));
  // Read without draining the event loop: the media call is made before handleDroppedURLs returns.
  EXPECT_EQ(calls, QStringList{QStringLiteral("media a.mov@0")});
  const QStringList warnings = log.startingWith(QStringLiteral("⚠️ Drop: skipped "));
  // One warning for each skipped URL, the link first and then the folder, as they stood in the
  // list.
  ASSERT_EQ(warnings.size(), 2);
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("https://example.com/clip.mp4")));
  // The window's banner names what was left out.
  EXPECT_EQ(engine->compositionError(), "Could not import media: \"clip.mp4\" is not a local file; \"" +
                                            QFileInfo(workDir.path()).fileName() + "\" is a folder.");

  struct Case {
    QList<QUrl> urls;
    bool accepted;
  };
  // acceptsDrop is stricter than the drop itself: a single URL that is not a local file makes it
  // refuse the whole list, although handleDroppedURLs would still take the good file out of such a
  // mix.
  const Case drops[] = {
      {{}, false},
      {{file(QStringLiteral("a.mov")), file(QStringLiteral("b.png"))}, true},
      {{file(QStringLiteral("a.mov")), QUrl(QStringLiteral("http://host/b.mov"))}, false},
      {{QUrl::fromLocalFile(workDir.path())}, false},
      {{QUrl(QStringLiteral("concat:a.mov|b.mov"))}, false},
  };
  for (const Case& d : drops) EXPECT_EQ(EditorViewState::acceptsDrop(d.urls), d.accepted) << d.urls.size();
}

TEST_F(EditorViewStateTest, AddMediaAnswersPlaceThePendingFile) {
  struct Case {
    int button;
    QStringList calls;
  };
  // The number is the button's position in the alert. The one clip runs from 0 to 10 s, so
  // appending gives 10, while the playhead gives 3.
  const Case cases[] = {
      {0, {"media a.mov@10"}},  // Append to Timeline: the timeline's end
      {1, {"media a.mov@3"}},   // Create Overlay Layer: the playhead
      {2, {}},                  // Cancel
  };
  for (const Case& c : cases) {
    startCase(true);
    view->handleDroppedURLs({file(QStringLiteral("a.mov"))});
    view->answerAlert(EditorAlertKind::addMedia, c.button);
    EXPECT_EQ(calls, c.calls) << c.button;
    // Each answer, Cancel included, must drop the waiting file, or a later answer could place it
    // again.
    EXPECT_FALSE(view->pendingDropURL().has_value());
    EXPECT_FALSE(view->showingDropOptions());
    TearDown();
  }
  // Nothing waiting: nothing loads.
  SetUp();
  recordImports();
  view->loadPendingDrop(EditorViewState::DropTime::currentTime);
  EXPECT_TRUE(calls.isEmpty());
}

// The playhead is read when the request is made, not when the insertion runs: asked at 3, moved to
// 7, the image still lands at 3.
TEST_F(EditorViewStateTest, AGeneratedImageLandsAtThePlayheadOfItsRequest) {
  startCase(true);
  view->insertGeneratedImage(file(QStringLiteral("gen.png")));
  engine->setCurrentTime(test::timeAt(7));  // moved before the insertion ran
  // Nothing is recorded yet, which shows that the insertion waits for the event loop and that the
  // move to 7 really comes before it.
  EXPECT_TRUE(calls.isEmpty());
  test::drainEvents();
  EXPECT_EQ(calls, QStringList{QStringLiteral("image gen.png@3")});
}

// The window's ways of placing a picture, a dropped file and an image the AI sheets made, reach
// the engine's check: a picture that cannot be drawn is refused, nothing is placed, and the
// window's banner names it with the reason.
TEST_F(EditorViewStateTest, APictureThatCannotBeDrawnIsRefusedWithItsReasonInTheBanner) {
  // A computed pattern gives the same picture on every run; the pixel at x 1, y 2 gets red 37,
  // green 182 and blue 2.
  QImage noise(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 37 % 256, y * 91 % 256, (x * y) % 256));
  const QString whole = workDir.filePath(QStringLiteral("whole.png"));
  ASSERT_TRUE(noise.save(whole));
  const QString half = test::makeFirstHalf(whole, workDir.filePath(QStringLiteral("half.png")));
  // 60000 by 60000 is 3.6 billion pixels, about 14.4 GB at four bytes each, so the refusal has to
  // come from the stated size and not from an attempt to decode.
  const QString huge = test::makePngHeaderOnly(workDir.filePath(QStringLiteral("huge.png")), 60000, 60000);
  // An empty path means a test file could not be made; going on would test the wrong refusal.
  ASSERT_FALSE(half.isEmpty() || huge.isEmpty());
  const struct {
    const char* what;
    // Run inside the loop, after SetUp, so the lambda uses the view that is current then and not
    // the one from when the table was built.
    std::function<void()> place;
    QString banner;  // how it starts
  } cases[] = {
      {"a dropped file", [&] { view->handleDroppedURLs({QUrl::fromLocalFile(half)}); },
       R"(Could not import media: "half.png" could not be decoded: )"},
      {"a generated image", [&] { view->insertGeneratedImage(QUrl::fromLocalFile(huge)); },
       R"(Could not import media: "huge.png" is too large a picture (60000x60000 pixels).)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The picture files were written before this call and are used by path, so SetUp must leave
    // them in place.
    SetUp();
    fillTimeline();
    c.place();
    // Waits for the error and for the engine to be idle, so that a track added late would still be
    // seen by the checks below.
    ASSERT_TRUE(runUntil([&] { return engine->compositionError().has_value() && !engine->hasPendingWork(); }));
    EXPECT_TRUE(engine->compositionError()->startsWith(c.banner)) << engine->compositionError()->toStdString();
    // The one track is the clip that was there before; a refusal also leaves no step to undo.
    EXPECT_EQ(engine->tracks().size(), 1);
    EXPECT_FALSE(engine->undoManager()->canUndo());
  }
}

// The open-or-import panel differs from a drop: one project in the selection wins and everything
// else is ignored, even files listed before it. Without a project, subtitles go first and the rest
// is routed as one batch, so two videos raise no question. The import-media panel routes its list
// as it stands.
TEST_F(EditorViewStateTest, PanelCompletions) {
  struct Case {
    const char* what;
    bool openOrImport;  // else the import-media panel
    bool accepted;
    QStringList names;
    bool timelineHasClips;
    QStringList calls;
    bool projectSwitchAsked;
  };
  // The cancelled cases still pass a file name, so they prove that the URLs are ignored when the
  // panel was not accepted.
  const Case cases[] = {
      {"a project with others: only the project", true, true, {"a.mov", "p.nolt", "s.srt"}, false, {"project p.nolt"}, false},
      {"two projects: the first", true, true, {"p.nolt", "q.nolt"}, false, {"project p.nolt"}, false},
      {"a project in capitals onto clips asks", true, true, {"P.NOLT"}, true, {}, true},
      {"subtitles first, then the rest in one routing", true, true, {"a.mov", "s.srt", "b.mov", "t.vtt"}, true,
       {"subtitles s.srt@0", "subtitles t.vtt@0", "media a.mov@3", "media b.mov@3"}, false},
      {"only subtitles", true, true, {"s.srt"}, true, {"subtitles s.srt@0"}, false},
      {"cancelled", true, false, {"a.mov"}, false, {}, false},
      {"import-media panel routes everything at once", false, true, {"a.mov", "b.png"}, true,
       {"media a.mov@3", "image b.png@3"}, false},
      {"import-media panel cancelled", false, false, {"a.mov"}, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(c.timelineHasClips);
    const QList<QUrl> urls = files(c.names);
    if (c.openOrImport) {
      view->openProjectOrImportMedia();
      view->handleOpenOrImportPanelResult(c.accepted, urls);
    } else {
      view->requestMediaImport();
      view->handleImportMediaPanelResult(c.accepted, urls);
    }
    test::drainEvents();
    // The answer frees the panel whether it was accepted or not; otherwise no further panel could
    // be asked for.
    EXPECT_FALSE(view->isImportPanelOpen());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(view->showingProjectSwitchAlert(), c.projectSwitchAsked);
    TearDown();
  }
}

TEST_F(EditorViewStateTest, OnePanelAtATimeShownAfterThreeTenths) {
  QSignalSpy imports(view.get(), &EditorViewState::importMediaPanelRequested);
  QSignalSpy opens(view.get(), &EditorViewState::openOrImportPanelRequested);
  QSignalSpy openButton(view.get(), &EditorViewState::canOpenProjectOrImportChanged);
  view->requestMediaImport();
  EXPECT_FALSE(view->canOpenProjectOrImport());
  // The Open button is blocked from the request on, not only once the panel appears 0.3 s later.
  EXPECT_EQ(openButton.count(), 1);
  view->requestMediaImport();
  view->openProjectOrImportMedia();  // refused while the import panel is pending
  // 299 ms and then 1 ms pin the delay to exactly 300 ms.
  advance(299ms);
  EXPECT_EQ(imports.count(), 0);
  advance(1ms);
  EXPECT_EQ(imports.count(), 1);
  // A long wait shows that the second request was dropped and not queued behind the first.
  advance(5s);
  EXPECT_EQ(imports.count(), 1);
  EXPECT_EQ(opens.count(), 0);
  view->handleImportMediaPanelResult(false, {});

  // Cancelled, then asked again: a fresh panel.
  view->openProjectOrImportMedia();
  advance(300ms);
  EXPECT_EQ(opens.count(), 1);
  view->requestMediaImport();  // refused while the open-or-import panel is up
  advance(1s);
  EXPECT_EQ(imports.count(), 1);
  view->handleOpenOrImportPanelResult(false, {});

  // The engine's own project panel blocks the Open button too.
  EXPECT_TRUE(view->canOpenProjectOrImport());
  engine->openProject();
  ASSERT_TRUE(engine->isProjectPanelOpen());
  EXPECT_FALSE(view->canOpenProjectOrImport());
  view->openProjectOrImportMedia();
  // The refused request must leave no mark, or the view would wait for an answer from a panel that
  // never opens.
  EXPECT_FALSE(view->isImportPanelOpen());
}

}  // namespace
}  // namespace tovalen
