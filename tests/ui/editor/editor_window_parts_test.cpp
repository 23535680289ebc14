// The editor window's own widgets on their own: the resize handle's drag, the error banner, the
// alerts' buttons, the drop rule and the open panels.
#include "engine/import_file_kinds.h"
#include "ui/editor/alert_dialog.h"
#include "ui/editor/composition_error_banner.h"
#include "ui/editor/file_drop_target.h"
#include "ui/editor/open_panels.h"
#include "ui/editor/timeline_resize_handle.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tovalen;

namespace {

// Sends a mouse event of TYPE at the global point G (the widget's local point follows from it).
void mouse(QWidget& w, QEvent::Type type, QPointF g, Qt::MouseButtons buttons) {
  // The local point also serves as the scene position. The button is left for each type of event,
  // so only BUTTONS says whether it is still held: callers pass left for a press or a move and
  // none for a release.
  const QPointF local = w.mapFromGlobal(g);
  QMouseEvent e(type, local, local, g, Qt::LeftButton, buttons, Qt::NoModifier);
  // sendEvent delivers before it returns, so a spy can be read straight after the call.
  QApplication::sendEvent(&w, &e);
}

}  // namespace

// One handle goes through a real drag and then a short click, with the same two spies counting
// throughout. The second half therefore also shows that a finished drag leaves no dragging state
// behind for the next press.
TEST(TimelineResizeHandleTest, ReportsTheTranslationOnlyOnceTheDragPassesTenPoints) {
  TimelineResizeHandle handle;
  handle.resize(400, TimelineResizeHandle::kHeight);
  EXPECT_EQ(handle.cursor().shape(), Qt::SizeVerCursor);
  EXPECT_EQ(handle.accessibleName(), QStringLiteral("Timeline Resize Handle"));
  QSignalSpy changed(&handle, &TimelineResizeHandle::dragChanged);
  QSignalSpy ended(&handle, &TimelineResizeHandle::dragEnded);

  // Offsets are added to this global point, so the expected translation is simply the difference
  // in y from the press.
  const QPointF start = handle.mapToGlobal(QPointF(200, 7));
  mouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(handle, QEvent::MouseMove, start + QPointF(3, -6), Qt::LeftButton);  // 6.7 pt: not yet a drag
  EXPECT_EQ(changed.count(), 0);
  // Twelve points straight up pass the threshold. The value reported is the full -12 from the
  // press, not the 2 points beyond the threshold.
  mouse(handle, QEvent::MouseMove, start + QPointF(0, -12), Qt::LeftButton);
  mouse(handle, QEvent::MouseMove, start + QPointF(0, -4), Qt::LeftButton);  // once dragging, every move counts
  // Fatal, because the next lines index into both records. The second value is -4, again measured
  // from the press: counted from the previous move it would be +8.
  ASSERT_EQ(changed.count(), 2);
  EXPECT_DOUBLE_EQ(changed.at(0).at(0).toDouble(), -12);
  EXPECT_DOUBLE_EQ(changed.at(1).at(0).toDouble(), -4);
  mouse(handle, QEvent::MouseButtonRelease, start + QPointF(0, -4), Qt::NoButton);
  EXPECT_EQ(ended.count(), 1);

  // A click that never travels ten points is no drag and ends nothing.
  mouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
  // Five points stay under the threshold, so the counts below remain at the 2 and 1 left by the
  // first drag.
  mouse(handle, QEvent::MouseMove, start + QPointF(0, 5), Qt::LeftButton);
  mouse(handle, QEvent::MouseButtonRelease, start + QPointF(0, 5), Qt::NoButton);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(ended.count(), 1);
}

TEST(CompositionErrorBannerTest, ComesWithAMessageAndAsksToBeDismissed) {
  QWidget window;
  // The parent window owns the banner and deletes it at the end of the test.
  auto* banner = new CompositionErrorBanner(&window);
  window.resize(800, 100);
  window.show();
  // With no message set, the banner stays hidden even though its window is shown.
  EXPECT_FALSE(banner->isVisible());

  // A message marks the banner as presented at once, while its reveal runs as a transition.
  // finishTransition() takes that to its end, so the checks need no waiting.
  banner->setMessage(QStringLiteral("<b>Cannot</b> decode clip.mov"));
  EXPECT_TRUE(banner->isPresented());
  banner->finishTransition();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_DOUBLE_EQ(banner->reveal(), 1);
  EXPECT_GT(banner->sizeHint().height(), 20);
  // Outside text stays text.
  EXPECT_EQ(banner->textLabel()->textFormat(), Qt::PlainText);
  // The tags come back unchanged, so the message is neither stripped nor escaped on the way in.
  EXPECT_EQ(banner->message(), QStringLiteral("<b>Cannot</b> decode clip.mov"));

  EXPECT_EQ(banner->dismissButton()->accessibleName(), QStringLiteral("Dismiss Error"));
  QSignalSpy dismissed(banner, &CompositionErrorBanner::dismissRequested);
  QTest::mouseClick(banner->dismissButton(), Qt::LeftButton);
  EXPECT_EQ(dismissed.count(), 1);

  // No message is the way to take the banner away. The presented flag drops at once; visibility
  // and height are checked only after the transition has finished.
  banner->setMessage(std::nullopt);
  EXPECT_FALSE(banner->isPresented());
  banner->finishTransition();
  EXPECT_FALSE(banner->isVisible());
  // A height of zero lets a layout give the banner's space back.
  EXPECT_EQ(banner->sizeHint().height(), 0);
}

TEST(AlertDialogTest, KeepsTheButtonsInOrderAndReportsTheChosenOneAfterClosing) {
  QWidget window;
  window.show();
  auto* dialog = new AlertDialog(&window, editorAlertContent(EditorAlertKind::saveChangesBeforeClosing));
  QList<int> answers;
  // Visibility is sampled inside the handler, because once the key press has returned both the
  // closing and the answer are over and their order can no longer be seen.
  QList<bool> visibleWhenAnswered;
  QObject::connect(dialog, &AlertDialog::answered, [&](int i) {
    answers << i;
    visibleWhenAnswered << dialog->isVisible();
  });
  dialog->present();
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Save changes before closing?"));
  // The window's current alert can be looked up while it is open, and the lookup gives null again
  // once it has been answered.
  EXPECT_EQ(AlertDialog::current(&window), dialog);
  ASSERT_EQ(dialog->buttons().size(), 3);
  // Laid out left to right in the alert's order; the first plain button answers Return.
  EXPECT_LT(dialog->buttons()[0]->x(), dialog->buttons()[1]->x());
  EXPECT_LT(dialog->buttons()[1]->x(), dialog->buttons()[2]->x());
  EXPECT_EQ(dialog->buttons()[0]->accessibleName(), QStringLiteral("Save & Continue"));
  EXPECT_EQ(dialog->buttons()[0]->text(), QStringLiteral("Save && Continue"));  // an "&" shown, no shortcut
  EXPECT_TRUE(dialog->buttons()[0]->isDefault());
  EXPECT_EQ(dialog->buttons()[1]->palette().color(QPalette::ButtonText), NamedColor::red());

  QTest::keyClick(dialog, Qt::Key_Escape);  // Escape answers Cancel
  // Answers are positions in the alert's button order: 2 is the third button, Cancel. The single
  // entry also shows that one key press gives one answer.
  EXPECT_EQ(answers, QList<int>{2});
  // False means the dialog had already closed when it reported, so a handler does not run
  // underneath an open alert.
  EXPECT_EQ(visibleWhenAnswered, QList<bool>{false});
  EXPECT_EQ(AlertDialog::current(&window), nullptr);

  // Without a cancel button, Escape leaves the question open.
  auto* recovery = new AlertDialog(&window, editorAlertContent(EditorAlertKind::unsavedProjectFound));
  QList<int> recoveryAnswers;
  QObject::connect(recovery, &AlertDialog::answered, [&](int i) { recoveryAnswers << i; });
  recovery->present();
  QTest::keyClick(recovery, Qt::Key_Escape);
  EXPECT_TRUE(recovery->isVisible());
  // Escape has added nothing to the list, so the click on the second button leaves exactly one
  // answer, 1.
  QTest::mouseClick(recovery->buttons()[1], Qt::LeftButton);
  EXPECT_EQ(recoveryAnswers, QList<int>{1});

  // A confirmation dialog can always be dismissed: a Cancel past its own buttons.
  AlertDialog close(&window, editorAlertContent(EditorAlertKind::closeProject));
  // The content brings one button, the destructive one at index 0, and the dialog adds Cancel
  // after it at index 1. Indices of the alert's own buttons are therefore not shifted by the
  // addition.
  ASSERT_EQ(close.buttons().size(), 2);
  EXPECT_EQ(close.buttons()[1]->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(close.content().buttons[0].role, AlertButtonRole::destructive);

  // The gap question has its field with the placeholder.
  AlertDialog gap(&window, editorAlertContent(EditorAlertKind::insertBlankSpace));
  ASSERT_NE(gap.field(), nullptr);
  EXPECT_EQ(gap.field()->placeholderText(), QStringLiteral("Duration in seconds"));
}

TEST(FileDropTargetTest, TakesLocalFilesAndHandsThemOverAfterTheDropReturns) {
  QTemporaryDir dir;
  // Neither this file nor the next is ever written; only the temporary folder exists on disk. The
  // upper-case extension is part of the check.
  const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("clip.MOV")));
  const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("later.mp4")));  // not yet written: still a file
  const QUrl folder = QUrl::fromLocalFile(dir.path());
  const QUrl web(QStringLiteral("https://example.com/clip.mp4"));
  // One URL that cannot be taken refuses the whole set: the file beside a web address yields an
  // empty list, not a list of one. A folder alone and an empty list are refused too.
  for (const QList<QUrl>& refused : {QList<QUrl>{file, web}, QList<QUrl>{folder}, QList<QUrl>{}}) {
    QMimeData data;
    data.setUrls(refused);
    EXPECT_TRUE(FileDropTarget::acceptableURLs(&data).isEmpty());
  }
  QMimeData both;
  both.setUrls({file, missing});
  EXPECT_EQ(FileDropTarget::acceptableURLs(&both).size(), 2);

  // A drop is handed over after it has returned.
  QWidget target;
  QList<QList<QUrl>> handed;
  FileDropTarget::install(&target, [&](const QList<QUrl>& urls) { handed << urls; });
  EXPECT_TRUE(target.acceptDrops());
  target.resize(50, 50);
  target.show();
  QMimeData data;
  data.setUrls({file});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // The drop is accepted within this call, yet nothing has been handed over when it returns. The
  // callback runs from the event loop, which processEvents() turns below.
  QApplication::sendEvent(&target, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(handed.isEmpty());
  QCoreApplication::processEvents();
  ASSERT_EQ(handed.size(), 1);
  EXPECT_EQ(handed[0], QList<QUrl>{file});
}

TEST(OpenPanelsTest, AreQtDialogsFilteredByExtensionThatAnswerOnce) {
  QWidget window;
  window.show();
  int calls = 0;
  // Starts with a value, so that finding it empty after the rejection proves the callback really
  // passed "nothing chosen".
  std::optional<QList<QUrl>> answer = QList<QUrl>{};
  QFileDialog* panel = OpenPanels::showOpenOrImportPanel(&window, [&](std::optional<QList<QUrl>> chosen) {
    ++calls;
    answer = chosen;
  });
  EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->isModal());
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Open a project file, or select media files to import"));
  // The panels list the table the router goes by (import_file_kinds.h), in both cases: the media
  // panel its pictures, movies and sound, the other one every kind, and nothing else.
  const auto patterns = [](QFileDialog* dialog) {
    // Takes what lies between the first "(" and the next ")": "Media (*.mov *.MOV)" would give the
    // two patterns *.MOV and *.mov. Both lists are sorted, so the order of the patterns is not
    // part of the check.
    const QString filter = dialog->nameFilters().join(' ');
    const QString inside = filter.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
    QStringList out = inside.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    out.sort();
    return out;
  };
  const auto expected = [](bool media) {
    QStringList out;
    for (const ImportFileType& type : importFileTypes()) {
      // The media panel leaves out projects and subtitles; every other kind in the table stays.
      if (media && (type.kind == ImportFileKind::project || type.kind == ImportFileKind::subtitles)) continue;
      out << QStringLiteral("*.") + QLatin1String(type.extension) << QStringLiteral("*.") + QString::fromLatin1(type.extension).toUpper();
    }
    out.sort();
    return out;
  };
  EXPECT_EQ(patterns(panel), expected(false));
  // Written out by hand, because expected() is built from the same table as the panel and would
  // agree with it even if an extension were dropped there.
  for (const char* pattern : {"*.ts", "*.TS", "*.ogv", "*.wmv", "*.mxf", "*.m2ts", "*.vob", "*.flac", "*.nolt", "*.srt"}) {
    EXPECT_TRUE(patterns(panel).contains(QLatin1String(pattern))) << pattern;
  }
  for (const char* pattern : {"*.heic", "*.tiff"}) EXPECT_FALSE(patterns(panel).contains(QLatin1String(pattern))) << pattern;
  // Rejecting still calls back, once, with no value, so a caller can tell a cancelled panel from
  // an empty choice.
  panel->reject();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(answer.has_value());

  QFileDialog* media = OpenPanels::showImportMediaPanel(&window, [&](std::optional<QList<QUrl>> chosen) {
    ++calls;
    answer = chosen;
  });
  EXPECT_EQ(patterns(media), expected(true));
  // done() is public in QDialog but protected in QFileDialog, hence the cast. It also ends the
  // dialog without the check of the chosen files that accept() makes.
  static_cast<QDialog*>(media)->done(QDialog::Accepted);  // OK
  // The counter is shared by both panels: one answer from the first and one from this.
  EXPECT_EQ(calls, 2);
  ASSERT_TRUE(answer.has_value());
}
