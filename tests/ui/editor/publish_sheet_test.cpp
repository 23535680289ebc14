// The export sheet's "Publish to YouTube": its details, "Render & Publish" disabled from the press
// to the end of the run, the texts of the press sent whatever is typed later, the sign-in's
// "Cancel", the progress block through render and upload, and the server's text kept plain and
// short in the status line.
#include "export/export_support.h"
#include "export/youtube_support.h"

#include "export/local_export_run.h"
#include "export/publish_run.h"
#include "platform/system/display_sleep.h"
#include "ui/editor/export_sheet_view.h"
#include "named_control.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace tovalen::test {
namespace publish_sheet_test {

using Sheet = ExportSheetView;

// Fixture that clicks through a real export sheet while the rig's HTTP stub answers sign-in and
// upload. The engine comes from the base class. The two runs work on the engine, and the sheet
// only points at the runs, so a run can outlast a sheet and serve the next one. Tests find
// controls by accessible name, queue the replies before the press, then wait with runUntil until
// the publish run has stopped. State that lasts only part of a run is sampled in signal handlers
// and checked afterwards.
class PublishSheetTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    LocalExportRun::Services local;
    // A null inhibition and a reveal that does nothing keep the local run from touching the
    // desktop the tests run on.
    local.preventSleep = [] { return std::unique_ptr<DisplaySleepInhibition>(); };
    local.reveal = [](const QString&) {};
    localRun = std::make_unique<LocalExportRun>(*engine, local);
    PublishRun::Services s = rig.services([] { return std::unique_ptr<DisplaySleepInhibition>(); });
    publishRun = std::make_unique<PublishRun>(*engine, s);
  }
  void TearDown() override {
    // Users go before what they use: the sheet points at both runs, and the runs refer to the
    // engine, so all three are gone before the base class tears down.
    sheet.reset();
    publishRun.reset();
    localRun.reset();
    ExportTest::TearDown();
  }

  Sheet& open() {
    // The new sheet is built before the assignment deletes the old one, so two sheets share the
    // runs for a moment. Control pointers taken from the earlier sheet dangle after this call and
    // must be looked up again.
    sheet = std::make_unique<Sheet>(*engine, *localRun, 0, 0);
    sheet->setPublishRun(publishRun.get());
    sheet->resize(Sheet::kWidth, 900);
    sheet->show();
    return *sheet;
  }
  template <class W>
  W* control(const QString& name) {
    // Hidden widgets are found too, so finding a control says nothing about whether it can be
    // seen; shown() answers that.
    return namedControl<W>(sheet.get(), name);
  }
  void click(const QString& name) { QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton); }
  bool shown(const QString& name) {
    QWidget* w = control<QWidget>(name);
    // Visibility is judged relative to the sheet: a hidden parent inside it counts, the state of
    // the window itself does not. A name that matches no control fails the test even inside
    // EXPECT_FALSE(shown(...)), so a renamed control can't pass as a hidden one.
    return w && w->isVisibleTo(sheet.get());
  }
  QLabel* status() { return sheet->findChild<QLabel*>("exportStatus"); }
  // A timeline of SECONDS, a token endpoint that signs in and an upload answered with UPLOAD; the
  // sheet open on the publishing destination.
  void openReady(double seconds, HttpStub::Reply upload) {
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. One token reply and one upload reply are queued, enough for a single run.
    ASSERT_TRUE(build({makeText(0, seconds, QStringLiteral("Rendered"))}));
    stub.enqueue(kTokenPath, jsonReply(200, R"({"access_token":"AT"})"));
    stub.enqueue(kUploadPath, std::move(upload));
    open();
    click("Publish to YouTube");
  }

  PublishRig rig;
  // Refers into rig, so rig has to be declared before it.
  HttpStub& stub = rig.stub;
  std::unique_ptr<LocalExportRun> localRun;
  std::unique_ptr<PublishRun> publishRun;
  std::unique_ptr<Sheet> sheet;
};

TEST_F(PublishSheetTest, DestinationShowsItsDetailsInsteadOfTheSummary) {
  open();
  EXPECT_TRUE(control<QAbstractButton>("Publish to YouTube")->isEnabled());
  EXPECT_FALSE(shown("Render & Publish"));
  click("Publish to YouTube");
  EXPECT_EQ(sheet->exportMode(), Sheet::ExportMode::youtube);
  for (const char* name : {"Video Title", "Description", "Privacy Status", "Render & Publish", "Range"})
    EXPECT_TRUE(shown(name)) << name;
  EXPECT_FALSE(shown("Choose Location & Export"));
  EXPECT_FALSE(shown("Cancel Sign-In"));
  EXPECT_EQ(control<QLineEdit>("Video Title")->placeholderText(), "Enter title");
  QComboBox* privacy = control<QComboBox>("Privacy Status");
  QStringList items;
  // Joins each label with its stored value, so one comparison checks the wording, the value behind
  // it and the order.
  for (int i = 0; i < privacy->count(); ++i) items << privacy->itemText(i) + "=" + privacy->itemData(i).toString();
  EXPECT_EQ(items, (QStringList{"Public=public", "Unlisted=unlisted", "Private=private"}));
  EXPECT_EQ(privacy->currentText(), "Private");
  EXPECT_EQ(sheet->privacyStatus(), "private");
  privacy->setCurrentIndex(1);
  EXPECT_EQ(sheet->privacyStatus(), "unlisted");
  EXPECT_EQ(control<QPlainTextEdit>("Description")->height(), 80);
}

TEST_F(PublishSheetTest, StartsWithTheDefaultTextsAndPublishesNothingWithoutATitle) {
  open();
  click("Publish to YouTube");
  EXPECT_EQ(sheet->videoTitle(), "Tovalen Masterpiece");
  EXPECT_EQ(sheet->videoDescription(), "Created with Tovalen for Linux.");
  QLineEdit* title = control<QLineEdit>("Video Title");
  EXPECT_EQ(title->text(), "Tovalen Masterpiece");
  EXPECT_EQ(control<QPlainTextEdit>("Description")->toPlainText(), "Created with Tovalen for Linux.");
  QAbstractButton* publish = control<QAbstractButton>("Render & Publish");
  EXPECT_TRUE(publish->isEnabled());

  // An empty title, or one of blanks only, would be refused by the upload after the render.
  title->setFocus();
  title->selectAll();
  // Real key presses edit the field as a user would, so the sheet has to follow the typing itself.
  QTest::keyClick(title, Qt::Key_Backspace);
  EXPECT_EQ(sheet->videoTitle(), "");
  EXPECT_FALSE(publish->isEnabled());
  QTest::keyClicks(title, QStringLiteral("  "));
  EXPECT_FALSE(publish->isEnabled());
  // Called directly, past the disabled button: the method must refuse a blank title by itself,
  // starting no run and leaving no error.
  sheet->startPublish();
  EXPECT_FALSE(publishRun->isRunning());
  EXPECT_FALSE(sheet->errorMessage().has_value());
  // The field now holds two blanks followed by "Take 2"; leading blanks don't matter once there is
  // something else.
  QTest::keyClicks(title, QStringLiteral("Take 2"));
  EXPECT_TRUE(publish->isEnabled());

  // Each opening starts from the defaults.
  open();
  click("Publish to YouTube");
  EXPECT_EQ(control<QLineEdit>("Video Title")->text(), "Tovalen Masterpiece");
}

TEST_F(PublishSheetTest, WithoutAClientIdPublishingIsNotOffered) {
  PublishRun::Services s = rig.services([] { return std::unique_ptr<DisplaySleepInhibition>(); });
  s.uploader.client = net::OAuthClient{QString(), QString()};
  PublishRun unconfigured(*engine, s);
  open();
  sheet->setPublishRun(&unconfigured);
  EXPECT_FALSE(control<QAbstractButton>("Publish to YouTube")->isEnabled());
  // Also takes the sheet off the local run, which is destroyed when the test body ends, before
  // TearDown deletes the sheet.
  sheet->setPublishRun(publishRun.get());
  EXPECT_TRUE(control<QAbstractButton>("Publish to YouTube")->isEnabled());
}

TEST_F(PublishSheetTest, PublishSendsTheTextsOfThePressAndStaysDisabledToTheEnd) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_NO_FATAL_FAILURE(openReady(2, jsonReply(200, "{}")));
  QLineEdit* title = control<QLineEdit>("Video Title");
  title->setFocus();
  title->selectAll();
  QTest::keyClicks(title, QStringLiteral("First"));
  control<QPlainTextEdit>("Description")->setPlainText(QStringLiteral("Words"));
  EXPECT_EQ(sheet->videoTitle(), "First");

  bool sawUploadBlock = false;
  bool progressDuringSignIn = false;
  bool enabledMidRun = false;
  QObject::connect(publishRun.get(), &PublishRun::phaseChanged, [&] {
    if (publishRun->phase() == PublishRun::Phase::signingIn) progressDuringSignIn |= shown("Export Progress");
  });
  // The uploader is reached only once the run announces it, so the inner connection is made from
  // this handler.
  QObject::connect(publishRun.get(), &PublishRun::uploaderChanged, [&] {
    QObject::connect(publishRun->uploader(), &YouTubeUploader::uploadStatusChanged, [&] {
      // The progress block without "Cancel Render" marks the upload, as opposed to the render
      // before it.
      if (publishRun->uploader()->isUploading() && shown("Export Progress") && !shown("Cancel Render")) sawUploadBlock = true;
    });
  });
  click("Render & Publish");
  // The press returns with the run already started, and the checks up to runUntil see it in its
  // render stage.
  ASSERT_TRUE(publishRun->isRunning());
  EXPECT_FALSE(control<QAbstractButton>("Render & Publish")->isEnabled());
  EXPECT_FALSE(control<QAbstractButton>("Choose Location & Export")->isEnabled());
  EXPECT_TRUE(shown("Export Progress"));
  EXPECT_TRUE(shown("Cancel Render"));
  // Typed during the render: not sent.
  QTest::keyClicks(title, QStringLiteral(" edited"));
  EXPECT_EQ(sheet->videoTitle(), "First edited");
  QObject::connect(publishRun.get(), &PublishRun::phaseChanged, [&] {
    // Once true the flag stays true, so a single phase with the button enabled is enough to fail
    // the test.
    if (publishRun->isRunning()) enabledMidRun |= control<QAbstractButton>("Render & Publish")->isEnabled();
  });
  ASSERT_TRUE(runUntil([&] { return !publishRun->isRunning(); }));

  EXPECT_FALSE(enabledMidRun);
  EXPECT_FALSE(progressDuringSignIn);
  EXPECT_TRUE(sawUploadBlock);
  EXPECT_EQ(status()->text(), PublishRun::completeText);
  EXPECT_EQ(sheet->statusKind(), Sheet::StatusKind::success);
  EXPECT_TRUE(control<QAbstractButton>("Render & Publish")->isEnabled());
  const auto uploads = stub.requests(kUploadPath);
  ASSERT_EQ(uploads.size(), 1u);
  // "First" is followed directly by its closing quote, so a title of "First edited" would not
  // match.
  EXPECT_TRUE(uploads[0].body.contains(R"({"snippet":{"title":"First","description":"Words","categoryId":"22"})"));
  EXPECT_TRUE(rig.tempFiles("Tovalen_Upload_*").isEmpty());
}

TEST_F(PublishSheetTest, SignInCancelAndCancelledRender) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_TRUE(build({makeText(0, 3, QStringLiteral("Rendered"))}));
  open();
  click("Publish to YouTube");

  // "Cancel Render": the pipeline never signs in.
  QObject::connect(publishRun.get(), &PublishRun::exportProgressChanged, [&] {
    // Pressed from the progress signal, which guarantees that the render is under way when it is
    // cancelled.
    if (publishRun->isExporting() && shown("Cancel Render")) click("Cancel Render");
  });
  click("Render & Publish");
  ASSERT_TRUE(runUntil([&] { return !publishRun->isRunning(); }));
  EXPECT_EQ(status()->text(), PublishRun::cancelledText);
  EXPECT_EQ(sheet->statusKind(), Sheet::StatusKind::warning);
  // No page was opened, so the run ended before reaching the sign-in.
  EXPECT_TRUE(rig.opened.empty());
  // Drops every connection from the run's signals, the cancelling handler above included;
  // otherwise the next render would be cancelled too. It must come before open(), or the new sheet
  // would lose its connections as well.
  publishRun->disconnect();
  open();
  click("Publish to YouTube");

  // A sign-in left open in the browser: "Cancel" beside "Authenticating..." ends it.
  rig.followBrowser = false;
  click("Render & Publish");
  ASSERT_TRUE(runUntil([&] { return rig.opened.size() == 1u; }));
  EXPECT_TRUE(shown("Cancel Sign-In"));
  EXPECT_FALSE(shown("Export Progress"));
  EXPECT_FALSE(control<QAbstractButton>("Render & Publish")->isEnabled());
  click("Cancel Sign-In");
  // Checked without waiting: the cancel ends the run within the click.
  EXPECT_FALSE(publishRun->isRunning());
  EXPECT_EQ(status()->text(), PublishRun::cancelledText);
  EXPECT_FALSE(shown("Cancel Sign-In"));
  EXPECT_TRUE(control<QAbstractButton>("Render & Publish")->isEnabled());
}

TEST_F(PublishSheetTest, ServerTextStaysPlainAndShort) {
  // The limit counts UTF-8 bytes, not letters. 1025 two-byte letters are 2050 bytes and keep 1024
  // letters, exactly 2048 bytes. With an "a" in front, 1024 letters make 2049 bytes; byte 2048 is
  // the first half of the last letter, so that letter goes whole and 2047 bytes remain before the
  // ellipsis.
  const struct {
    QString text;
    QString shown;
  } cases[] = {
      {QStringLiteral("short <b>x</b>"), QStringLiteral("short <b>x</b>")},
      {QString(2048, QLatin1Char('a')), QString(2048, QLatin1Char('a'))},
      {QString(2049, QLatin1Char('a')), QString(2048, QLatin1Char('a')) + QStringLiteral("\u2026")},
      // 1023 two-byte letters and one more: the cut falls between letters, never inside one.
      {QString(1025, QChar(0x00E9)), QString(1024, QChar(0x00E9)) + QStringLiteral("\u2026")},
      {QStringLiteral("a") + QString(1024, QChar(0x00E9)), QStringLiteral("a") + QString(1023, QChar(0x00E9)) + QStringLiteral("\u2026")},
  };
  for (const auto& c : cases) EXPECT_EQ(Sheet::statusLineText(c.text), c.shown);

  TOVALEN_REQUIRE_FFMPEG();
  // 5028 bytes, far over the limit, beginning with markup that a label left to detect its format
  // could render as rich text.
  const QByteArray body = "<img src=x onerror=alert(1)>" + QByteArray(5000, 'z');
  ASSERT_NO_FATAL_FAILURE(openReady(1, jsonReply(403, body)));
  click("Render & Publish");
  ASSERT_TRUE(runUntil([&] { return !publishRun->isRunning(); }));
  EXPECT_EQ(sheet->statusKind(), Sheet::StatusKind::failure);
  EXPECT_EQ(status()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(status()->text().startsWith(PublishRun::failedPrefix + QStringLiteral("Upload failed: <img src=x")));
  // The ellipsis comes on top of the limit and takes three bytes in UTF-8.
  EXPECT_LE(status()->text().toUtf8().size(), Sheet::kStatusTextLimit + 3);
  // The whole text stays in the outcome.
  EXPECT_EQ(sheet->errorMessage(), PublishRun::failedPrefix + QStringLiteral("Upload failed: ") + QString::fromUtf8(body));
}

TEST_F(PublishSheetTest, ClosingTheSheetMidRunIsSafe) {
  TOVALEN_REQUIRE_FFMPEG();
  ASSERT_NO_FATAL_FAILURE(openReady(1, jsonReply(200, "{}")));
  click("Render & Publish");
  ASSERT_TRUE(publishRun->isRunning());
  // The fixture owns the run, so it carries on without a sheet, and its later signals must not
  // reach the deleted widgets.
  sheet.reset();
  ASSERT_TRUE(runUntil([&] { return !publishRun->isRunning(); }));
  // errorMessage holds the outcome text of a successful run too, not only of a failed one.
  EXPECT_EQ(publishRun->errorMessage(), PublishRun::completeText);
  // A sheet opened afterwards starts with no outcome and publishing enabled.
  open();
  // The run still carries its finished text here; a new sheet must not show it as its own.
  EXPECT_FALSE(status()->isVisibleTo(sheet.get()));
}

TEST_F(PublishSheetTest, Picture) {
  open();
  click("Publish to YouTube");
  control<QLineEdit>("Video Title")->setText(QStringLiteral("My holiday"));
  sheet->setVideoTitle(QStringLiteral("My holiday"));
  sheet->setVideoDescription(QStringLiteral("Three days by the sea."));
  // Sized after the texts are set, so the picture fits the content and not the height given by
  // open().
  sheet->resize(Sheet::kWidth, sheet->sizeHint().height());
  QApplication::processEvents();
  const QDir pictures(QStringLiteral(TOVALEN_EDITOR_PICTURES));
  // QImage::save creates no folders, so the directory has to exist first.
  ASSERT_TRUE(pictures.mkpath(QStringLiteral(".")));
  const QImage picture = sheet->grab().toImage();
  EXPECT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(pictures.filePath(QStringLiteral("export-sheet-youtube.png"))));
}

}  // namespace publish_sheet_test
}  // namespace tovalen::test
